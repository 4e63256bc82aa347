// Text drawing for the cover tasks: character wrapping, measuring, outlined and slanted lines.
#include "png/text_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "image/ops.h"
#include "png/sse2.h"
#include "util/saturate.h"
#include "util/text.h"

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool drawable(float scale) { return scale > 0 && std::isfinite(scale); }

// The glyphs of one line rasterised once, with the line box's top-left at (x, y); the outline
// reuses them at whole-pixel offsets.
std::vector<GlyphMask> rasterize_line(const Font& font, std::string_view line, float scale, int64_t x, int64_t y,
                                      const PixelBox& clip) {
  std::vector<GlyphMask> masks;
  const float baseline = static_cast<float>(font.ascent()) * scale;
  const double origin_y = static_cast<double>(y) + static_cast<double>(baseline);
  for_each_glyph(font, line, scale, [&](GlyphId glyph, float pen) {
    auto mask = font.rasterize(glyph, scale, static_cast<double>(x) + static_cast<double>(pen), origin_y, clip);
    if (mask) masks.push_back(std::move(*mask));
  });
  return masks;
}

float coverage_of(uint8_t v) { return static_cast<float>(v) / 255.0f; }

// Blends the line's glyphs into the picture's rows within `rows`; pixels outside are skipped.
void stamp(RgbaImage& image, const std::vector<GlyphMask>& masks, ColorWord color, RowSpan rows) {
  const int64_t w = image.width;
  const int64_t row_top = std::max<int64_t>(rows.top, 0), row_bottom = std::min<int64_t>(rows.bottom, image.height);
  for (const GlyphMask& m : masks) {
    const int64_t x0 = std::max<int64_t>(0, -m.left), x1 = std::min<int64_t>(m.width, w - m.left);
    const int64_t y0 = std::max<int64_t>(0, row_top - m.top), y1 = std::min<int64_t>(m.height, row_bottom - m.top);
    for (int64_t j = y0; j < y1; ++j) {
      uint8_t* row = image.row(static_cast<uint32_t>(m.top + j));
      for (int64_t i = x0; i < x1; ++i) {
        const uint8_t v = m.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
        if (v == 0) continue;  // no coverage leaves the pixel exactly as it is
        blend_coverage(row + (m.left + i) * 4, color, coverage_of(v));
      }
    }
  }
}

constexpr RowSpan kEveryRow{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};

// ---- The outline ----
//
// The outline of a line is defined as its glyphs blended in the outline colour at every offset
// (i, j) of the square -w..w but (0, 0), i outermost, then j, then the glyphs in line order; each
// blend truncates to whole levels. Doing that costs (2w + 1)^2 - 1 blends per glyph pixel. The
// same pixels come from a few passes over planes of one byte per pixel, because of what a blend
// does to a pixel:
// - a blend at full coverage sets the pixel to the colour C exactly, whatever it held;
// - a partial blend of a pixel at C leaves it at C or, for some (C, coverage), truncates it to
//   C - 1 ("drops"); a pixel at C - 1 stays at C - 1 (text_draw_test checks both over every
//   channel value and coverage).
// So a pixel that a full-coverage stamp reaches ends at C less one in the channels that some
// partial stamp after the last full one drops. What a run of stamps does to a pixel is one byte,
// an "effect": kFull when a full stamp is among them, kPartial when a partial one is, and the
// channels dropped by the partial stamps after the last full one. Effects chain by `then`, so
// the effect of the whole square is chained per column of the line's plane, then per row. Only
// the pixels that partial stamps alone reach (the outline's rim) replay their stamps in order.

constexpr uint8_t kFull = 0x80;
constexpr uint8_t kPartial = 0x40;  // bits 0-3: the dropped channels R, G, B, alpha

// `a`, then `b`: a full stamp in `b` wipes out what `a` did.
inline uint8_t then(uint8_t a, uint8_t b) {
  const uint8_t wipe = static_cast<uint8_t>(-(b >> 7));
  return static_cast<uint8_t>((a & ~wipe) | b);
}

// out[x] = then(out[x], in[x]) for the n bytes of a row.
void chain_row(uint8_t* out, const uint8_t* in, size_t n) {
  size_t x = 0;
#if QUARMEL_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i wipe = _mm_cmplt_epi8(b, zero);  // kFull is the sign bit
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_andnot_si128(wipe, a), b));
  }
