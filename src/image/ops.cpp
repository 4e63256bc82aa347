// Geometric and per-pixel operations. The pixel size is a template parameter, so the row
// loops move whole pixels; quarter turns and the free rotation work in cache-sized tiles or
// bands, emboss in integer SIMD.
#include "image/ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "image/convert.h"
#include "image/cpu.h"
#ifdef QUARMEL_AVX2
#include <immintrin.h>
#endif
#include "util/saturate.h"
#include "util/text.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUARMEL_OPS_SSE2 1
#endif

namespace {

template <int N>
struct Px {
  uint8_t b[N];
};

// A quarter turn or transpose moves in(x, y) to row rx(x), column cy(y) of the result, where
// rx reverses x when `rev_x` and cy reverses y when `rev_y`. Square blocks are transposed
// whole (in SSE2 registers for 1-, 2- and 4-byte pixels), tile by tile so that the rows a tile
// writes stay in cache; the ragged right and bottom edges go pixel by pixel.
template <int N>
constexpr uint32_t block_side() {
#ifdef QUARMEL_OPS_SSE2
  if constexpr (N == 1 || N == 2 || N == 4) return 16 / N;
#endif
  return 8;
}

// dst[i][j] = src[j][i] for a block of block_side<N>() pixels a side.
template <int N>
inline void transpose_block(const uint8_t* const* src, uint8_t* const* dst) {
  constexpr uint32_t B = block_side<N>();
#ifdef QUARMEL_OPS_SSE2
  if constexpr (B * N == 16) {
    // Interleaving register i with register i + B/2, log2(B) times, rotates the bits of
    // (row, column) by one each time: after all of them rows and columns have swapped.
    auto lo = [](__m128i a, __m128i b) {
      if constexpr (N == 1) return _mm_unpacklo_epi8(a, b);
      else if constexpr (N == 2) return _mm_unpacklo_epi16(a, b);
      else return _mm_unpacklo_epi32(a, b);
    };
    auto hi = [](__m128i a, __m128i b) {
      if constexpr (N == 1) return _mm_unpackhi_epi8(a, b);
      else if constexpr (N == 2) return _mm_unpackhi_epi16(a, b);
      else return _mm_unpackhi_epi32(a, b);
    };
    __m128i a[B], t[B];
    for (uint32_t i = 0; i < B; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i]));
    for (uint32_t round = 1; round < B; round *= 2) {
      for (uint32_t i = 0; i < B / 2; ++i) t[2 * i] = lo(a[i], a[i + B / 2]), t[2 * i + 1] = hi(a[i], a[i + B / 2]);
      for (uint32_t i = 0; i < B; ++i) a[i] = t[i];
    }
    for (uint32_t i = 0; i < B; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[i]), a[i]);
    return;
  }
#endif
  for (uint32_t i = 0; i < B; ++i) {
    for (uint32_t j = 0; j < B; ++j) std::memcpy(dst[i] + j * N, src[j] + i * N, N);
  }
}

template <int N>
void turn_pixels(const Picture& in, Picture& out, bool rev_x, bool rev_y) {
  constexpr uint32_t B = block_side<N>(), T = 64;
  const uint32_t w = in.width, h = in.height, bw = w / B * B, bh = h / B * B;
  const size_t in_stride = in.stride(), out_stride = out.stride();
  const uint8_t* ib = in.data.data();
  uint8_t* ob = out.data.data();
  auto out_row = [&](uint32_t x) { return ob + (rev_x ? w - 1 - x : x) * out_stride; };
  auto out_col = [&](uint32_t y) { return static_cast<size_t>(rev_y ? h - 1 - y : y) * N; };
  for (uint32_t ty = 0; ty < bh; ty += T) {
    for (uint32_t tx = 0; tx < bw; tx += T) {
      for (uint32_t y0 = ty; y0 < std::min(ty + T, bh); y0 += B) {
        // Source rows in the order their pixels take along a result row.
        const uint8_t* src[B];
        for (uint32_t j = 0; j < B; ++j) src[j] = ib + (rev_y ? y0 + B - 1 - j : y0 + j) * in_stride;
        const size_t col = out_col(rev_y ? y0 + B - 1 : y0);
        for (uint32_t x0 = tx; x0 < std::min(tx + T, bw); x0 += B) {
          const uint8_t* s[B];
          uint8_t* d[B];
          for (uint32_t i = 0; i < B; ++i) s[i] = src[i] + static_cast<size_t>(x0) * N, d[i] = out_row(x0 + i) + col;
          transpose_block<N>(s, d);
        }
      }
    }
  }
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = ib + y * in_stride;
    for (uint32_t x = y < bh ? bw : 0; x < w; ++x)
      std::memcpy(out_row(x) + out_col(y), row + static_cast<size_t>(x) * N, N);
  }
}

