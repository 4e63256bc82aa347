// Installing the media tool on demand: the archive fetched and checked, unpacked into a staging
// folder, the located component moved into "bin" beside the program and remembered.
#include "net/media_install.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>

#include "files/leftovers.h"
#include "files/program_folders.h"
#include "net/archive.h"
#include "net/download.h"
#include "net/ffmpeg_archive.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "util/text.h"

namespace {

constexpr const char* kReady = "组件已就绪";

// Installations, from commands and from tasks alike, run one at a time.
std::mutex g_install_mutex;

Error install_error(std::string_view detail) { return error(text::fmt("{}：{}", kInstallFailed, detail)); }

std::string system_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

bool is_hex_digest(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Names of fresh folders: 8 characters of a-z and 0-9 from a xorshift generator seeded by the clock.
class NameSource {
 public:
  NameSource() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    m_state = ns > 0 ? static_cast<uint64_t>(ns) : 12345;
  }
  std::string next() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i) {
      m_state ^= m_state << 13;
      m_state ^= m_state >> 7;
      m_state ^= m_state << 17;
      s += kChars[m_state % 36];
    }
    return s;
  }

 private:
  uint64_t m_state;
};

// A new private folder "{prefix}_{8 characters}" in `base`, never one that already existed.
Result<fs::path> fresh_private_dir(const fs::path& base, std::string_view prefix) {
  NameSource names;
  for (int attempt = 0; attempt < 64; ++attempt) {
    fs::path dir = base / text::fmt("{}_{}", prefix, names.next());
    auto made = platform::make_private_dir(dir);
    if (!made) return std::move(made).take_error();
    if (*made) return dir;
  }
  return error(system_text(std::make_error_code(std::errc::file_exists)));
}

// Whether the name is "{prefix}_" and 8 characters of a-z and 0-9, as fresh_private_dir makes them.
bool is_fresh_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 9 || !name.starts_with(prefix) || name[prefix.size()] != '_') return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()) + 1, name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Holds a folder that this installation made, so that another process's clean-up leaves it alone.
Result<platform::EntryHold> hold_own_folder(const fs::path& dir) {
  auto hold = platform::EntryHold::try_hold(dir);
  if (!hold) return std::move(hold).take_error();
  if (!*hold) return error(system_text(std::make_error_code(std::errc::device_or_resource_busy)));
  return std::move(**hold);
}

// The work or staging folders "{prefix}_{8 characters}" that installations cut off before their
// end left behind (none that a running installation holds).
LeftoverKind left_install_folders(std::string_view prefix) {
  return {[prefix = std::string(prefix)](std::string_view name) { return is_fresh_name(name, prefix); }, true, false};
}

