// The 88 built-in art-text themes: three colours, an automatic effect and a description each,
// their look-ups by name, and the records of the theme list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "png/text_draw.h"

constexpr size_t kThemeCount = 88;

// A theme's colours as colour words (red in the low byte), each opaque.
struct ThemePalette {
  ColorWord text = 0;
  ColorWord glow = 0;
  ColorWord accent = 0;
};

// The theme names in table order; a theme's number is its position plus one.
const std::array<std::string_view, kThemeCount>& theme_names();

// Look-ups by exact name (case-sensitive, no trimming).
std::optional<ThemePalette> theme_palette(std::string_view name);
// "neon" for a name outside the table.
std::string_view theme_auto_effect(std::string_view name);
// "（无说明）" for a name outside the table.
std::string_view theme_desc(std::string_view name);

// One row of the theme list; colours as "#rrggbb" in lower case.
struct ThemeInfo {
  uint64_t id = 0;
  std::string name;
  std::string desc;
  std::string text;
  std::string glow;
  std::string accent;
  std::string autoEffect;

  static const record::Spec<ThemeInfo>& record_spec();
};

// The record of the theme at a 0-based table position; none when the name has no palette.
std::optional<ThemeInfo> theme_info(size_t position, std::string_view name);
// Every theme's record in table order, as one JSON array.
Json theme_list_json();