void turn_into(const Picture& in, bool rev_x, bool rev_y, Picture& out) {
  size_picture(out, in.height, in.width, in.type);
  switch (bytes_per_pixel(in.type)) {
    case 1: turn_pixels<1>(in, out, rev_x, rev_y); break;
    case 2: turn_pixels<2>(in, out, rev_x, rev_y); break;
    case 3: turn_pixels<3>(in, out, rev_x, rev_y); break;
    case 4: turn_pixels<4>(in, out, rev_x, rev_y); break;
    case 6: turn_pixels<6>(in, out, rev_x, rev_y); break;
    default: turn_pixels<8>(in, out, rev_x, rev_y); break;
  }
}

template <class Into>
Picture made_by(const Picture& in, Into into) {
  Picture out;
  into(in, out);
  return out;
}

template <int N>
void reverse_rows(Picture& p) {
  for (uint32_t y = 0; y < p.height; ++y) {
    auto* r = reinterpret_cast<Px<N>*>(p.row(y));
    std::reverse(r, r + p.width);
  }
}

template <int N>
void reverse_all(Picture& p) {
  auto* a = reinterpret_cast<Px<N>*>(p.data.data());
  std::reverse(a, a + static_cast<size_t>(p.width) * p.height);
}

}  // namespace

void crop_into(const Picture& picture, uint32_t x, uint32_t y, uint32_t w, uint32_t h, Picture& out) {
  x = std::min(x, picture.width), y = std::min(y, picture.height);
  w = std::min(w, picture.width - x), h = std::min(h, picture.height - y);
  size_picture(out, w, h, picture.type);
  size_t bpp = static_cast<size_t>(bytes_per_pixel(picture.type));
  for (uint32_t r = 0; r < h; ++r) std::memcpy(out.row(r), picture.row(y + r) + x * bpp, w * bpp);
}

Picture crop(const Picture& picture, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  Picture out;
  crop_into(picture, x, y, w, h, out);
  return out;
}

// Clockwise, (x, y) goes to column h - 1 - y of row x; anticlockwise, to column y of row
// w - 1 - x.
void rotate90_into(const Picture& p, Picture& out) { turn_into(p, false, true, out); }
void rotate270_into(const Picture& p, Picture& out) { turn_into(p, true, false, out); }
void transpose_into(const Picture& p, Picture& out) { turn_into(p, false, false, out); }

Picture rotate90(const Picture& p) { return made_by(p, rotate90_into); }
Picture rotate270(const Picture& p) { return made_by(p, rotate270_into); }
Picture transpose(const Picture& p) { return made_by(p, transpose_into); }

void rotate180_in_place(Picture& p) {
  switch (bytes_per_pixel(p.type)) {
    case 1: reverse_all<1>(p); break;
    case 2: reverse_all<2>(p); break;
    case 3: reverse_all<3>(p); break;
    case 4: reverse_all<4>(p); break;
    case 6: reverse_all<6>(p); break;
    default: reverse_all<8>(p); break;
  }
}

Picture rotate180(const Picture& p) {
  Picture out = p;
  rotate180_in_place(out);
  return out;
}

