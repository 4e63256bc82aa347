// The two fonts stored inside the program, used from memory.
#pragma once

#include <optional>
#include <span>
#include <string_view>

struct BuiltinFont {
  std::string_view file_name;  // the stored file's name, e.g. "NotoSansCJK-Bold.ttc"
  std::span<const unsigned char> bytes;
};

BuiltinFont builtin_bold_font();
BuiltinFont builtin_regular_font();
// The built-in font of a style word: "bold", "impact" and "" the bold one, "normal" the
// regular one; none for any other word (compared byte for byte).
std::optional<BuiltinFont> builtin_font_for_style(std::string_view style);
