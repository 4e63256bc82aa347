// The free rotation: one run of source pixels per canvas row, copied in column bands, its
// source offsets four at a time where the processor has AVX2.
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
