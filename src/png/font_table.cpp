// The system font table, its look-up in the fixed font folder, and the faces standing in for
// its fonts on a system without the Windows files.
#include "png/font_table.h"

#include <span>

#include "platform/folders.h"

namespace fs = std::filesystem;

namespace {

// Installed Simplified Chinese families that can stand in for each kind, the most fitting first.
constexpr std::string_view kSansFamilies[] = {"Noto Sans CJK SC", "WenQuanYi Zen Hei", "WenQuanYi Micro Hei",
                                              "Droid Sans Fallback"};
constexpr std::string_view kSerifFamilies[] = {"Noto Serif CJK SC", "AR PL UMing CN", "AR PL SungtiL GB"};
constexpr std::string_view kKaiFamilies[] = {"AR PL UKai CN", "AR PL KaitiM GB", "LXGW WenKai"};

// Tries the families in order and returns the first installed one at the asked weight, or nothing
// when none is found.
std::optional<platform::InstalledFace> first_installed(std::span<const std::string_view> families, bool bold) {
  for (std::string_view family : families) {
    if (auto face = platform::find_installed_face(family, bold)) return face;
  }
  return std::nullopt;
}

std::optional<platform::InstalledFace> installed_face_of_kind(FontKind kind, bool bold) {
  switch (kind) {
    case FontKind::Sans: return first_installed(kSansFamilies, bold);
    // A kai font tries the kai families, then the serif ones. Sans and serif fonts try only their
    // own list.
    case FontKind::Kai:
      if (auto face = first_installed(kKaiFamilies, bold)) return face;
      return first_installed(kSerifFamilies, bold);
    case FontKind::Serif: return first_installed(kSerifFamilies, bold);
  }
  return std::nullopt;
}

}  // namespace

const std::array<SystemFont, 10>& font_table() {
  // The table is built once and lives for the whole program. Rows with the same file for regular
  // and bold resolve both weights to that one file.
  static const std::array<SystemFont, 10> table = {{
      {"微软雅黑", "msyh.ttc", "msyhbd.ttc", FontKind::Sans},
      {"黑体", "simhei.ttf", "simhei.ttf", FontKind::Sans},
      {"宋体", "simsun.ttc", "simsun.ttc", FontKind::Serif},
      {"新宋体", "simsun.ttc", "simsun.ttc", FontKind::Serif},
      {"楷体", "simkai.ttf", "simkai.ttf", FontKind::Kai},
      {"仿宋", "simfang.ttf", "simfang.ttf", FontKind::Serif},
      {"隶书", "SIMLI.TTF", "SIMLI.TTF", FontKind::Kai},
      {"华文中宋", "STZHONGS.TTF", "STZHONGS.TTF", FontKind::Serif},
      {"华文细黑", "STXIHEI.TTF", "STXIHEI.TTF", FontKind::Sans},
      {"等线", "Deng.ttf", "Dengb.ttf", FontKind::Sans},
  }};
  return table;
}

// A linear, exact-match search. The pointer points into the static table, so it stays valid.
const SystemFont* find_system_font(std::string_view name) {
  for (const SystemFont& f : font_table()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::optional<fs::path> font_file_path(std::string_view name, bool bold) {
  const SystemFont* f = find_system_font(name);
  if (!f) return std::nullopt;
  const fs::path dir = platform::fixed_font_dir();
  std::error_code ec;
  // The bold file is tried first, then the regular one. When bold is not asked, both tries name
  // the regular file. A status error counts as the file being absent.
  fs::path candidate = dir / (bold ? f->bold_file : f->regular_file);
  if (fs::exists(fs::status(candidate, ec))) return candidate;
  candidate = dir / f->regular_file;
  if (fs::exists(fs::status(candidate, ec))) return candidate;
  return std::nullopt;
}

FaceSource stand_in_face(const SystemFont& font, bool bold) {
  // An installed face of the font's kind, else the built-in font of the asked weight, so a face is
  // always returned.
  if (auto face = installed_face_of_kind(font.kind, bold)) return *face;
  return bold ? builtin_bold_font() : builtin_regular_font();
}

const record::Spec<FontStyleOption>& FontStyleOption::record_spec() {
  using R = FontStyleOption;
  // Built once. All three fields are required under the names given here.
  static const record::Spec<FontStyleOption> spec{
      "FontStyleOption",
      {record::required("value", &R::value), record::required("label", &R::label),
       record::required("local", &R::local)}};
  return spec;
}

std::vector<FontStyleOption> font_style_options() {
  std::vector<FontStyleOption> options = {
      {"bold", "粗体 · 思源黑体粗体（默认）", true},
      {"normal", "常规 · 思源黑体常规", true},
      {"impact", "冲击感 · Impact 风格", true},
  };
  // After the three built-in styles, each table font is offered with its display name as both
  // value and label, and local false.
  for (const SystemFont& f : font_table()) options.push_back({std::string(f.name), std::string(f.name), false});
  return options;
}
