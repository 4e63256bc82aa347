// Per-pixel filters: grey-scale, invert, and emboss in integer SIMD.
#include "image/ops.h"

#include <algorithm>
#include <vector>

#include "image/convert.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUARMEL_OPS_SSE2 1
#endif

// The result is always 8-bit grey, whatever the source's depth, by convert_picture's luma.
Picture grayscale(const Picture& picture) { return convert_picture(picture, PixelType::L8); }

void invert(Picture& p) {
  const int ch = channels_of(p.type);
  // Alpha is left out, so transparency survives; each colour sample is flipped about full scale.
  const int colours = has_alpha(p.type) ? ch - 1 : ch;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  if (bytes_per_sample(p.type) == 1) {
    uint8_t* d = p.data.data();
    for (size_t i = 0; i < n; ++i, d += ch) {
      for (int k = 0; k < colours; ++k) d[k] = static_cast<uint8_t>(255 - d[k]);
    }
  } else {
    auto* d = reinterpret_cast<uint16_t*>(p.data.data());
    for (size_t i = 0; i < n; ++i, d += ch) {
      for (int k = 0; k < colours; ++k) d[k] = static_cast<uint16_t>(65535 - d[k]);
    }
  }
}

namespace {

// One output row of the emboss kernel over 8-bit RGB rows above, at and below, edges clamped.
// The sum of integer taps is what the kernel gives; pack-with-saturation is the clamp.
void emboss_row(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint8_t* dst, uint32_t width) {
  // Taps: the row above has -2 at left and -1 at centre; the own row has -1 left, +1 centre and +1
  // right; the row below has +1 centre and +2 right. They sum to 1, so a flat area of 100 stays
  // 100. Neighbours are three bytes away, one RGB pixel.
  const size_t len = static_cast<size_t>(width) * 3;
  auto one = [&](size_t i, size_t left, size_t right) {
    const int v = -2 * r0[left] - r0[i] - r1[left] + r1[i] + r1[right] + r2[i] + 2 * r2[right];
    dst[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  };
  auto edge_pixel = [&](size_t x) {
    // An edge pixel stands in for its missing neighbour, so the first and last pixels read nothing
    // outside the row.
    const size_t l = x == 0 ? 0 : x - 1, r = x + 1 >= width ? x : x + 1;
    for (size_t c = 0; c < 3; ++c) one(x * 3 + c, l * 3 + c, r * 3 + c);
  };
  edge_pixel(0);
  if (width == 1) return;
  size_t i = 3;
#ifdef QUARMEL_OPS_SSE2
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto half = [&](__m128i a, __m128i b, __m128i d, __m128i e, __m128i f, __m128i g, __m128i k, bool high) {
    auto wide = [&](__m128i v) { return high ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
    const __m128i plus =
        _mm_add_epi16(_mm_add_epi16(wide(e), wide(f)), _mm_add_epi16(wide(g), _mm_slli_epi16(wide(k), 1)));
    const __m128i minus = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(wide(a), 1), wide(b)), wide(d));
    return _mm_sub_epi16(plus, minus);
  };
  // Starts at the second pixel and runs while i + 3 + 16 fits in len, so the right-neighbour loads
  // stay inside the row. Sums range from -1020 to 1275 and fit in int16.
  for (; i + 3 + 16 <= len; i += 16) {
    const __m128i a = load(r0 + i - 3), b = load(r0 + i), d = load(r1 + i - 3), e = load(r1 + i);
    const __m128i f = load(r1 + i + 3), g = load(r2 + i), k = load(r2 + i + 3);
    const __m128i lo = half(a, b, d, e, f, g, k, false), hi = half(a, b, d, e, f, g, k, true);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
#endif
  // Covers the bytes that are left, up to the last pixel, which edge_pixel finishes.
  for (; i < len - 3; ++i) one(i, i - 3, i + 3);
  edge_pixel(width - 1);
}

}  // namespace

void apply_emboss_rows(const Picture& picture, uint32_t y0, Picture& band) {
  const uint32_t w = picture.width, h = picture.height;
  if (picture.empty()) return;
  // Other types are converted to RGB a row at a time into a ring of the three rows in use.
  const bool direct = picture.type == PixelType::RGB8;
  const size_t stride = static_cast<size_t>(w) * 3;
  std::vector<uint8_t> ring(direct ? 0 : 3 * stride);
  int64_t ring_row[3] = {-1, -1, -1};
  auto rgb_row = [&](uint32_t y) -> const uint8_t* {
    if (direct) return picture.row(y);
    // Rows y - 1, y and y + 1 fall in distinct slots mod 3, so all three stay valid at once, and
    // ring_row lets each row be converted only once as the loop moves down.
    uint8_t* slot = ring.data() + (y % 3) * stride;
    if (ring_row[y % 3] != y) {
      convert_row(picture.row(y), picture.type, slot, PixelType::RGB8, w);
      ring_row[y % 3] = y;
    }
    return slot;
  };
  // Neighbours come from the whole picture, not the band, so a band's first and last rows see the
  // rows beyond it; at the picture's edges the edge row repeats.
  for (uint32_t y = y0; y < y0 + band.height; ++y) {
    const uint8_t* r0 = rgb_row(y == 0 ? 0 : y - 1);
    const uint8_t* r1 = rgb_row(y);
    const uint8_t* r2 = rgb_row(y + 1 < h ? y + 1 : y);
    emboss_row(r0, r1, r2, band.row(y - y0), w);
  }
}

void apply_emboss_into(const Picture& picture, Picture& out) {
  // The whole picture is one band.
  size_picture(out, picture.width, picture.height, PixelType::RGB8);
  apply_emboss_rows(picture, 0, out);
}

Picture apply_emboss(const Picture& picture) {
  Picture out;
  apply_emboss_into(picture, out);
  return out;
}