#endif
  for (; x < n; ++x) out[x] = then(out[x], in[x]);
}

// The effect of one stamp per coverage value.
std::array<uint8_t, 256> stamp_effects(ColorWord color) {
  std::array<uint8_t, 256> effect{};
  const uint8_t at_color[4] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                               static_cast<uint8_t>(color >> 16), 255};
  for (int v = 1; v < 255; ++v) {
    uint8_t p[4];
    std::memcpy(p, at_color, 4);
    blend_coverage(p, color, coverage_of(static_cast<uint8_t>(v)));
    effect[v] = kPartial;
    for (int k = 0; k < 4; ++k) effect[v] |= static_cast<uint8_t>(p[k] != at_color[k]) << k;
  }
  effect[255] = kFull;
  return effect;
}

// A plane of effects over a box of pixels, rows from the top.
struct EffectPlane {
  PixelBox box;
  size_t width = 0;
  std::vector<uint8_t> bytes;

  void reset(const PixelBox& b) {
    box = b;
    width = static_cast<size_t>(std::max<int64_t>(b.right - b.left, 0));
    bytes.assign(width * static_cast<size_t>(std::max<int64_t>(b.bottom - b.top, 0)), 0);
  }
  uint8_t* row(int64_t y) { return bytes.data() + static_cast<size_t>(y - box.top) * width; }
};

// The coverages of the stamps that reach picture pixel (x, y), in stamp order, appended.
void stamps_reaching(std::vector<uint8_t>& out, int64_t x, int64_t y, const std::vector<const GlyphMask*>& near,
                     int64_t w) {
  // Offsets beyond every nearby glyph's box cannot reach the pixel.
  int64_t i0 = w, i1 = -w, j0 = w, j1 = -w;
  for (const GlyphMask* m : near) {
    i0 = std::min(i0, x - m->left - int64_t{m->width} + 1), i1 = std::max(i1, x - m->left);
    j0 = std::min(j0, y - m->top - int64_t{m->height} + 1), j1 = std::max(j1, y - m->top);
  }
  i0 = std::max(i0, -w), i1 = std::min(i1, w), j0 = std::max(j0, -w), j1 = std::min(j1, w);
  for (int64_t i = i0; i <= i1; ++i) {
    for (int64_t j = j0; j <= j1; ++j) {
      if (i == 0 && j == 0) continue;
      for (const GlyphMask* m : near) {
        const int64_t gx = x - i - m->left, gy = y - j - m->top;
        if (gx < 0 || gy < 0 || gx >= m->width || gy >= m->height) continue;
        const uint8_t v = m->at(static_cast<uint32_t>(gx), static_cast<uint32_t>(gy));
        if (v != 0) out.push_back(v);
      }
    }
  }
}

// The rim of the laid line's outline: for each pixel that partial stamps alone reach, the
// coverages that reach it in stamp order.
void lay_rim(LaidLine& line, int64_t w) {
  const PixelBox& reach = line.reach;
  const size_t width = static_cast<size_t>(reach.right - reach.left);
  line.rim_rows.assign(1, 0);
  line.rim_begin.assign(1, 0);
  line.rim_stamps.clear();
  std::vector<const GlyphMask*> near_row, near;
  for (int64_t y = reach.top; y < reach.bottom; ++y) {
    const uint8_t* effects = line.outline.data() + static_cast<size_t>(y - reach.top) * width;
    near_row.clear();
    for (const GlyphMask& m : line.glyphs) {
      if (y >= m.top - w && y < m.top + int64_t{m.height} + w) near_row.push_back(&m);
    }
    for (size_t k = 0; k < width; ++k) {
      const uint8_t e = effects[k];
      if (e == 0 || (e & kFull)) continue;
      const int64_t x = reach.left + static_cast<int64_t>(k);
      near.clear();
      for (const GlyphMask* m : near_row) {
        if (x >= m->left - w && x < m->left + int64_t{m->width} + w) near.push_back(m);
      }
      stamps_reaching(line.rim_stamps, x, y, near, w);
      line.rim_begin.push_back(static_cast<uint32_t>(line.rim_stamps.size()));
    }
    line.rim_rows.push_back(static_cast<uint32_t>(line.rim_begin.size() - 1));
  }
}

