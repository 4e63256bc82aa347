// The outline of a laid line: its square of stamps chained over planes of one byte per pixel.
#include "png/text_outline.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "png/sse2.h"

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

namespace {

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

}  // namespace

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