void mirror_x(Picture& p) {
  switch (bytes_per_pixel(p.type)) {
    case 1: reverse_rows<1>(p); break;
    case 2: reverse_rows<2>(p); break;
    case 3: reverse_rows<3>(p); break;
    case 4: reverse_rows<4>(p); break;
    case 6: reverse_rows<6>(p); break;
    default: reverse_rows<8>(p); break;
  }
}

void mirror_y(Picture& p) {
  std::vector<uint8_t> tmp(p.stride());
  for (uint32_t y = 0; y < p.height / 2; ++y) {
    uint8_t* a = p.row(y);
    uint8_t* b = p.row(p.height - 1 - y);
    std::memcpy(tmp.data(), a, tmp.size());
    std::memcpy(a, b, tmp.size());
    std::memcpy(b, tmp.data(), tmp.size());
  }
}

void apply_exif_orientation(Picture& p, uint32_t orientation, Picture& spare) {
  auto turn = [&](void (*into)(const Picture&, Picture&)) {
    into(p, spare);
    std::swap(p, spare);
  };
  switch (orientation) {
    case 2: mirror_x(p); break;
    case 3: rotate180_in_place(p); break;
    case 4: mirror_y(p); break;
    case 5: turn(transpose_into); break;  // 90 clockwise, then left-right mirror
    case 6: turn(rotate90_into); break;
    case 7: turn(rotate270_into), mirror_x(p); break;
    case 8: turn(rotate270_into); break;
    default: break;
  }
}

void apply_exif_orientation(Picture& p, uint32_t orientation) {
  Picture spare;
  apply_exif_orientation(p, orientation, spare);
}

namespace {

// round(v), halves away from zero, for -0.5 < v < 2^31: the truncation, plus one when the
// part it drops (exact in double) is at least a half.
inline uint32_t round_in_range(double v) {
  const int32_t t = static_cast<int32_t>(v);
  return static_cast<uint32_t>(t + (v - static_cast<double>(t) >= 0.5 ? 1 : 0));
}

// One source pixel of `C` 8-bit channels written as RGBA, as convert_row makes it.
template <int C>
inline void put_rgba(const uint8_t* s, uint8_t* d) {
  uint8_t px[4];
  if constexpr (C == 4) {
    std::memcpy(px, s, 4);
  } else if constexpr (C == 3) {
    px[0] = s[0], px[1] = s[1], px[2] = s[2], px[3] = 255;
  } else {
    px[0] = px[1] = px[2] = s[0];
    px[3] = C == 2 ? s[1] : 255;
  }
  std::memcpy(d, px, 4);
}

// Where a + b * t lies strictly between lo and hi, for real t: an open interval, perhaps empty
// or unbounded.
std::pair<double, double> between(double a, double b, double lo, double hi) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (b > 0) return {(lo - a) / b, (hi - a) / b};
  if (b < 0) return {(hi - a) / b, (lo - a) / b};
  return lo < a && a < hi ? std::pair{-inf, inf} : std::pair{inf, -inf};
}

#ifdef QUARMEL_AVX2
// What the coordinate formula needs for one canvas row.
struct RotateRow {
  double c, s, half_w, sdy, cdy, hw, hh;
  size_t stride;
  int channels;
};

// round_in_range of four values.
__attribute__((target("avx2"))) inline __m256d round_in_range_avx2(__m256d v) {
  const __m256d t = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d at_least_half = _mm256_cmp_pd(_mm256_sub_pd(v, t), _mm256_set1_pd(0.5), _CMP_GE_OQ);
  return _mm256_add_pd(t, _mm256_and_pd(at_least_half, _mm256_set1_pd(1.0)));
}

