// Reading colour texts.
#include "image/color.h"

#include <string>

#include "util/text.h"

// Reads "#RRGGBB" after trimming and skipping any run of leading '#', two hex digits a channel;
// short or non-hex text gives default black.
Rgb parse_hex_color(std::string_view input) {
  std::string s = text::trim(input);
  size_t i = 0;
  while (i < s.size() && s[i] == '#') ++i;
  // Anything after the sixth digit is ignored: "#12345678" gives 0x12, 0x34, 0x56.
  if (s.size() - i < 6) return {};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int v[6];
  for (int k = 0; k < 6; ++k) {
    v[k] = hex(s[i + k]);
    if (v[k] < 0) return {};
  }
  return Rgb{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
             static_cast<uint8_t>(v[4] * 16 + v[5])};
}

ColorWord opaque_color(std::string_view text) {
  // Unparsable text gives opaque black.
  const Rgb c = parse_hex_color(text);
  return color_word(c.r, c.g, c.b, 255);
}
