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

// Blends the line's glyphs into the picture shifted by (dx, dy); pixels outside are skipped.
void stamp(RgbaImage& image, const std::vector<GlyphMask>& masks, int64_t dx, int64_t dy, ColorWord color) {
  const int64_t w = image.width, h = image.height;
  for (const GlyphMask& m : masks) {
    const int64_t left = m.left + dx, top = m.top + dy;
    const int64_t x0 = std::max<int64_t>(0, -left), x1 = std::min<int64_t>(m.width, w - left);
    const int64_t y0 = std::max<int64_t>(0, -top), y1 = std::min<int64_t>(m.height, h - top);
    for (int64_t j = y0; j < y1; ++j) {
      uint8_t* row = image.row(static_cast<uint32_t>(top + j));
      for (int64_t i = x0; i < x1; ++i) {
        const uint8_t v = m.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
        if (v == 0) continue;  // no coverage leaves the pixel exactly as it is
        blend_coverage(row + (left + i) * 4, color, coverage_of(v));
      }
    }
  }
}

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

// The stamps that reach picture pixel (x, y), blended into it in stamp order.
void replay_stamps(uint8_t* pixel, int64_t x, int64_t y, const std::vector<const GlyphMask*>& near, int64_t w,
                   ColorWord color) {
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
        if (v != 0) blend_coverage(pixel, color, coverage_of(v));
      }
    }
  }
}

