// Media-tool location and the two commands that report it.
#include "net/media_tool.h"

#include "files/program_folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "util/text.h"

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool entry_present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Runs "<name> -version" found by the system's lookup; true when it exits with 0.
bool probe_by_name(const std::string& name) {
  platform::RunOptions options;
  options.capture_stdout = true;
  auto r = platform::run_program(name, {"-version"}, options);
  return r && r->exit_code == 0;
}

// Trims NULs, then white space, then double quotes, then white space again, at both ends.
std::string trim_registry_text(std::string s) {
  auto strip = [&](auto is_trimmed) {
    std::u32string u = text::to_u32(s);
    size_t b = 0, e = u.size();
    while (b < e && is_trimmed(u[b])) ++b;
    while (e > b && is_trimmed(u[e - 1])) --e;
    s = text::to_utf8(std::u32string_view(u).substr(b, e - b));
  };
  strip([](char32_t c) { return c == 0; });
  strip(text::is_unicode_space);
  strip([](char32_t c) { return c == '"'; });
  strip(text::is_unicode_space);
  return s;
}

}  // namespace

bool has_ffmpeg(const fs::path& folder) { return is_file(folder / "ffmpeg.exe") && is_file(folder / "ffprobe.exe"); }

std::optional<fs::path> locate_ffmpeg_dir(const fs::path& folder) {
  if (has_ffmpeg(folder)) return folder;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (fs::is_directory(it->path(), sec) && has_ffmpeg(it->path())) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_ffmpeg() {
  fs::path dir = executable_dir();
  for (int i = 0; i < 5; ++i) {
    if (has_ffmpeg(dir / "bin")) return dir / "bin";
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  auto value = platform::read_registry_text(kMediaToolRegistryKey, kMediaToolRegistryValue);
  if (!value || value->size() < 2) return std::nullopt;
  std::string folder = trim_registry_text(*value);
  if (folder.empty() || !has_ffmpeg(folder)) return std::nullopt;
  return fs::path(folder);
}

std::optional<fs::path> resolve_ffmpeg(const std::string& configured) {
  if (!configured.empty() && entry_present(configured)) return fs::path(configured);
  if (auto dir = find_ffmpeg(); dir && entry_present(*dir / "ffmpeg.exe")) return *dir / "ffmpeg.exe";
  if (probe_by_name("ffmpeg")) return fs::path("ffmpeg");
  return std::nullopt;
}

std::optional<fs::path> resolve_ffmpeg_from_state(App& app) { return resolve_ffmpeg(app.state().settings().ffmpegPath); }

std::optional<fs::path> resolve_ffprobe(const fs::path& ffmpeg) {
  fs::path parent = ffmpeg.parent_path();
  if (!parent.empty() && entry_present(parent / "ffprobe.exe")) return parent / "ffprobe.exe";
  if (probe_by_name("ffprobe")) return fs::path("ffprobe");
  return std::nullopt;
}

std::optional<fs::path> ensure_ffmpeg(const TaskContext& ctx) {
  if (auto found = resolve_ffmpeg_from_state(ctx.app())) return found;
  ctx.log(level::info, "正在准备视频处理组件，请稍候…");
  auto dir = find_ffmpeg();
  if (!dir) {
    ctx.log(level::error, "组件安装失败：未找到 ffmpeg，请在设置中填写 ffmpeg 路径或将其放入程序旁的 bin 目录");
    return std::nullopt;
  }
  ctx.log(level::info, "组件已就绪");
  fs::path exe = *dir / "ffmpeg.exe";
  return is_file(exe) ? std::optional<fs::path>(exe) : std::nullopt;
}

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

}  // namespace

void register_media_tool_commands(CommandTable& t) {
  t.add_sync("detect_ffmpeg", detect_ffmpeg);
  t.add_sync("ffmpeg_status", ffmpeg_status);
}
