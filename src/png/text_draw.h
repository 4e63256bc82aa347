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

// One line with the top-left of its line box at (x, y), blended into the picture, clipped. No
// task draws through it: it is the tests' reference, stamping glyphs straight from the rasteriser.
void draw_text_on_image(RgbaImage& image, ColorWord color, int32_t x, int32_t y, float size, const Font& font,
                        std::string_view line);

// Where a block of lines goes, reckoned from the font before any glyph is drawn: line k's box
// has its top-left at (x, y + k x pitch) and its baseline the font's ascent below that. Upright, the
// block spans its measure cut to whole pixels; italic, it is drawn into a scratch u x v, sheared
// by C, and spans (u + C + 1) x v.
struct TextFrame {
  float scale = 0;    // pixels per font unit; nothing is drawn unless positive and finite
  int64_t pitch = 0;  // the size cut to whole pixels
  TextBlockSize block;
  uint64_t scratch_width = 0, scratch_height = 0, shear = 0;  // italic only
  uint64_t span_width = 0, span_height = 0;
};
TextFrame frame_lines(const TextStyle& style, const std::vector<std::string>& lines);

// Rows [top, bottom) of a picture.
struct RowSpan {
  int64_t top = 0, bottom = 0;
};

// One upright line laid out: its glyphs rasterised once where they land, what its outline does
// to each pixel of `reach` (one byte per pixel, rows from the top; see text_outline.cpp), and the
// outline's rim: the pixels that partial stamps alone reach, in row order, pixel i taking the
// coverages rim_stamps[rim_begin[i] .. rim_begin[i + 1]) in stamp order, the rim pixels of
// reach row r starting at rim_rows[r].
struct LaidLine {
  std::vector<GlyphMask> glyphs;
  PixelBox reach;
  std::vector<uint8_t> outline;
  std::vector<uint32_t> rim_rows, rim_begin;
  std::vector<uint8_t> rim_stamps;
};

// A block of lines laid out on a picture of a given size, ready to be painted, and the rows
// painting it may change (within the picture; empty when nothing would be drawn). Upright, the
// lines are laid on the picture itself; italic, the block is already drawn and sheared into
// `layer`, which goes over the picture with its top-left at (layer_x, layer_y).
struct LaidText {
  TextFrame frame;
  ColorWord fill = 0, outline = 0;
  std::vector<LaidLine> lines;
  RgbaImage layer;
  int64_t layer_x = 0, layer_y = 0;
  RowSpan rows;
};

// Line k with the top-left of its line box at (x, y + k x pitch), clipped to a picture of
// width x height. Upright, each line gets its outline first, as if the glyphs were stamped in
// the outline colour at every offset of the square -w..w but (0, 0), then its fill. Italic, the
// block is drawn so into a clear picture of its own, sheared right by a quarter pixel per row
// above its bottom, and laid over the picture with its top-left at (x, y) (a negative position
// counts as 0).
LaidText lay_lines(const TextStyle& style, const std::vector<std::string>& lines, int32_t x, int32_t y, uint32_t width,
                   uint32_t height);

// Draws the laid text onto the picture it was laid out for, only on rows within `rows` when
// given: painting a picture's rows in any cut, each cut once, gives the picture one paint gives.
void paint(RgbaImage& picture, const LaidText& laid);
void paint(RgbaImage& picture, const LaidText& laid, RowSpan rows);

// lay_lines, then paint.
void draw_lines(RgbaImage& image, const TextStyle& style, const std::vector<std::string>& lines, int32_t x, int32_t y);

// Blends one RGBA pixel towards the colour (taken as opaque) by the coverage, capped at 1.
void blend_coverage(uint8_t* pixel, ColorWord color, float coverage);