// The line's outline of width w > 0 in the colour, as the stamps of the square would draw it.
void draw_outline(RgbaImage& image, const std::vector<GlyphMask>& masks, int64_t w, ColorWord color) {
  // The glyphs' effects, in line order where their boxes meet.
  PixelBox glyphs{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                  std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};
  for (const GlyphMask& m : masks) {
    glyphs = {std::min(glyphs.left, m.left), std::min(glyphs.top, m.top),
              std::max<int64_t>(glyphs.right, m.left + m.width), std::max<int64_t>(glyphs.bottom, m.top + m.height)};
  }
  // Pixels the outline may reach: the glyphs' box grown by w, cut to the picture.
  const PixelBox reach{std::max<int64_t>(glyphs.left - w, 0), std::max<int64_t>(glyphs.top - w, 0),
                       std::min<int64_t>(glyphs.right + w, image.width),
                       std::min<int64_t>(glyphs.bottom + w, image.height)};
  if (reach.left >= reach.right || reach.top >= reach.bottom) return;

  thread_local EffectPlane line, column, column_but_centre, square;
  const std::array<uint8_t, 256> effect = stamp_effects(color);
  line.reset(glyphs);
  for (const GlyphMask& m : masks) {
    for (uint32_t gy = 0; gy < m.height; ++gy) {
      uint8_t* out = line.row(m.top + gy) + (m.left - glyphs.left);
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
      const uint8_t* in = line.row(y - j);
      chain_row(all, in, line.width);
      if (j != 0) chain_row(but_centre, in, line.width);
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

  const uint8_t channel[4] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                              static_cast<uint8_t>(color >> 16), 255};
  std::vector<const GlyphMask*> near_row, near;
  for (int64_t y = reach.top; y < reach.bottom; ++y) {
    const uint8_t* effects = square.row(y);
    uint8_t* row = image.row(static_cast<uint32_t>(y)) + reach.left * 4;
    near_row.clear();
    for (const GlyphMask& m : masks) {
      if (y >= m.top - w && y < m.top + int64_t{m.height} + w) near_row.push_back(&m);
    }
    for (size_t k = 0; k < square.width; ++k) {
      const uint8_t e = effects[k];
      if (e == 0) continue;
      uint8_t* p = row + k * 4;
      if (e & kFull) {
        for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(channel[c] - ((e >> c) & 1));
        continue;
      }
      const int64_t x = reach.left + static_cast<int64_t>(k);
      near.clear();
      for (const GlyphMask* m : near_row) {
        if (x >= m->left - w && x < m->left + int64_t{m->width} + w) near.push_back(m);
      }
      replay_stamps(p, x, y, near, w, color);
    }
  }
}

// Upright lines: each line's outline, then its fill.
void draw_upright(RgbaImage& image, const TextStyle& style, const std::vector<std::string>& lines, int32_t x,
                  int32_t y) {
  const Font& font = *style.font;
  const float scale = scale_per_line_height(font, style.size);
  if (!drawable(scale) || image.empty()) return;
  const int64_t pitch = saturate::trunc<int32_t>(style.size);
  const int64_t w = std::max(style.outline_width, 0);
  const PixelBox clip{-w, -w, int64_t{image.width} + w, int64_t{image.height} + w};
  for (size_t k = 0; k < lines.size(); ++k) {
    const int64_t top = int64_t{y} + static_cast<int64_t>(k) * pitch;
    const auto masks = rasterize_line(font, lines[k], scale, x, top, clip);
    if (w > 0 && !masks.empty()) draw_outline(image, masks, w, style.outline);
    stamp(image, masks, 0, 0, style.fill);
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

RowSpan drawn_rows(const TextStyle& style, const std::vector<std::string>& lines, int32_t y) {
  if (!style.font) return {};
  if (style.slant == Slant::Italic) return {std::max(y, 0), std::numeric_limits<int64_t>::max()};
  const Font& font = *style.font;
  const float scale = scale_per_line_height(font, style.size);
  if (!drawable(scale)) return {};
  // As draw_upright places the lines and the glyphs' boxes are rasterised.
  const int64_t pitch = saturate::trunc<int32_t>(style.size);
  const double baseline = static_cast<double>(static_cast<float>(font.ascent()) * scale);
  int64_t top = std::numeric_limits<int64_t>::max(), bottom = std::numeric_limits<int64_t>::min();
  for (size_t k = 0; k < lines.size(); ++k) {
    const double origin_y = static_cast<double>(int64_t{y} + static_cast<int64_t>(k) * pitch) + baseline;
    for_each_glyph(font, lines[k], scale, [&](GlyphId glyph, float) {
      const auto box = font.glyph_bounds(glyph);
      if (!box) return;
      top = std::min(top, static_cast<int64_t>(std::floor(origin_y - box->y_max * static_cast<double>(scale))) - 1);
      bottom =
          std::max(bottom, static_cast<int64_t>(std::ceil(origin_y - box->y_min * static_cast<double>(scale))) + 1);
    });
  }
  if (top > bottom) return {};
  const int64_t w = std::max(style.outline_width, 0);
  return {top - w, bottom + w};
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
  stamp(image, rasterize_line(font, line, scale, x, y, PixelBox{0, 0, image.width, image.height}), 0, 0, color);
}

void draw_lines(RgbaImage& image, const TextStyle& style, const std::vector<std::string>& lines, int32_t x, int32_t y) {
  if (!style.font) return;
  if (style.slant == Slant::Upright) return draw_upright(image, style, lines, x, y);
  const uint32_t ux = static_cast<uint32_t>(std::max(x, 0)), uy = static_cast<uint32_t>(std::max(y, 0));
  const TextBlockSize block = measure_lines(*style.font, lines, style.size);
  const uint64_t u =
      uint64_t{saturate::trunc<uint32_t>(std::ceil(0.25f * block.height))} + saturate::trunc<uint32_t>(block.width) + 1;
  const uint64_t v = uint64_t{saturate::trunc<uint32_t>(block.height)} + 2;
  const uint64_t shear = saturate::trunc<uint32_t>(static_cast<float>(v) * 0.25f);
  // Only the part that lands on the picture is drawn and sheared: the scratch never grows
  // beyond the picture, however large the text.
  if (ux >= image.width || uy >= image.height) return;
  const uint64_t sheared_width = std::min<uint64_t>(u + shear + 1, image.width - ux);
  const uint32_t scratch_w = static_cast<uint32_t>(std::min(u, sheared_width));
  const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(v, image.height - uy));
  RgbaImage scratch = make_picture(scratch_w, rows);
  draw_upright(scratch, style, lines, 0, 0);

  RgbaImage sheared = make_picture(static_cast<uint32_t>(sheared_width), rows);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint64_t shift = shear + 1 - r / 4;
    if (shift >= sheared_width) continue;
    const uint64_t count = std::min<uint64_t>(scratch_w, sheared_width - shift);
    std::copy_n(scratch.row(r), count * 4, sheared.row(r) + shift * 4);
  }
  composite_over(image, sheared, ux, uy);
}
