// The system font table and its look-up in the fixed font folder.
#include "png/font_table.h"

#include "platform/folders.h"

namespace fs = std::filesystem;

const std::array<SystemFont, 10>& font_table() {
  static const std::array<SystemFont, 10> table = {{
      {"微软雅黑", "msyh.ttc", "msyhbd.ttc"},
      {"黑体", "simhei.ttf", "simhei.ttf"},
      {"宋体", "simsun.ttc", "simsun.ttc"},
      {"新宋体", "simsun.ttc", "simsun.ttc"},
      {"楷体", "simkai.ttf", "simkai.ttf"},
      {"仿宋", "simfang.ttf", "simfang.ttf"},
      {"隶书", "SIMLI.TTF", "SIMLI.TTF"},
      {"华文中宋", "STZHONGS.TTF", "STZHONGS.TTF"},
      {"华文细黑", "STXIHEI.TTF", "STXIHEI.TTF"},
      {"等线", "Deng.ttf", "Dengb.ttf"},
  }};
  return table;
}

std::optional<fs::path> font_file_path(std::string_view name, bool bold) {
  fs::path dir = platform::fixed_font_dir();
  for (const SystemFont& f : font_table()) {
    if (f.name != name) continue;
    std::error_code ec;
    fs::path candidate = dir / (bold ? f.bold_file : f.regular_file);
    if (fs::exists(fs::status(candidate, ec))) return candidate;
    candidate = dir / f.regular_file;
    if (fs::exists(fs::status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

const record::Spec<FontStyleOption>& FontStyleOption::record_spec() {
  using R = FontStyleOption;
  static const record::Spec<FontStyleOption> spec{
      "FontStyleOption",
      {record::required("value", &R::value), record::required("label", &R::label), record::required("local", &R::local)}};
  return spec;
}

std::vector<FontStyleOption> font_style_options() {
  std::vector<FontStyleOption> options = {
      {"bold", "粗体 · 思源黑体粗体（默认）", true},
      {"normal", "常规 · 思源黑体常规", true},
      {"impact", "冲击感 · Impact 风格", true},
  };
  const fs::path dir = platform::fixed_font_dir();
  for (const SystemFont& f : font_table()) {
    std::error_code ec;
    if (fs::symlink_status(dir / f.regular_file, ec).type() != fs::file_type::regular) continue;
    options.push_back({std::string(f.name), std::string(f.name), false});
  }
  return options;
}