// Source offsets of canvas pixels [x, end) of one row, four at a time: the formula's operations
// in the same order and precision as the scalar loop (no fused multiply-add), the rounding by
// truncation plus one where the exact remainder is at least a half, so every offset is the one
// round_in_range gives. Returns where it stopped (fewer than four pixels left).
__attribute__((target("avx2"))) uint32_t rotate_offsets_avx2(const RotateRow& r, uint32_t x, uint32_t end,
                                                             size_t* offsets) {
  const __m256d c = _mm256_set1_pd(r.c), s = _mm256_set1_pd(r.s), half_w = _mm256_set1_pd(r.half_w);
  const __m256d sdy = _mm256_set1_pd(r.sdy), cdy = _mm256_set1_pd(r.cdy), hw = _mm256_set1_pd(r.hw),
                hh = _mm256_set1_pd(r.hh);
  const __m256d four = _mm256_set1_pd(4.0);
  __m256d xs = _mm256_set_pd(x + 3.0, x + 2.0, x + 1.0, x);
  alignas(16) int32_t ix[4], iy[4];
  size_t* out = offsets;
  for (; x + 4 <= end; x += 4, xs = _mm256_add_pd(xs, four)) {
    const __m256d dx = _mm256_sub_pd(xs, half_w);
    const __m256d vx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c, dx), sdy), hw);
    const __m256d vy = _mm256_add_pd(_mm256_sub_pd(cdy, _mm256_mul_pd(s, dx)), hh);
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm256_cvttpd_epi32(round_in_range_avx2(vx)));
    _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm256_cvttpd_epi32(round_in_range_avx2(vy)));
    for (int k = 0; k < 4; ++k)
      *out++ = static_cast<uint32_t>(iy[k]) * r.stride + static_cast<size_t>(static_cast<uint32_t>(ix[k])) * r.channels;
  }
  return x;
}
#endif

// The canvas of rotate_free. The coordinate arithmetic is the documented formula, term by
// term; a source coordinate v falls inside [0, n) after rounding exactly when -0.5 < v < n - 0.5.
// Both coordinates are monotonic along a row, so the pixels with a source form one run per row:
// found from the exact line crossings and settled by the formula itself at its two ends. The
// run is then copied column band by column band, so that the source rows a band crosses stay
// in cache, and the rest of the row is white.
template <int C>
void rotate_onto(const Picture& src, double c, double s, uint32_t cw, uint32_t ch, uint32_t y0, RgbaImage& band) {
  const uint32_t y1 = y0 + band.height;
  const double w = src.width, h = src.height;
  const double half_w = cw / 2.0, half_h = ch / 2.0;
  const double hw = w / 2, hh = h / 2, x_end = w - 0.5, y_end = h - 0.5;
  const uint8_t* base = src.data.data();
  const size_t stride = src.stride();
  std::vector<std::pair<uint32_t, uint32_t>> runs(band.height, {0u, 0u});
  if (std::isfinite(c) && std::isfinite(s)) {
    for (uint32_t y = y0; y < y1; ++y) {
      const double dy = y - half_h;
      const double sdy = s * dy, cdy = c * dy;
      auto inside = [&](uint32_t x) {
        const double dx = x - half_w;
        const double vx = c * dx + sdy + hw;
        const double vy = cdy - s * dx + hh;
        return vx > -0.5 && vx < x_end && vy > -0.5 && vy < y_end;
      };
      // In dx: -0.5 < sdy + hw + c * dx < x_end and -0.5 < cdy + hh - s * dx < y_end.
      auto [lx, hx] = between(sdy + hw, c, -0.5, x_end);
      auto [ly, hy] = between(cdy + hh, -s, -0.5, y_end);
      const double lo = std::clamp(std::max(lx, ly) + half_w, -1.0, double(cw)),
                   hi = std::clamp(std::min(hx, hy) + half_w, -1.0, double(cw));
      if (!(lo < hi)) continue;
      uint32_t first = static_cast<uint32_t>(std::clamp(std::floor(lo), 0.0, double(cw - 1)));
      while (first > 0 && inside(first - 1)) --first;
      const uint32_t limit =
          std::min<uint32_t>(cw, static_cast<uint32_t>(std::clamp(std::ceil(hi), 0.0, double(cw))) + 2);
      while (first < limit && !inside(first)) ++first;
      if (first == limit) continue;
      uint32_t end = std::max(first + 1, static_cast<uint32_t>(std::clamp(std::ceil(hi), 0.0, double(cw))));
      while (end < cw && inside(end)) ++end;
      while (end > first + 1 && !inside(end - 1)) --end;
      runs[y - y0] = {first, end};
    }
  }
  constexpr uint32_t kBand = 256;
  for (uint32_t bx = 0; bx < cw; bx += kBand) {
    const uint32_t ex = std::min(cw, bx + kBand);
    for (uint32_t y = y0; y < y1; ++y) {
      const double dy = y - half_h;
      const double sdy = s * dy, cdy = c * dy;
      uint8_t* row = band.row(y - y0);
      const uint32_t a = std::clamp(runs[y - y0].first, bx, ex), b = std::clamp(runs[y - y0].second, a, ex);
      std::memset(row + static_cast<size_t>(bx) * 4, 255, static_cast<size_t>(a - bx) * 4);
      uint32_t x = a;
#ifdef QUARMEL_AVX2
      if (kHasAvx2) {
        const RotateRow r{c, s, half_w, sdy, cdy, hw, hh, stride, C};
        size_t offsets[kBand];
        const uint32_t done = rotate_offsets_avx2(r, a, b, offsets);
        for (uint32_t k = 0; x < done; ++x, ++k) put_rgba<C>(base + offsets[k], row + static_cast<size_t>(x) * 4);
      }
#endif
      for (; x < b; ++x) {
        const double dx = x - half_w;
        const double vx = c * dx + sdy + hw;
        const double vy = cdy - s * dx + hh;
        put_rgba<C>(base + round_in_range(vy) * stride + static_cast<size_t>(round_in_range(vx)) * C,
                    row + static_cast<size_t>(x) * 4);
      }
      std::memset(row + static_cast<size_t>(b) * 4, 255, static_cast<size_t>(ex - b) * 4);
    }
  }
}

}  // namespace

