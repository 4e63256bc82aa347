// The media-tool commands: finding the tool for the settings page, its status, and installing it.
#include "commands.h"
#include "net/media_install.h"
#include "tasks/kit/media_task.h"
#include "util/text.h"

namespace {

Result<Json> detect_ffmpeg(App&, const Args& a) {
  auto configured = a.get_optional<std::string>("settingsFfmpeg");
  if (!configured) return std::move(configured).take_error();
  auto found = resolve_ffmpeg(configured->value_or(""));
  Json out = Json::object();
  out["found"] = found.has_value();
  std::string path = found ? text::path_text(*found) : "";
  out["path"] = path == "ffmpeg" ? "ffmpeg（PATH）" : path;
  return out;
}

Result<Json> ffmpeg_status(App& app, const Args&) {
  auto ffmpeg = resolve_ffmpeg_from_state(app);
  auto ffprobe = ffmpeg ? resolve_ffprobe(*ffmpeg) : std::nullopt;
  Json status = Json::object();  // keys in sorted order, as every built object is written
  status["ffmpeg"] = ffmpeg ? text::path_text(*ffmpeg) : "";
  status["ffprobe"] = ffprobe ? text::path_text(*ffprobe) : "";
  status["ok"] = ffmpeg && ffprobe;
  return status;
}

// The installation on the blocking pool, its progress as the event "quarmel://ffmpeg"; answered
// with the folder and the two programs' paths.
Result<Json> install_ffmpeg(App& app, const Args&) {
  auto job = app.runtime().run_blocking(
      [&app] { return install_media_tool([&app](const std::string& t) { app.emit_text("quarmel://ffmpeg", t); }); });
  if (!job) return error(text::fmt("{}：{}", kInstallFailed, job.error()));  // the job ended abnormally
  if (!*job) return error(job->error().starts_with(kInstallFailed) ? job->error() : kInstallFailed);
  const fs::path& dir = **job;
  Json out = Json::object();  // keys in sorted order
  out["dir"] = text::path_text(dir);
  const auto names = component_programs(dir).value_or(platform::media_tool_names().front());
  out["ffmpeg"] = text::path_text(dir / names.ffmpeg);
  out["ffprobe"] = text::path_text(dir / names.ffprobe);
  out["ok"] = true;
  return out;
}

}  // namespace

void register_media_tool_commands(CommandTable& t) {
  t.add_sync("detect_ffmpeg", detect_ffmpeg);
  t.add_sync("ffmpeg_status", ffmpeg_status);
  t.add_async("install_ffmpeg", install_ffmpeg);
}
