// The ten system fonts offered by display name, and the records of the two font-list commands.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

struct SystemFont {
  std::string_view name;
  std::string_view regular_file;
  std::string_view bold_file;
};

const std::array<SystemFont, 10>& font_table();

// The existing file of the named font in the fixed font folder (bold file first when asked).
std::optional<std::filesystem::path> font_file_path(std::string_view name, bool bold);

// One choice of the text-to-PNG page's font selector: the value sent back as the request's
// font, the text shown, and whether the font is built in.
struct FontStyleOption {
  std::string value;
  std::string label;
  bool local = false;
  static const record::Spec<FontStyleOption>& record_spec();
};

// The three built-in styles, then each table font whose regular file is a regular file in the
// fixed font folder.
std::vector<FontStyleOption> font_style_options();
