// The update commands: the change log fetched, and the offered update saved and started, after
// which the program ends.
#include <atomic>
#include <chrono>
#include <thread>

#include "commands.h"
#include "net/changelog.h"
#include "net/update.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBadAddress = "更新地址不合法";

// Set while an update runs, and for good once one has started its new program.
std::atomic<bool> g_updating{false};

void emit_update_progress(App& app, std::string_view text) { app.emit_text("quarmel://update", text); }

void update_exit_thread(App& app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  app.request_exit();
}

// The command "update_and_run": the offered update saved and started; the program ends 900 ms
// after the answer.
Result<Json> update_and_run(App& app, const Args& args) {
  auto url = args.get<std::string>("url");
  if (!url) return std::move(url).take_error();
  std::string address = text::trim(*url);
  if (!address.starts_with("http://") && !address.starts_with("https://")) return error(kBadAddress);
  // Only the file the change log offered last, which comes with the digest it must have.
  auto offer = offered_update();
  if (!offer || offer->url != address) return error(kBadAddress);
  std::string name = update_file_name(address);
  const auto kind = platform::update_kind(name);
  if (!kind) return error("更新包格式不支持，请联系客服");
  if (g_updating.exchange(true)) return error("正在更新，请勿重复操作");
  auto say = [&app](const std::string& t) { emit_update_progress(app, t); };
  auto job = app.runtime().run_blocking([&] { return update_download_job(say, name, *kind, address, offer->sha256); });
  if (!job) {
    g_updating = false;
    return error(text::fmt("更新失败：{}", job.error()));
  }
  if (!*job) {
    g_updating = false;
    return std::move(*job).take_error();
  }
  const fs::path& saved = **job;
  emit_update_progress(app, "下载完成，正在启动新版本…");
  if (auto started = start_update(saved, *kind); !started) {
    g_updating = false;
    return error(text::fmt("启动新版本失败：{}", started.error()));
  }
  std::thread([&app] { update_exit_thread(app); }).detach();
  Json out = Json::object();  // keys in sorted order
  out["file"] = text::path_text(saved);
  out["ok"] = true;
  return out;
}

// The command "fetch_changelog": the job on the blocking pool.
Result<Json> fetch_changelog(App& app, const Args&) {
  auto job = app.runtime().run_blocking([] { return fetch_changelog_job(); });
  if (!job) return error(text::fmt("获取更新日志失败：{}", job.error()));
  return std::move(*job);
}

}  // namespace

void register_update_commands(CommandTable& t) {
  t.add_async("update_and_run", update_and_run);
  t.add_async("fetch_changelog", fetch_changelog);
}
