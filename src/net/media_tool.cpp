// Media-tool location: the component folder, the programs to run, and the size probe.
#include "net/media_tool.h"

#include <vector>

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

// Runs "<name> -version" found by the system's lookup; true when it exits with 0. A probe that
// has not ended after 10 s is killed and counts as failed: the commands that probe hold the
// main thread.
bool probe_by_name(const std::string& name) {
  platform::RunOptions options;
  options.capture_stdout = true;
  options.timeout = std::chrono::seconds(10);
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

std::optional<platform::MediaToolNames> component_programs(const fs::path& folder) {
  for (const auto& names : platform::media_tool_names()) {
    if (is_file(folder / names.ffmpeg) && is_file(folder / names.ffprobe)) return names;
  }
  return std::nullopt;
}

bool has_ffmpeg(const fs::path& folder) { return component_programs(folder).has_value(); }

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
  // The program's own "bin" may hold the component one folder down, where an archive with a
  // folder of its own was installed; the ancestors' "bin" folders are looked at themselves only.
  if (auto own = locate_ffmpeg_dir(dir / "bin")) return own;
  for (int i = 1; i < 5 && dir.has_parent_path() && dir.parent_path() != dir; ++i) {
    dir = dir.parent_path();
    if (has_ffmpeg(dir / "bin") && !platform::is_system_program_folder(dir / "bin")) return dir / "bin";
  }
  auto value = platform::read_registry_text(kMediaToolRegistryKey, kMediaToolRegistryValue);
  if (!value || value->size() < 2) return std::nullopt;
  std::string folder = trim_registry_text(*value);
  if (folder.empty() || !has_ffmpeg(folder)) return std::nullopt;
  return fs::path(folder);
}

std::optional<fs::path> resolve_ffmpeg(const std::string& configured) {
  if (!configured.empty() && entry_present(configured)) return fs::path(configured);
  if (auto dir = find_ffmpeg()) {
    if (auto names = component_programs(*dir)) return *dir / names->ffmpeg;
  }
  if (probe_by_name("ffmpeg")) return fs::path("ffmpeg");
  return std::nullopt;
}

std::optional<fs::path> resolve_ffprobe(const fs::path& ffmpeg) {
  fs::path parent = ffmpeg.parent_path();
  // Beside ffmpeg: the name that goes with ffmpeg's own first ("ffprobe" beside "ffmpeg",
  // "ffprobe.exe" beside "ffmpeg.exe"), then the others.
  std::vector<const char*> beside;
  for (const auto& names : platform::media_tool_names()) {
    if (ffmpeg.filename() == names.ffmpeg) beside.insert(beside.begin(), names.ffprobe);
    else beside.push_back(names.ffprobe);
  }
  for (const char* name : beside) {
    if (!parent.empty() && entry_present(parent / name)) return parent / name;
  }
  if (probe_by_name("ffprobe")) return fs::path("ffprobe");
  return std::nullopt;
}

// Parses one unsigned 32-bit decimal number: an optional "+", then digits only.
static std::optional<uint32_t> parse_u32(const std::string& s) {
  size_t i = s.starts_with('+') ? 1 : 0;
  if (i >= s.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<std::string> probe_video_size(const fs::path& ffprobe, const fs::path& video,
                                            const std::atomic<bool>* stop, std::chrono::milliseconds timeout) {
  std::error_code ec;
  const fs::file_status entry = fs::status(video, ec);
  if (!ec && !fs::is_regular_file(entry)) return std::nullopt;  // a FIFO would hold the probe to the time limit
  platform::RunOptions options;
  options.timeout = timeout;
  options.stop = stop;
  options.capture_stderr = true;
  auto run = platform::run_program(ffprobe.string(),
                                   {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                    "-of", "csv=p=0:s=x", platform::path_argument(video)},
                                   options);
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string out = text::trim(text::lossy_utf8(run->out));
  auto x = out.find('x');
  if (x == std::string::npos) return std::nullopt;
  auto w = parse_u32(text::trim(out.substr(0, x)));
  auto h = parse_u32(text::trim(out.substr(x + 1)));
  if (!w || !h) return std::nullopt;
  return std::to_string(*w) + "x" + std::to_string(*h);
}