// Runs its action when the scope ends, however it ends.
class AtScopeEnd {
 public:
  explicit AtScopeEnd(std::function<void()> action) : m_action(std::move(action)) {}
  ~AtScopeEnd() { m_action(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  std::function<void()> m_action;
};

// The two programs are regular files themselves, not links to something elsewhere.
bool has_own_programs(const fs::path& folder) {
  auto names = component_programs(folder);
  std::error_code a, b;
  return names && fs::symlink_status(folder / names->ffmpeg, a).type() == fs::file_type::regular &&
         fs::symlink_status(folder / names->ffprobe, b).type() == fs::file_type::regular;
}

// Moves an entry over whatever has its name in the target (a folder there is removed first).
Status replace_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  fs::remove_all(to, ec);
  if (!ec) fs::rename(from, to, ec);
  if (ec) return error(system_text(ec));
  return {};
}

// Moves the located component into the target folder. A component folder of its own moves as a
// whole; a component at the top of the unpacked files moves entry by entry with ffprobe and
// then ffmpeg last, so that the target holds both programs only once the rest is in place.
Result<fs::path> move_component(const fs::path& unpacked, const fs::path& component, const fs::path& target) {
  if (component != unpacked) {
    fs::path dest = target / component.filename();
    if (auto s = replace_entry(component, dest); !s) return std::move(s).take_error();
    return dest;
  }
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(unpacked, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return error(system_text(ec));
  auto rank = [names = component_programs(unpacked)](const fs::path& p) {
    return !names ? 0 : p.filename() == names->ffmpeg ? 2 : p.filename() == names->ffprobe ? 1 : 0;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  for (const auto& e : entries) {
    if (auto s = replace_entry(e, target / e.filename()); !s) return std::move(s).take_error();
  }
  return target;
}

// Unpacks the checked archive into a fresh staging folder inside the target and moves the
// component it holds into the target. Nothing of a failed unpacking stays behind, and the
// staging folder keeps its files two levels down, where no search counts them as installed.
Result<fs::path> unpack_component(const fs::path& work, const fs::path& archive, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return install_error(text::fmt("目录创建失败（{}）", system_text(ec)));
  auto staging = fresh_private_dir(target, ".unpack");
  if (!staging) return install_error(text::fmt("目录创建失败（{}）", staging.error()));
  AtScopeEnd remove_staging([&] {
    std::error_code ignored;
    fs::remove_all(*staging, ignored);  // links inside are removed, never followed
  });
  auto held = hold_own_folder(*staging);
  if (!held) return install_error(text::fmt("目录创建失败（{}）", held.error()));
  fs::path unpacked = *staging / "files";
  if (fs::create_directory(unpacked, ec); ec) return install_error(text::fmt("目录创建失败（{}）", system_text(ec)));
  if (auto s = unpack_with_7zr(work, archive, unpacked); !s) return std::move(s).take_error();
  auto component = locate_ffmpeg_dir(unpacked);
  if (!component || !has_own_programs(*component)) {
    return install_error(text::fmt("解压后未找到 {}", platform::media_tool_names().front().ffmpeg));
  }
  auto moved = move_component(unpacked, *component, target);
  if (!moved) return install_error(text::fmt("移动组件失败（{}）", moved.error()));
  return moved;
}

}  // namespace

std::optional<FfmpegArchive> ffmpeg_archive_source() {
  auto url = platform::env("QUARMEL_FFMPEG_ARCHIVE_URL");
  auto sha256 = platform::env("QUARMEL_FFMPEG_ARCHIVE_SHA256");
  FfmpegArchive archive =
      url && sha256 ? FfmpegArchive{*url, *sha256} : FfmpegArchive{kBuiltFfmpegArchiveUrl, kBuiltFfmpegArchiveSha256};
  archive.url = text::trim(archive.url);
  archive.sha256 = text::trim(archive.sha256);
  if (!is_hex_digest(archive.sha256)) return std::nullopt;
  return archive;
}

Result<fs::path> temp_work_dir() {
  fs::path data = app_data_dir();
  if (auto s = platform::ensure_private_dir(data); !s) return std::move(s).take_error();
  if (auto s = platform::ensure_private_dir(data / "temp"); !s) return std::move(s).take_error();
  return fresh_private_dir(data / "temp", "ffmpeg");
}

void remove_temp_dir(const fs::path& folder) {
  fs::path base = (app_data_dir() / "temp").lexically_normal();
  fs::path inside = folder.lexically_normal();
  auto [b, f] = std::mismatch(base.begin(), base.end(), inside.begin(), inside.end());
  if (b != base.end()) return;
  std::error_code ec;
  fs::remove_all(inside, ec);
}

Status write_ffmpeg_registry(const std::string& folder) {
  auto failure = platform::write_registry_text(kMediaToolRegistryKey, kMediaToolRegistryValue, folder);
  if (!failure) return {};
  const char* pattern = failure->step == platform::RegistryStep::OpenKey ? "打开注册表键失败（错误码 {}）"
                                                                         : "写入注册表失败（错误码 {}）";
  return error(text::fmt(pattern, std::to_string(failure->code)));
}

Result<fs::path> install_media_tool(const std::function<void(const std::string&)>& say, const std::atomic<bool>* stop) {
  std::lock_guard lock(g_install_mutex);
  // What installations cut off before their end left behind: their work and staging folders.
  remove_leftovers(app_data_dir() / "temp", left_install_folders("ffmpeg"));
  remove_leftovers(executable_dir() / "bin", left_install_folders(".unpack"));
  if (auto dir = find_ffmpeg()) {
    say(kReady);
    return *dir;
  }
  say("正在准备组件…");
  auto source = ffmpeg_archive_source();
  if (!source || source->url.empty()) return error(kInstallFailed);
  fs::path target = executable_dir() / "bin";
  auto work = temp_work_dir();
  if (!work) return install_error(text::fmt("临时目录创建失败（{}）", work.error()));
  AtScopeEnd remove_work([&] { remove_temp_dir(*work); });
  auto held = hold_own_folder(*work);
  if (!held) return install_error(text::fmt("临时目录创建失败（{}）", held.error()));
  fs::path archive = *work / "ffmpeg.7z";
  say("正在下载组件，请稍候…");
  DownloadLimits limits;
  limits.stop = stop;
  if (!download_to_file(source->url, archive, mib_progress("正在下载组件：", say), Transport::HttpsOrLoopbackHttp,
                        limits)) {
    return install_error("下载未完成");
  }
  if (!has_sha256(archive, source->sha256)) return install_error("组件校验失败");
  say("正在解压组件…");
  auto component = unpack_component(*work, archive, target);
  if (!component) return component;
  if (auto reg = write_ffmpeg_registry(text::path_text(*component)); !reg) {
    say(text::fmt("注册表写入失败（不影响使用）：{}", reg.error()));
  }
  say(kReady);
  return component;
}