// What the line's outline of width w > 0 in the colour does to each pixel it may reach (the
// glyphs' box grown by w, cut to a picture of width x height), as the stamps of the square would
// draw it: kept in the laid line.
void lay_outline(LaidLine& line, int64_t w, ColorWord color, uint32_t width, uint32_t height) {
  const std::vector<GlyphMask>& masks = line.glyphs;
  // The glyphs' effects, in line order where their boxes meet.
  PixelBox glyphs{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                  std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};
  for (const GlyphMask& m : masks) {
    glyphs = {std::min(glyphs.left, m.left), std::min(glyphs.top, m.top),
              std::max<int64_t>(glyphs.right, m.left + m.width), std::max<int64_t>(glyphs.bottom, m.top + m.height)};
  }
  const PixelBox reach{std::max<int64_t>(glyphs.left - w, 0), std::max<int64_t>(glyphs.top - w, 0),
                       std::min<int64_t>(glyphs.right + w, width), std::min<int64_t>(glyphs.bottom + w, height)};
  if (reach.left >= reach.right || reach.top >= reach.bottom) return;

  thread_local EffectPlane plane, column, column_but_centre, square;
  const std::array<uint8_t, 256> effect = stamp_effects(color);
  plane.reset(glyphs);
  for (const GlyphMask& m : masks) {
    for (uint32_t gy = 0; gy < m.height; ++gy) {
      uint8_t* out = plane.row(m.top + gy) + (m.left - glyphs.left);
      const uint8_t* cov = m.coverage.data() + static_cast<size_t>(gy) * m.width;
      for (uint32_t gx = 0; gx < m.width; ++gx) out[gx] = then(out[gx], effect[cov[gx]]);
    }
  }
  // Down the offsets j = -w..w: the stamp at j reads the glyphs j rows up.
  const PixelBox rows{glyphs.left, reach.top, glyphs.right, reach.bottom};
  column.reset(rows);
  column_but_centre.reset(rows);
  for (int64_t y = rows.top; y < rows.bottom; ++y) {
    uint8_t* all = column.row(y);
    uint8_t* but_centre = column_but_centre.row(y);
    for (int64_t j = -w; j <= w; ++j) {
      if (y - j < glyphs.top || y - j >= glyphs.bottom) continue;
      const uint8_t* in = plane.row(y - j);
      chain_row(all, in, plane.width);
      if (j != 0) chain_row(but_centre, in, plane.width);
    }
  }
  // Across the offsets i = -w..w: the stamp at i reads the columns i to the left; at i = 0 the
  // centre stamp is left out.
  square.reset(reach);
  for (int64_t y = reach.top; y < reach.bottom; ++y) {
    uint8_t* out = square.row(y);
    for (int64_t i = -w; i <= w; ++i) {
      const uint8_t* in = (i == 0 ? column_but_centre : column).row(y);
      // out[x - reach.left] takes in[x - i - glyphs.left] for the x where both lie in their rows.
      const int64_t x0 = std::max(reach.left, glyphs.left + i), x1 = std::min(reach.right, glyphs.right + i);
      if (x0 < x1) chain_row(out + (x0 - reach.left), in + (x0 - i - glyphs.left), static_cast<size_t>(x1 - x0));
    }
  }
  line.reach = reach;
  line.outline = square.bytes;
  lay_rim(line, w);
}

// The laid line's outline on the picture's rows within `rows`.
void paint_outline(RgbaImage& image, const LaidLine& line, ColorWord color, RowSpan rows) {
  const PixelBox& reach = line.reach;
  const size_t width = static_cast<size_t>(std::max<int64_t>(reach.right - reach.left, 0));
  const uint8_t channel[4] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                              static_cast<uint8_t>(color >> 16), 255};
  for (int64_t y = std::max(reach.top, rows.top); y < std::min(reach.bottom, rows.bottom); ++y) {
    const uint8_t* effects = line.outline.data() + static_cast<size_t>(y - reach.top) * width;
    uint8_t* row = image.row(static_cast<uint32_t>(y)) + reach.left * 4;
    size_t rim = line.rim_rows[static_cast<size_t>(y - reach.top)];
    for (size_t k = 0; k < width; ++k) {
      const uint8_t e = effects[k];
      if (e == 0) continue;
      uint8_t* p = row + k * 4;
      if (e & kFull) {
        for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(channel[c] - ((e >> c) & 1));
        continue;
      }
      for (uint32_t s = line.rim_begin[rim]; s < line.rim_begin[rim + 1]; ++s) {
        blend_coverage(p, color, coverage_of(line.rim_stamps[s]));
      }
      ++rim;
    }
  }
}

