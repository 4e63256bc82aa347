// Text drawing for the cover tasks: wrapping titles by characters, measuring a block of lines,
// and drawing it onto an RGBA picture with a square outline and an optional slant.
//
// A size of S pixels here means the font's ascent-to-descent height is S pixels: every
// font-unit value is scaled by S / (ascent - descent).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/picture.h"
#include "png/fonts.h"

// A colour as one 32-bit word: red in the low byte, then green, blue, and alpha in the high byte.
using ColorWord = uint32_t;
constexpr ColorWord color_word(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}

enum class Slant { Upright, Italic };

struct TextBlockSize {
  float width = 0;
  float height = 0;
};

// The text's characters without control characters, cut into lines of n; a shorter last line
// is preceded by floor((n - its length) / 2) blanks. No characters: no lines.
std::vector<std::string> wrap_chars(std::string_view text, uint32_t n);

// The widest line's advance width (kerning included) and size x the line count (at least one).
TextBlockSize measure_lines(const Font& font, const std::vector<std::string>& lines, float size);

// One line with the top-left of its line box at (x, y), blended into the picture, clipped.
void draw_text_on_image(RgbaImage& image, ColorWord color, int32_t x, int32_t y, float size, const Font& font,
                        std::string_view line);

// Line k at (x, y + k x size); with outline width w > 0 each line is first stamped in the outline
// colour at every offset of the square -w..w (but (0, 0)), then drawn in the fill colour.
void draw_outlined_lines(RgbaImage& image, const Font& font, const std::vector<std::string>& lines, float size,
                         int32_t x, int32_t y, ColorWord fill, ColorWord outline, int32_t outline_width);

// `draw_outlined_lines`, or with Italic the block sheared right by a quarter pixel per row
// above its bottom and laid over the picture at (x, y).
void draw_styled_lines(RgbaImage& image, const Font& font, const std::vector<std::string>& lines, float size,
                       uint32_t x, uint32_t y, ColorWord fill, ColorWord outline, int32_t outline_width, Slant slant);

// Blends one RGBA pixel towards the colour (taken as opaque) by the coverage, capped at 1.
void blend_coverage(uint8_t* pixel, ColorWord color, float coverage);