std::pair<uint32_t, uint32_t> rotate_free_canvas(uint32_t width, uint32_t height, double degrees, CanvasFit fit) {
  if (fit == CanvasFit::Keep) return {width, height};
  const double w = width, h = height;
  const double theta = degrees * 0.017453292519943295;
  const double s = std::sin(theta), c = std::cos(theta);
  auto side = [](double v) {
    double r = std::ceil(v);
    return r < 1 ? 1u : r > 4294967295.0 ? 4294967295u : static_cast<uint32_t>(r);
  };
  return {side(std::abs(c) * w + std::abs(s) * h), side(std::abs(s) * w + std::abs(c) * h)};
}

void rotate_free_rows(const Picture& picture, double degrees, CanvasFit fit, uint32_t y0, RgbaImage& band) {
  Picture converted;
  const Picture* srcp = &picture;
  if (bytes_per_sample(picture.type) != 1) {
    convert_picture_into(picture, PixelType::RGBA8, converted);
    srcp = &converted;
  }
  const Picture& src = *srcp;
  const double theta = degrees * 0.017453292519943295;
  const double s = std::sin(theta), c = std::cos(theta);
  const auto [cw, ch] = rotate_free_canvas(src.width, src.height, degrees, fit);
  switch (channels_of(src.type)) {
    case 1: rotate_onto<1>(src, c, s, cw, ch, y0, band); break;
    case 2: rotate_onto<2>(src, c, s, cw, ch, y0, band); break;
    case 3: rotate_onto<3>(src, c, s, cw, ch, y0, band); break;
    default: rotate_onto<4>(src, c, s, cw, ch, y0, band); break;
  }
}

