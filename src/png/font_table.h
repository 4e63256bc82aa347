// The ten system fonts offered by display name, the faces that stand in for them when their
// Windows files are absent, and the records of the two font-list commands.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "platform/font_lookup.h"
#include "png/builtin_fonts.h"

// The look of a table font, which decides the face that stands in for it.
enum class FontKind { Sans, Serif, Kai };

struct SystemFont {
  std::string_view name;
  std::string_view regular_file;
  std::string_view bold_file;
  FontKind kind;
};

const std::array<SystemFont, 10>& font_table();
// The table row of the display name; none for any other name.
const SystemFont* find_system_font(std::string_view name);

// The existing file of the named font in the fixed font folder (bold file first when asked).
std::optional<std::filesystem::path> font_file_path(std::string_view name, bool bold);

// Where a face comes from: an installed font file, or a built-in font.
using FaceSource = std::variant<platform::InstalledFace, BuiltinFont>;

// The face standing in for a table font whose Windows file is absent: an installed Chinese face
// of the font's kind (a kai face missing, the serif one), the weight nearest the one asked;
// else the built-in Noto Sans CJK, bold or regular. Every table font resolves.
FaceSource stand_in_face(const SystemFont& font, bool bold);

// One choice of the text-to-PNG page's font selector: the value sent back as the request's
// font, the text shown, and whether the font is built in.
struct FontStyleOption {
  std::string value;
  std::string label;
  bool local = false;
  static const record::Spec<FontStyleOption>& record_spec();
};

// The three built-in styles, then every table font (each resolves to a face).
std::vector<FontStyleOption> font_style_options();
