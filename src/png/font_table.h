// The ten system fonts offered by display name, and the records of the two font-list commands.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

struct SystemFont {
  std::string_view name;
  std::string_view regular_file;
  std::string_view bold_file;
};

const std::array<SystemFont, 10>& font_table();

// The existing file of the named font in the fixed font folder (bold file first when asked).
std::optional<std::filesystem::path> font_file_path(std::string_view name, bool bold);