void rotate_free_into(const Picture& picture, double degrees, CanvasFit fit, RgbaImage& out) {
  const auto [cw, ch] = rotate_free_canvas(picture.width, picture.height, degrees, fit);
  size_picture(out, cw, ch, PixelType::RGBA8);
  rotate_free_rows(picture, degrees, fit, 0, out);
}

RgbaImage rotate_free(const Picture& picture, double degrees, CanvasFit fit) {
  RgbaImage out;
  rotate_free_into(picture, degrees, fit, out);
  return out;
}

Picture grayscale(const Picture& picture) { return convert_picture(picture, PixelType::L8); }

void invert(Picture& p) {
  const int ch = channels_of(p.type);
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
  const size_t len = static_cast<size_t>(width) * 3;
  auto one = [&](size_t i, size_t left, size_t right) {
    const int v = -2 * r0[left] - r0[i] - r1[left] + r1[i] + r1[right] + r2[i] + 2 * r2[right];
    dst[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  };
  auto edge_pixel = [&](size_t x) {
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
  for (; i + 3 + 16 <= len; i += 16) {
    const __m128i a = load(r0 + i - 3), b = load(r0 + i), d = load(r1 + i - 3), e = load(r1 + i);
    const __m128i f = load(r1 + i + 3), g = load(r2 + i), k = load(r2 + i + 3);
    const __m128i lo = half(a, b, d, e, f, g, k, false), hi = half(a, b, d, e, f, g, k, true);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
#endif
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
    uint8_t* slot = ring.data() + (y % 3) * stride;
    if (ring_row[y % 3] != y) {
      convert_row(picture.row(y), picture.type, slot, PixelType::RGB8, w);
      ring_row[y % 3] = y;
    }
    return slot;
  };
  for (uint32_t y = y0; y < y0 + band.height; ++y) {
    const uint8_t* r0 = rgb_row(y == 0 ? 0 : y - 1);
    const uint8_t* r1 = rgb_row(y);
    const uint8_t* r2 = rgb_row(y + 1 < h ? y + 1 : y);
    emboss_row(r0, r1, r2, band.row(y - y0), w);
  }
}

void apply_emboss_into(const Picture& picture, Picture& out) {
  size_picture(out, picture.width, picture.height, PixelType::RGB8);
  apply_emboss_rows(picture, 0, out);
}

Picture apply_emboss(const Picture& picture) { return made_by(picture, apply_emboss_into); }

void composite_over(RgbaImage& canvas, const RgbaImage& top, int64_t x, int64_t y) {
  composite_over_rows(canvas, top, x, y, 0, canvas.height);
}

void composite_over_rows(RgbaImage& canvas, const RgbaImage& top, int64_t x, int64_t y, int64_t row_top,
                         int64_t row_bottom) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>({y, row_top, 0});
  const int64_t x1 = std::min<int64_t>(x + top.width, canvas.width);
  const int64_t y1 = std::min<int64_t>({y + top.height, row_bottom, int64_t{canvas.height}});
  for (int64_t cy = y0; cy < y1; ++cy) {
    uint8_t* b = canvas.row(static_cast<uint32_t>(cy)) + x0 * 4;
    const uint8_t* f = top.row(static_cast<uint32_t>(cy - y)) + (x0 - x) * 4;
    for (int64_t cx = x0; cx < x1; ++cx, b += 4, f += 4) {
      const uint8_t fa = f[3];
      if (fa == 0) continue;
      if (fa == 255) {
        std::memcpy(b, f, 4);
        continue;
      }
      // The share of the canvas that shows through is computed once, so an opaque canvas
      // stays exactly opaque (sa + (1 - sa) is 1 in single precision).
      const float sa = fa / 255.0f, da = b[3] / 255.0f;
      const float under = da * (1.0f - sa);
      const float out_a = sa + under;
      for (int k = 0; k < 3; ++k) {
        const float cs = f[k] / 255.0f, cd = b[k] / 255.0f;
        b[k] = saturate::trunc<uint8_t>((cs * sa + cd * under) / out_a * 255.0f);
      }
      b[3] = saturate::trunc<uint8_t>(out_a * 255.0f);
    }
  }
}

void overlay_with_transparency(RgbaImage& canvas, const Picture& picture, int64_t x, int64_t y, uint32_t transparency,
                               Fade fade) {
  if (canvas.type != PixelType::RGBA8) canvas = convert_picture(canvas, PixelType::RGBA8);
  overlay_with_transparency_rows(canvas, picture, x, y, transparency, fade, 0, canvas.height);
}

void overlay_with_transparency_rows(RgbaImage& canvas, const Picture& picture, int64_t x, int64_t y,
                                    uint32_t transparency, Fade fade, int64_t row_top, int64_t row_bottom) {
  if (picture.type == PixelType::RGBA8 && transparency == 0)
    return composite_over_rows(canvas, picture, x, y, row_top, row_bottom);
  // The picture's rows that fall on those canvas rows, converted a band of rows at a time, so
  // that a large picture needs no RGBA copy of its own.
  const int64_t first = std::clamp<int64_t>(std::max<int64_t>(row_top, 0) - y, 0, picture.height);
  const int64_t end = std::clamp<int64_t>(std::min<int64_t>(row_bottom, canvas.height) - y, 0, picture.height);
  const uint32_t t = std::min<uint32_t>(transparency, 100);
  const auto faded = [fade, t](uint32_t a) {
    return static_cast<uint8_t>(fade == Fade::ToInvisible ? (a * (100 - t) + 50) / 100 : a * (255 - t) / 255);
  };
  const int64_t band_rows =
      static_cast<int64_t>(std::max<size_t>(1, (size_t{1} << 20) / (size_t{picture.width} * 4 + 1)));
  RgbaImage band;
  for (int64_t top = first; top < end; top += band_rows) {
    const uint32_t rows = static_cast<uint32_t>(std::min(band_rows, end - top));
    band.width = picture.width, band.height = rows, band.type = PixelType::RGBA8;
    band.data.resize(band.stride() * rows);
    for (uint32_t r = 0; r < rows; ++r)
      convert_row(picture.row(static_cast<uint32_t>(top) + r), picture.type, band.row(r), PixelType::RGBA8,
                  picture.width);
    if (transparency != 0) {
      for (size_t i = 3; i < band.data.size(); i += 4) band.data[i] = faded(band.data[i]);
    }
    composite_over(canvas, band, x, y + top);
  }
}

std::pair<int32_t, int32_t> keypad_position(std::string_view code, uint32_t canvas_w, uint32_t canvas_h,
                                            uint32_t item_w, uint32_t item_h) {
  const auto side = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); };
  const int32_t cw = side(canvas_w), ch = side(canvas_h), w = side(item_w), h = side(item_h);
  // 32-bit arithmetic that wraps rather than overflows; halves truncate towards zero.
  auto sub = [](int32_t a, int32_t b) { return static_cast<int32_t>(int64_t{a} - b); };
  const int32_t left = 1, centre_x = sub(cw / 2, w / 2), right = sub(cw, w);
  const int32_t top = 1, centre_y = sub(ch / 2, h / 2), bottom = sub(ch, h);
  std::string trimmed = text::trim(code);
  const char c = trimmed.size() == 1 ? trimmed[0] : '5';
  switch (c) {
    case '1': return {left, bottom};
    case '2': return {centre_x, bottom};
    case '3': return {right, bottom};
    case '4': return {left, centre_y};
    case '6': return {right, centre_y};
    case '7': return {left, top};
    case '8': return {centre_x, top};
    case '9': return {right, top};
    default: return {centre_x, centre_y};
  }
}

void lay_at_keypad(RgbaImage& canvas, const Picture& picture, std::string_view code, uint32_t transparency, Fade fade) {
  auto [x, y] = keypad_position(code, canvas.width, canvas.height, picture.width, picture.height);
  overlay_with_transparency(canvas, picture, std::max(x, 0), std::max(y, 0), transparency, fade);
}
