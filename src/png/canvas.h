// The art-text canvas (straight-alpha RGBA bytes) and the primitives every text effect is made
// of: glyph runs, measuring, glow, stroke and outline layers, box blur, source-over, shifting.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/picture.h"
#include "png/fonts.h"
#include "png/text_draw.h"
#include "util/result.h"

// One laid-out line: its text, the left edge and the top of its line box, its measured width
// and height, and the font size in pixels.
struct LineLayout {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  float size = 0;
};

// A rectangle of pixels, right and bottom exclusive.
struct PixelRect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// RGBA bytes, rows from the top, straight alpha, all zero when made. Besides the pixels it
// keeps the ink rectangle: a bound outside which every byte is zero, so that blurs and
// compositing skip the empty rest of the picture.
class Canvas {
 public:
  Canvas() = default;
  // A transparent canvas; throws std::bad_alloc when the bytes cannot be had. Its bytes may be
  // a buffer of an earlier canvas of this thread, cleared again when that canvas went away.
  Canvas(size_t width, size_t height);
  ~Canvas();
  Canvas(Canvas&& other) noexcept;
  Canvas& operator=(Canvas&& other) noexcept;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // A canvas holding the given bytes (width x height x 4 of them, else the result is empty).
  static Canvas from_bytes(size_t width, size_t height, ByteBuffer bytes);
  // The same when every byte outside `ink` is known to be zero, as in the bytes a canvas gave
  // up: going away, the canvas clears only the ink and keeps the bytes for this thread's next one.
  static Canvas from_bytes(size_t width, size_t height, ByteBuffer bytes, PixelRect ink);

  size_t width() const { return m_width; }
  size_t height() const { return m_height; }
  const ByteBuffer& bytes() const { return m_bytes; }
  ByteBuffer take_bytes() && { return std::move(m_bytes); }
  const uint8_t* pixel(size_t x, size_t y) const { return m_bytes.data() + 4 * (y * m_width + x); }

  // Raw access for drawing code: whoever writes must widen the ink rectangle over it.
  uint8_t* data() {
    m_tint = Tint::Mixed;
    return m_bytes.data();
  }
  const PixelRect& ink() const { return m_ink; }
  void add_ink(PixelRect r);

  // Whether every pixel is either all zero or of exactly this red, green and blue (alpha byte
  // ignored), as in a fresh layer that only one colour has been drawn into.
  bool holds_only(ColorWord rgb) const {
    return m_tint == Tint::Clear || (m_tint == Tint::Single && m_rgb == (rgb & 0x00FFFFFFu));
  }
  // Records that glyphs of this colour were drawn; `alone` when the canvas held only it before.
  void note_drawn(ColorWord color, bool alone) {
    m_tint = alone ? Tint::Single : Tint::Mixed;
    m_rgb = color & 0x00FFFFFFu;
  }

 private:
  enum class Tint { Clear, Single, Mixed };
  ByteBuffer m_bytes;
  size_t m_width = 0;
  size_t m_height = 0;
  PixelRect m_ink;
  Tint m_tint = Tint::Mixed;
  ColorWord m_rgb = 0;
};

// The overlap of two rectangles (empty when they do not meet).
inline PixelRect intersect(PixelRect a, PixelRect b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
// Every pixel of the canvas.
inline PixelRect whole(const Canvas& c) {
  return {0, 0, static_cast<int64_t>(c.width()), static_cast<int64_t>(c.height())};
}

// The font of one render with what it has looked up so far: glyph numbers, advances, kerning
// and rasterised glyph coverage. Glyph origins are placed on a grid of 1/64 pixel, so a glyph
// drawn again at the same sub-pixel phase reuses its coverage. One render, one thread.
class GlyphCache {
 public:
  explicit GlyphCache(const Font& font) : m_font(font) {}
  const Font& font() const { return m_font; }

  GlyphId glyph_id(char32_t c);
  float advance(GlyphId glyph);
  float kerning(GlyphId left, GlyphId right);
  // Coverage of the glyph at `scale` pixels per font unit with its origin at
  // (phase_x / 64, phase_y / 64); positions relative to the whole-pixel origin. Null when the
  // glyph draws nothing.
  const GlyphMask* mask(GlyphId glyph, float scale, uint32_t phase_x, uint32_t phase_y);

 private:
  const Font& m_font;
  std::unordered_map<char32_t, GlyphId> m_glyphs;
  std::unordered_map<GlyphId, float> m_advances;
  std::unordered_map<uint64_t, float> m_kerning;
  std::unordered_map<uint64_t, std::unique_ptr<GlyphMask>> m_masks;  // null: draws nothing
  size_t m_mask_bytes = 0;
};

// Draws the text glyph by glyph with its pen starting at x and its baseline at y, blending the
// colour by each pixel's coverage. Nothing for alpha 0 or an empty text.
void draw_text_run(Canvas& canvas, GlyphCache& font, float size, std::string_view text, double x, double y,
                   ColorWord color);

struct TextExtent {
  double width = 0;
  double height = 0;
};
// The pen advance over the text (kerning included) and the font's ascent-to-descent height.
TextExtent measure_text(GlyphCache& font, float size, std::string_view text);

// The baseline of a laid-out line.
double line_baseline(const Font& font, const LineLayout& line);

// Every line in white at alpha 120, raised by 2 x lift.
Canvas glow_layer(size_t width, size_t height, GlyphCache& font, const std::vector<LineLayout>& lines, double lift);

struct StrokeOffset {
  double dx = 0;
  double dy = 0;
};
// Twelve offsets on the circle of radius max(w, 0.5), then eight on the circle of 0.55 of it.
std::vector<StrokeOffset> stroke_offsets(double w);

// Every line stamped at each stroke offset in the outline colour, then each line in the fill.
Canvas draw_text_lines(size_t width, size_t height, GlyphCache& font, const std::vector<LineLayout>& lines,
                       ColorWord outline, ColorWord fill, double stroke_width);
// The stamped outline alone.
Canvas stroke_text_lines(size_t width, size_t height, GlyphCache& font, const std::vector<LineLayout>& lines,
                         ColorWord color, double stroke_width);

// A horizontal then a vertical box pass; a radius of 0 or less copies.
Canvas box_blur(const Canvas& canvas, int32_t radius);
// One row or column: each pixel becomes the per-channel mean (truncated) of the pixels within
// the radius, the window cut to the line.
std::vector<uint8_t> box_blur_line(const uint8_t* pixels, size_t count, int32_t radius);

// Source-over of straight-alpha pixels in single precision; the source has the same size.
void blend_over(Canvas& dst, const Canvas& src);
// The same for one row of pixels.
void blend_over_row(uint8_t* dst, const uint8_t* src, size_t pixels);
// What `blend_over(dst, box_blur(layer, radius))` makes, without making the blurred layer: the
// passes run row by row into the canvas.
void blend_blurred_over(Canvas& dst, const Canvas& layer, int32_t radius);
// The partial blend of one colour at strength a (0 < a) into one pixel.
void blend_partial(uint8_t* pixel, uint8_t r, uint8_t g, uint8_t b, float a);

// The canvas moved right by dx pixels (left when negative); uncovered pixels are transparent.
Canvas canvas_shift_x(const Canvas& canvas, int32_t dx);

// The canvas as an RGBA image. Error: "canvas buffer size mismatch".
Result<RgbaImage> canvas_from_rgba(const Canvas& canvas);
Result<RgbaImage> canvas_from_rgba(Canvas&& canvas);
