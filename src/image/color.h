// Colours: an RGB triple, the packed RGBA word the drawing code blends with, and the "#RRGGBB"
// texts the task records carry.
#pragma once

#include <cstdint>
#include <string_view>

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A colour as one 32-bit word: red in the low byte, then green, blue, and alpha in the high byte.
using ColorWord = uint32_t;
constexpr ColorWord color_word(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}

// "#RRGGBB" (blanks and any number of leading "#" allowed); black when not a colour.
Rgb parse_hex_color(std::string_view text);
// "#RRGGBB" as an opaque colour word; black when the text is no colour.
ColorWord opaque_color(std::string_view text);