int64_t outline_of(const TextStyle& style) { return std::max(style.outline_width, 0); }

// Upright lines on a picture of width x height: each line's glyphs, and its outline's effects.
std::vector<LaidLine> lay_upright(const TextStyle& style, const TextFrame& frame, const std::vector<std::string>& lines,
                                  int64_t x, int64_t y, uint32_t width, uint32_t height) {
  std::vector<LaidLine> laid;
  if (!drawable(frame.scale) || width == 0 || height == 0) return laid;
  const int64_t w = outline_of(style);
  const PixelBox clip{-w, -w, int64_t{width} + w, int64_t{height} + w};
  for (size_t k = 0; k < lines.size(); ++k) {
    LaidLine line;
    line.glyphs =
        rasterize_line(*style.font, lines[k], frame.scale, x, y + static_cast<int64_t>(k) * frame.pitch, clip);
    if (w > 0 && !line.glyphs.empty()) lay_outline(line, w, style.outline, width, height);
    laid.push_back(std::move(line));
  }
  return laid;
}

// The rows the laid upright lines cover, their outlines' reach included, within `height` rows.
RowSpan upright_rows(const std::vector<LaidLine>& lines, uint32_t height) {
  int64_t top = height, bottom = 0;
  for (const LaidLine& line : lines) {
    for (const GlyphMask& m : line.glyphs) {
      top = std::min(top, m.top), bottom = std::max<int64_t>(bottom, m.top + m.height);
    }
    if (!line.outline.empty()) top = std::min(top, line.reach.top), bottom = std::max(bottom, line.reach.bottom);
  }
  top = std::max<int64_t>(top, 0), bottom = std::min<int64_t>(bottom, height);
  return top < bottom ? RowSpan{top, bottom} : RowSpan{};
}

void paint_upright(RgbaImage& image, const LaidText& laid, RowSpan rows) {
  for (const LaidLine& line : laid.lines) {
    if (!line.outline.empty()) paint_outline(image, line, laid.outline, rows);
    stamp(image, line.glyphs, laid.fill, rows);
  }
}

}  // namespace

std::vector<std::string> wrap_chars(std::string_view text, uint32_t n) {
  n = std::max<uint32_t>(n, 1);
  std::u32string chars;
  for (char32_t c : text::to_u32(text)) {
    if (!is_control(c)) chars.push_back(c);
  }
  std::vector<std::string> lines;
  size_t at = 0;
  while (chars.size() - at > n) {
    lines.push_back(text::to_utf8(std::u32string_view(chars).substr(at, n)));
    at += n;
  }
  if (at < chars.size()) {
    const size_t rest = chars.size() - at;
    std::string last((n - rest) / 2, ' ');
    last += text::to_utf8(std::u32string_view(chars).substr(at));
    lines.push_back(std::move(last));
  }
  return lines;
}

TextBlockSize measure_lines(const Font& font, const std::vector<std::string>& lines, float size) {
  const float scale = scale_per_line_height(font, size);
  float widest = 0;
  for (const std::string& line : lines)
    widest = std::max(widest, for_each_glyph(font, line, scale, [](GlyphId, float) {}));
  return {widest, size * static_cast<float>(std::max<size_t>(lines.size(), 1))};
}

void blend_coverage(uint8_t* pixel, ColorWord color, float coverage) {
  // Overlapping contours may add up past full coverage; the colour never goes beyond itself.
  const float c = std::min(1.0f, std::fabs(coverage));
  const float keep = 1.0f - c;
  for (int k = 0; k < 3; ++k) {
    const float channel = static_cast<float>((color >> (8 * k)) & 0xFF);
    pixel[k] = saturate::trunc<uint8_t>(static_cast<float>(pixel[k]) * keep + channel * c);
  }
  pixel[3] = saturate::trunc<uint8_t>(static_cast<float>(pixel[3]) * keep + 255.0f * c);
}

