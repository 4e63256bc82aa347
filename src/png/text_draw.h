// Text drawing for the cover tasks: wrapping titles by characters, measuring a block of lines,
// and drawing it onto an RGBA picture in a text style (fill, square outline, slant).
//
// A size of S pixels here means the font's ascent-to-descent height is S pixels: every
// font-unit value is scaled by `scale_per_line_height`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/color.h"
#include "image/picture.h"
#include "png/fonts.h"

enum class Slant { Upright, Italic };

// How a block of lines is drawn: the font at `size` pixels, the fill colour, a square outline
// `outline_width` pixels wide in the outline colour (none when 0 or less), and the slant.
// Both colours are taken as opaque.
struct TextStyle {
  FontRef font;
  float size = 0;
  ColorWord fill = 0;
  ColorWord outline = 0;
  int32_t outline_width = 0;
  Slant slant = Slant::Upright;
};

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

// Line k with the top-left of its line box at (x, y + k x trunc(size)), clipped to the picture.
// Upright, each line gets its outline first, as if the glyphs were stamped in the outline colour
// at every offset of the square -w..w but (0, 0), then its fill. Italic, the block is drawn so
// into a clear picture of its own, sheared right by a quarter pixel per row above its bottom,
// and laid over the picture with its top-left at (x, y) (a negative position counts as 0).
void draw_lines(RgbaImage& image, const TextStyle& style, const std::vector<std::string>& lines, int32_t x, int32_t y);

// The rows draw_lines with the top of its block at y may change, [top, bottom) before the
// picture's clip: upright, those of the glyphs' outline boxes (a row more each way) grown by the
// outline width; italic, every row from max(y, 0) down. Empty when nothing would be drawn.
struct RowSpan {
  int64_t top = 0, bottom = 0;
};
RowSpan drawn_rows(const TextStyle& style, const std::vector<std::string>& lines, int32_t y);

// Blends one RGBA pixel towards the colour (taken as opaque) by the coverage, capped at 1.
void blend_coverage(uint8_t* pixel, ColorWord color, float coverage);
