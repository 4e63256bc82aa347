// Shared pieces of the renderer tests: a small free font, laid-out lines, pixel access.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "png/canvas.h"
#include "png/fonts.h"

// DejaVu Sans from Debian's fonts-dejavu-core: small, quick to parse, with the full block U+2588.
inline const Font& test_font() {
  static const FontRef font = [] {
    auto bytes = read_file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!bytes) return FontRef();
    auto parsed = parse_font(std::move(*bytes));
    return parsed ? *parsed : FontRef();
  }();
  if (!font) ADD_FAILURE() << "fonts-dejavu-core is needed";
  return *font;
}

inline std::string block_chars(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "\u2588";
  return s;
}

// One line of text laid out at (x, y) as the renderer would measure it.
inline LineLayout laid_line(GlyphCache& font, const std::string& text, float size, double x, double y) {
  const TextExtent e = measure_text(font, size, text);
  return LineLayout{text, x, y, e.width, e.height, size};
}

using Rgba = std::array<uint8_t, 4>;

inline Rgba pixel_at(const Canvas& c, size_t x, size_t y) {
  const uint8_t* p = c.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

inline Rgba rgba_of(ColorWord c) {
  return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
          static_cast<uint8_t>(c >> 24)};
}

// An opaque colour with white at the given alpha laid over it (exact: no half-way cases arise).
inline Rgba under_white(ColorWord c, int alpha) {
  Rgba out = rgba_of(c);
  for (int k = 0; k < 3; ++k) {
    const double v = out[k] * (255.0 - alpha) / 255.0 + alpha;
    out[k] = static_cast<uint8_t>(v + 0.5);
  }
  out[3] = 255;
  return out;
}

inline bool all_zero(const Canvas& c) {
  for (uint8_t b : c.bytes()) {
    if (b != 0) return false;
  }
  return true;
}

inline std::filesystem::path test_output_dir() {
  std::filesystem::path dir = QUARMEL_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}
