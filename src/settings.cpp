// Settings: the record's fields, the file's exact pretty form, strict loading, saving whole.
#include "settings.h"

#include "platform/file_io.h"
#include "platform/process.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {
// Far above any settings file; a larger one is not ours and reads as the defaults.
constexpr uint64_t kMaxSettingsBytes = 1 << 20;
}  // namespace

// Every key is optional, so a file that leaves a setting out can still be read as a record.
const record::Spec<Settings>& Settings::record_spec() {
  using record::optional;
  static const record::Spec<Settings> spec{
      "Settings",
      {optional("ffmpegPath", &Settings::ffmpegPath), optional("defaultOutputDir", &Settings::defaultOutputDir),
       optional("fontName", &Settings::fontName), optional("theme", &Settings::theme),
       optional("maxLogLines", &Settings::maxLogLines), optional("jpegQuality", &Settings::jpegQuality),
       optional("autoFixExif", &Settings::autoFixExif), optional("threadCount", &Settings::threadCount)}};
  return spec;
}

Json settings_to_json(const Settings& s) { return record::write_record(s); }

// Writes each key on its own line with a two-space indent, separates entries with ",\n" and ends
// with "\n}" with no final line feed. Values are dumped compactly. Example: the eight fields give
// "{", eight lines and "}", ten lines in all.
std::string settings_file_text(const Settings& s) {
  std::string out = "{";
  bool first = true;
  const Json j = settings_to_json(s);
  for (const auto& [key, value] : j.items()) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += json::quote(key) + ": " + json::dump(value);
  }
  out += "\n}";
  return out;
}

// Reading is capped at 1 << 20 bytes (1 MiB). UTF-8 is checked before parsing. Every failure
// silently gives the default Settings, and nothing tells the caller that the file was ignored.
Settings load_settings_file(const fs::path& path) {
  std::string textv;
  if (!platform::read_whole_file(path, textv, kMaxSettingsBytes, "too large")) return Settings{};
  if (!text::is_valid_utf8(textv)) return Settings{};
  auto parsed = json::parse_strict(textv);
  if (!parsed) return Settings{};
  auto settings = record::read_record<Settings>(*parsed);
  return settings ? *settings : Settings{};
}

// A bare file name such as "settings.json" has an empty parent folder and is refused.
// replace_extension turns "settings.json" into "settings.json.tmp". The temporary file is written
// and flushed first, then renamed over the target, so the target file never holds half-written
// text.
Status save_settings_file(const fs::path& path, const Settings& s) {
  fs::path folder = path.parent_path();
  if (folder.empty()) return error("invalid settings path");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return error(platform::os_error_text(ec.value()));
  fs::path tmp = path;
  tmp.replace_extension("json.tmp");
  if (auto w = platform::write_file_synced(tmp, settings_file_text(s)); !w) {
    fs::remove(tmp, ec);  // a part-written file is of no use to anyone
    return error("写入设置失败：" + w.error());
  }
  fs::rename(tmp, path, ec);
  if (ec) return error("保存设置失败：" + platform::os_error_text(ec.value()));
  return {};
}
