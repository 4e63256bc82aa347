// The user settings record and "settings.json": strict reading, the exact pretty form, saving whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "json/record.h"

struct Settings {
  std::string ffmpegPath;
  std::string defaultOutputDir;
  std::string fontName = "微软雅黑";
  std::string theme = "light";
  uint32_t maxLogLines = 2000;
  uint32_t jpegQuality = 90;
  bool autoFixExif = true;
  uint32_t threadCount = 4;

  static const record::Spec<Settings>& record_spec();
  bool operator==(const Settings&) const = default;
};

// The compact answer form, keys in declaration order.
Json settings_to_json(const Settings& s);
// The exact text of settings.json: ten lines, two-space indent, LF, no final line feed.
std::string settings_file_text(const Settings& s);
// Reads settings.json; any failure (missing, not UTF-8, not a valid record) gives the defaults.
Settings load_settings_file(const std::filesystem::path& path);
// Writes the file through "settings.json.tmp" (flushed) and a rename; the error texts of save_settings.
Status save_settings_file(const std::filesystem::path& path, const Settings& s);