void draw_text_on_image(RgbaImage& image, ColorWord color, int32_t x, int32_t y, float size, const Font& font,
                        std::string_view line) {
  const float scale = scale_per_line_height(font, size);
  if (!drawable(scale) || image.empty()) return;
  stamp(image, rasterize_line(font, line, scale, x, y, PixelBox{0, 0, image.width, image.height}), color, kEveryRow);
}

TextFrame frame_lines(const TextStyle& style, const std::vector<std::string>& lines) {
  TextFrame f;
  if (!style.font) return f;
  const Font& font = *style.font;
  f.scale = scale_per_line_height(font, style.size);
  f.pitch = saturate::trunc<int32_t>(style.size);
  f.block = measure_lines(font, lines, style.size);
  f.span_width = saturate::trunc<uint32_t>(f.block.width);
  f.span_height = saturate::trunc<uint32_t>(f.block.height);
  if (style.slant == Slant::Italic) {
    f.scratch_width = uint64_t{saturate::trunc<uint32_t>(std::ceil(0.25f * f.block.height))} + f.span_width + 1;
    f.scratch_height = f.span_height + 2;
    f.shear = saturate::trunc<uint32_t>(static_cast<float>(f.scratch_height) * 0.25f);
    f.span_width = f.scratch_width + f.shear + 1;
    f.span_height = f.scratch_height;
  }
  return f;
}

LaidText lay_lines(const TextStyle& style, const std::vector<std::string>& lines, int32_t x, int32_t y, uint32_t width,
                   uint32_t height) {
  LaidText laid;
  laid.frame = frame_lines(style, lines);
  laid.fill = style.fill;
  laid.outline = style.outline;
  if (!style.font) return laid;
  if (style.slant == Slant::Upright) {
    laid.lines = lay_upright(style, laid.frame, lines, x, y, width, height);
    laid.rows = upright_rows(laid.lines, height);
    return laid;
  }
  // Only the part that lands on the picture is drawn and sheared: the scratch never grows
  // beyond the picture, however large the text.
  const uint32_t ux = static_cast<uint32_t>(std::max(x, 0)), uy = static_cast<uint32_t>(std::max(y, 0));
  if (ux >= width || uy >= height) return laid;
  const TextFrame& f = laid.frame;
  const uint64_t sheared_width = std::min<uint64_t>(f.scratch_width + f.shear + 1, width - ux);
  const uint32_t scratch_w = static_cast<uint32_t>(std::min(f.scratch_width, sheared_width));
  const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(f.scratch_height, height - uy));
  LaidText upright = laid;
  upright.lines = lay_upright(style, f, lines, 0, 0, scratch_w, rows);
  RgbaImage scratch = make_picture(scratch_w, rows);
  paint_upright(scratch, upright, kEveryRow);

  laid.layer = make_picture(static_cast<uint32_t>(sheared_width), rows);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint64_t shift = f.shear + 1 - r / 4;
    if (shift >= sheared_width) continue;
    const uint64_t count = std::min<uint64_t>(scratch_w, sheared_width - shift);
    std::copy_n(scratch.row(r), count * 4, laid.layer.row(r) + shift * 4);
  }
  laid.layer_x = ux, laid.layer_y = uy;
  const RowSpan in_scratch = upright_rows(upright.lines, rows);
  if (in_scratch.top < in_scratch.bottom) laid.rows = {in_scratch.top + uy, in_scratch.bottom + uy};
  return laid;
}

void paint(RgbaImage& picture, const LaidText& laid, RowSpan rows) {
  if (picture.empty()) return;
  rows = {std::max(rows.top, laid.rows.top), std::min(rows.bottom, laid.rows.bottom)};
  if (rows.top >= rows.bottom) return;
  if (laid.layer.empty()) return paint_upright(picture, laid, rows);
  composite_over_rows(picture, laid.layer, laid.layer_x, laid.layer_y, rows.top, rows.bottom);
}

void paint(RgbaImage& picture, const LaidText& laid) { paint(picture, laid, kEveryRow); }

void draw_lines(RgbaImage& image, const TextStyle& style, const std::vector<std::string>& lines, int32_t x, int32_t y) {
  paint(image, lay_lines(style, lines, x, y, image.width, image.height));
}
