// The media tool for tasks: the settings' path first, else an installation logged as the task's.
#include "tasks/kit/media_task.h"

#include "net/media_install.h"
#include "task.h"

std::optional<fs::path> resolve_ffmpeg_from_state(App& app) {
  return resolve_ffmpeg(app.state().settings().ffmpegPath);
}

std::optional<fs::path> ensure_ffmpeg(const TaskContext& ctx) {
  if (auto found = resolve_ffmpeg_from_state(ctx.app())) return found;
  ctx.log(level::info, "正在准备视频处理组件，请稍候…");
  auto dir = install_media_tool([&ctx](const std::string& t) { ctx.log(level::info, t); }, ctx.stop_flag().get());
  if (!dir) {
    if (!ctx.stopped()) ctx.log(level::error, dir.error());  // a stop is the task's to say
    return std::nullopt;
  }
  auto names = component_programs(*dir);
  if (!names) return std::nullopt;
  fs::path exe = *dir / names->ffmpeg;
  std::error_code ec;
  return fs::is_regular_file(exe, ec) ? std::optional<fs::path>(exe) : std::nullopt;
}
