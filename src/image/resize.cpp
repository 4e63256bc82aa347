// The resampler. Weights: for output i the source centre is (i + 0.5) * scale, the filter is
// widened by the scale when shrinking, and each row of weights is normalised to sum 1.
// 8-bit pictures run in 14-bit fixed point: the vertical pass first (one output row at a time,
// as wide sums over whole source rows, SSE2 where available, AVX2 where the processor has it), then the horizontal pass
// over that one row. 16-bit pictures and extreme shrink factors run in floating point.
#include "image/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUARMEL_SSE2 1
#endif
#include "image/cpu.h"
#ifdef QUARMEL_AVX2
#include <immintrin.h>
#endif

namespace {

constexpr int kBits = 14;
constexpr int32_t kOne = 1 << kBits;
constexpr int kMaxFixedTaps = 256;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= 3.14159265358979323846;
  return std::sin(x) / x;
}

double filter_value(ResizeFilter f, double x) {
  x = std::abs(x);
  if (f == ResizeFilter::Triangle) return x < 1.0 ? 1.0 - x : 0.0;
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double filter_support(ResizeFilter f) { return f == ResizeFilter::Triangle ? 1.0 : 3.0; }

// Weights of one axis: for output i, taps [start[i], start[i] + count[i]) with the weights
// in row i of `w` (stride `taps`).
struct Axis {
  std::vector<uint32_t> start, count;
  std::vector<double> w;
  std::vector<int16_t> fixed;  // rows of `fixed_stride` (taps rounded up to 16, zeros after)
  uint32_t taps = 0, fixed_stride = 0;
  // Outputs [run_first, run_end) share the fixed weights of run_first, each starting
  // run_step (1 or 2) samples after the one before: a plain convolution there.
  uint32_t run_first = 0, run_end = 0, run_step = 0;
  // The sizes, window and filter these weights were made for: a batch of equal-sized pictures
  // computes them once per thread.
  uint32_t for_in = 0, for_out = 0, for_first = 0, for_count = 0;
  int for_filter = -1;
  bool has_fixed = false;
};

// Weights of the outputs [first, first + count) of an axis resampled from `in` to `out`.
void compute_axis(uint32_t in, uint32_t out, uint32_t first, uint32_t count, ResizeFilter f, Axis& a) {
  if (a.for_in == in && a.for_out == out && a.for_first == first && a.for_count == count &&
      a.for_filter == static_cast<int>(f)) {
    return;
  }
  a.for_in = in, a.for_out = out, a.for_first = first, a.for_count = count;
  a.for_filter = static_cast<int>(f), a.has_fixed = false;
  const double scale = static_cast<double>(in) / out;
  const double fscale = std::max(scale, 1.0);
  const double support = filter_support(f) * fscale;
  a.taps = static_cast<uint32_t>(std::ceil(support)) * 2 + 1;
  a.start.resize(count), a.count.resize(count);
  a.w.assign(static_cast<size_t>(count) * a.taps, 0.0);
  for (uint32_t i = 0; i < count; ++i) {
    const double centre = (static_cast<double>(first) + i + 0.5) * scale;
    int64_t lo = static_cast<int64_t>(std::floor(centre - support + 0.5));
    int64_t hi = static_cast<int64_t>(std::floor(centre + support + 0.5));
    lo = std::max<int64_t>(lo, 0), hi = std::min<int64_t>(hi, in);
    if (hi <= lo) lo = std::min<int64_t>(static_cast<int64_t>(centre), in - 1), hi = lo + 1;
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(hi - lo, a.taps));
    double* w = &a.w[static_cast<size_t>(i) * a.taps];
    double sum = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
      w[k] = filter_value(f, (static_cast<double>(lo + k) + 0.5 - centre) / fscale);
      sum += w[k];
    }
    if (sum == 0.0) {
      std::fill(w, w + n, 0.0);
      w[std::min<uint32_t>(n - 1, static_cast<uint32_t>(centre - lo))] = 1.0;
    } else {
      for (uint32_t k = 0; k < n; ++k) w[k] /= sum;
    }
    a.start[i] = static_cast<uint32_t>(lo), a.count[i] = n;
  }
}

// The weights of `full` (outputs from a plane of full-size samples) moved onto the half-size
// plane that the full one is upsampled from, 2x by a triangle filter: full sample 2j is
// 3/4 of half sample j and 1/4 of j - 1, full sample 2j + 1 is 3/4 of j and 1/4 of j + 1,
// indices held at the ends. Resampling the half plane with these is resampling the upsampled one.
void compose_upsampled(const Axis& full, uint32_t half, Axis& a) {
  const size_t out = full.start.size();
  std::vector<double> acc;
  std::vector<uint32_t> lo(out), hi(out);
  a.taps = 0;
  for (size_t i = 0; i < out; ++i) {
    const int64_t first = full.start[i], last = first + full.count[i] - 1;
    lo[i] = static_cast<uint32_t>(std::clamp<int64_t>(first / 2 - 1, 0, half - 1));
    hi[i] = static_cast<uint32_t>(std::clamp<int64_t>(last / 2 + 1, 0, half - 1));
    a.taps = std::max(a.taps, hi[i] - lo[i] + 1);
  }
  a.start.assign(lo.begin(), lo.end());
  a.count.resize(out);
  a.w.assign(out * a.taps, 0.0);
  for (size_t i = 0; i < out; ++i) {
    double* w = &a.w[i * a.taps];
    for (uint32_t k = 0; k < full.count[i]; ++k) {
      const int64_t p = full.start[i] + k, j = p / 2;
      const int64_t other = std::clamp<int64_t>(p % 2 ? j + 1 : j - 1, 0, half - 1);
      const double wk = full.w[i * full.taps + k];
      w[std::min<int64_t>(j, half - 1) - lo[i]] += 0.75 * wk;
      w[other - lo[i]] += 0.25 * wk;
    }
    a.count[i] = hi[i] - lo[i] + 1;
  }
  a.has_fixed = false;
}

// The longest stretch of outputs whose fixed weights are those of the middle one, shifted by 1
// or 2 samples per output (the inside of an integer shrink, or of a same-size filter).
void find_run(Axis& a) {
  a.run_first = a.run_end = a.run_step = 0;
  const uint32_t out = static_cast<uint32_t>(a.start.size());
  if (out < 2) return;
  const uint32_t mid = out / 2;
  const int64_t step = static_cast<int64_t>(a.start[mid]) - a.start[mid - 1];
  if (step != 1 && step != 2) return;
  auto same = [&](uint32_t x) {
    return a.count[x] == a.count[mid] && static_cast<int64_t>(a.start[x]) - a.start[mid] == step * (int64_t{x} - mid) &&
           std::equal(&a.fixed[size_t{x} * a.fixed_stride], &a.fixed[size_t{x} * a.fixed_stride] + a.fixed_stride,
                      &a.fixed[size_t{mid} * a.fixed_stride]);
  };
  uint32_t first = mid, end = mid + 1;
  while (first > 0 && same(first - 1)) --first;
  while (end < out && same(end)) ++end;
  a.run_first = first, a.run_end = end, a.run_step = static_cast<uint32_t>(step);
}

// Fixed-point weights whose every row sums to exactly kOne, so flat areas stay flat.
void fix_axis(Axis& a) {
  if (a.has_fixed) return;
  a.has_fixed = true;
  const size_t out = a.start.size();
  a.fixed_stride = (a.taps + 15) / 16 * 16;
  a.fixed.assign(out * a.fixed_stride, 0);
  for (size_t i = 0; i < out; ++i) {
    const double* w = &a.w[i * a.taps];
    int16_t* q = &a.fixed[i * a.fixed_stride];
    int32_t sum = 0;
    uint32_t biggest = 0;
    for (uint32_t k = 0; k < a.count[i]; ++k) {
      q[k] = static_cast<int16_t>(std::lround(w[k] * kOne));
      sum += q[k];
      if (std::abs(w[k]) > std::abs(w[biggest])) biggest = k;
    }
    q[biggest] = static_cast<int16_t>(q[biggest] + (kOne - sum));
  }
  find_run(a);
}

struct Scratch {
  Axis x, y;
  Axis ux, uy;  // composed over an upsampled plane
  std::vector<uint8_t> row8;
  std::vector<float> rowf;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Two 16-bit weights side by side in 32 bits, as _madd_epi16 pairs them with two samples.
inline int32_t weight_pair(int16_t first, int16_t second) {
  return static_cast<int32_t>(static_cast<uint16_t>(first) | static_cast<uint32_t>(static_cast<uint16_t>(second))
                                                                 << 16);
}

inline uint8_t clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

#ifdef QUARMEL_AVX2
// The vertical pass over the first whole 32 bytes of the row; returns how many it did.
__attribute__((target("avx2"))) size_t vertical_row_avx2(const uint8_t* const* rows, const int16_t* w, uint32_t n,
                                                         uint8_t* dst, size_t len) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(kOne / 2);
  size_t i = 0;
  for (; i + 32 <= len; i += 32) {
    __m256i a0 = round, a1 = round, a2 = round, a3 = round;
    uint32_t k = 0;
    // Unpacking and packing both work within 128-bit lanes, so the bytes come back in order.
    for (; k + 2 <= n; k += 2) {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + i));
      const __m256i wp = _mm256_set1_epi32(weight_pair(w[k], w[k + 1]));
      const __m256i lo = _mm256_unpacklo_epi8(r0, r1), hi = _mm256_unpackhi_epi8(r0, r1);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wp));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wp));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wp));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wp));
    }
    if (k < n) {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      const __m256i wp = _mm256_set1_epi32(static_cast<uint16_t>(w[k]));
      const __m256i lo = _mm256_unpacklo_epi8(r0, zero), hi = _mm256_unpackhi_epi8(r0, zero);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(lo, zero), wp));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(lo, zero), wp));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(hi, zero), wp));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(hi, zero), wp));
    }
    a0 = _mm256_srai_epi32(a0, kBits), a1 = _mm256_srai_epi32(a1, kBits);
    a2 = _mm256_srai_epi32(a2, kBits), a3 = _mm256_srai_epi32(a3, kBits);
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
  }
  return i;
}
#endif

// One output row of the vertical pass: dst[i] = sum_k w[k] * rows[k][i], for `len` bytes.
void vertical_row(const uint8_t* const* rows, const int16_t* w, uint32_t n, uint8_t* dst, size_t len) {
  size_t i = 0;
#ifdef QUARMEL_AVX2
  if (kHasAvx2) i = vertical_row_avx2(rows, w, n, dst, len);
#endif
#ifdef QUARMEL_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(kOne / 2);
  for (; i + 16 <= len; i += 16) {
    __m128i a0 = round, a1 = round, a2 = round, a3 = round;
    uint32_t k = 0;
    for (; k + 2 <= n; k += 2) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i));
      const __m128i wp = _mm_set1_epi32(weight_pair(w[k], w[k + 1]));
      const __m128i lo = _mm_unpacklo_epi8(r0, r1), hi = _mm_unpackhi_epi8(r0, r1);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wp));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wp));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wp));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wp));
    }
    if (k < n) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i wp = _mm_set1_epi32(static_cast<uint16_t>(w[k]));
      const __m128i lo = _mm_unpacklo_epi8(r0, zero), hi = _mm_unpackhi_epi8(r0, zero);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(lo, zero), wp));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(lo, zero), wp));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(hi, zero), wp));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(hi, zero), wp));
    }
    a0 = _mm_srai_epi32(a0, kBits), a1 = _mm_srai_epi32(a1, kBits);
    a2 = _mm_srai_epi32(a2, kBits), a3 = _mm_srai_epi32(a3, kBits);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), packed);
  }
#endif
  for (; i < len; ++i) {
    int32_t acc = kOne / 2;
    for (uint32_t k = 0; k < n; ++k) acc += w[k] * rows[k][i];
    dst[i] = clamp8(acc >> kBits);
  }
}

// Outputs [first, end) of one row of the horizontal pass for `C` channels of 8 bits. `src` has
// at least 16 readable bytes past its last pixel.
template <int C>
void horizontal_row(const uint8_t* src, const Axis& ax, uint8_t* dst, uint32_t first, uint32_t end) {
  for (uint32_t x = first; x < end; ++x) {
    const int16_t* w = &ax.fixed[static_cast<size_t>(x) * ax.fixed_stride];
    const uint8_t* s = src + static_cast<size_t>(ax.start[x]) * C;
    const uint32_t n = ax.count[x];
#ifdef QUARMEL_SSE2
    if constexpr (C == 1) {
      // Sixteen taps at a time: the weights past the count are zero, and the samples read
      // past it lie within the row's slack.
      const __m128i zero = _mm_setzero_si128();
      __m128i acc = zero;
      for (uint32_t k = 0; k < n; k += 16) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        acc = _mm_add_epi32(
            acc, _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(px, zero),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 8))));
      }
      acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
      acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
      dst[x] = clamp8((_mm_cvtsi128_si32(acc) + kOne / 2) >> kBits);
      continue;
    }
    if constexpr (C >= 3) {
      const __m128i zero = _mm_setzero_si128();
      __m128i acc = _mm_set1_epi32(kOne / 2);
      uint32_t k = 0;
      for (; k + 2 <= n; k += 2, s += 2 * C) {
        int32_t p0, p1;
        std::memcpy(&p0, s, 4);
        std::memcpy(&p1, s + C, 4);
        const __m128i px = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(p0), _mm_cvtsi32_si128(p1)), zero);
        const __m128i wp = _mm_set1_epi32(weight_pair(w[k], w[k + 1]));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(px, wp));
      }
      if (k < n) {
        int32_t p0;
        std::memcpy(&p0, s, 4);
        const __m128i px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(p0), zero), zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_set1_epi32(static_cast<uint16_t>(w[k]))));
      }
      acc = _mm_srai_epi32(acc, kBits);
      const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(acc, acc), zero));
      std::memcpy(dst + static_cast<size_t>(x) * C, &v, C);
      continue;
    }
#endif
    int32_t acc[C];
    for (int c = 0; c < C; ++c) acc[c] = kOne / 2;
    for (uint32_t k = 0; k < n; ++k, s += C) {
      for (int c = 0; c < C; ++c) acc[c] += w[k] * s[c];
    }
    for (int c = 0; c < C; ++c) dst[static_cast<size_t>(x) * C + c] = clamp8(acc[c] >> kBits);
  }
}

#ifdef QUARMEL_SSE2
// Outputs [x, end) of one 8-bit channel inside the axis's run, eight at a time; returns where it
// stopped. `src` has 16 readable bytes past its last sample.
uint32_t convolve_run(const uint8_t* src, const Axis& ax, uint8_t* dst, uint32_t x, uint32_t end) {
  const int16_t* w = &ax.fixed[static_cast<size_t>(ax.run_first) * ax.fixed_stride];
  const uint32_t pairs = (ax.count[ax.run_first] + 1) / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(kOne / 2);
  for (; x + 8 <= end; x += 8) {
    const uint8_t* s = src + ax.start[x];
    __m128i lo = round, hi = round;
    for (uint32_t j = 0; j < pairs; ++j, s += 2) {
      const __m128i wp = _mm_set1_epi32(weight_pair(w[2 * j], w[2 * j + 1]));
      __m128i px;
      if (ax.run_step == 2) {
        // Sample pairs (2x + k, 2x + k + 1) are neighbours in memory.
        px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      } else {
        px = _mm_unpacklo_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1)));
      }
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), wp));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), wp));
    }
    lo = _mm_srai_epi32(lo, kBits), hi = _mm_srai_epi32(hi, kBits);
    const __m128i packed = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(packed, packed));
  }
  return x;
}
#endif

#ifdef QUARMEL_AVX2
// convolve_run sixteen outputs at a time.
__attribute__((target("avx2"))) uint32_t convolve_run_avx2(const uint8_t* src, const Axis& ax, uint8_t* dst, uint32_t x,
                                                           uint32_t end) {
  const int16_t* w = &ax.fixed[static_cast<size_t>(ax.run_first) * ax.fixed_stride];
  const uint32_t pairs = (ax.count[ax.run_first] + 1) / 2;
  const __m256i round = _mm256_set1_epi32(kOne / 2);
  for (; x + 16 <= end; x += 16) {
    const uint8_t* s = src + ax.start[x];
    __m256i lo = round, hi = round;  // outputs x..x+7 and x+8..x+15
    for (uint32_t j = 0; j < pairs; ++j, s += 2) {
      const __m256i wp = _mm256_set1_epi32(weight_pair(w[2 * j], w[2 * j + 1]));
      __m128i p0, p1;  // the sample pairs of eight outputs each
      if (ax.run_step == 2) {
        p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
      } else {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
        p0 = _mm_unpacklo_epi8(a, b), p1 = _mm_unpackhi_epi8(a, b);
      }
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_cvtepu8_epi16(p0), wp));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_cvtepu8_epi16(p1), wp));
    }
    lo = _mm256_srai_epi32(lo, kBits), hi = _mm256_srai_epi32(hi, kBits);
    // Packing works within lanes: put the four quarters back in order first.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), bytes);
  }
  return x;
}
#endif

// One channel: the run as a convolution, the rest output by output.
void horizontal_grey(const uint8_t* src, const Axis& ax, uint8_t* dst, uint32_t out_w) {
#ifdef QUARMEL_SSE2
  if (ax.run_end > ax.run_first) {
    horizontal_row<1>(src, ax, dst, 0, ax.run_first);
    uint32_t x = ax.run_first;
#ifdef QUARMEL_AVX2
    if (kHasAvx2) x = convolve_run_avx2(src, ax, dst, x, ax.run_end);
#endif
    x = convolve_run(src, ax, dst, x, ax.run_end);
    horizontal_row<1>(src, ax, dst, x, out_w);
    return;
  }
#endif
  horizontal_row<1>(src, ax, dst, 0, out_w);
}

using HorizontalFn = void (*)(const uint8_t*, const Axis&, uint8_t*, uint32_t);

template <int C>
void horizontal_whole(const uint8_t* src, const Axis& ax, uint8_t* dst, uint32_t out_w) {
  horizontal_row<C>(src, ax, dst, 0, out_w);
}

HorizontalFn horizontal_for(int channels) {
  switch (channels) {
    case 1: return horizontal_grey;
    case 2: return horizontal_whole<2>;
    case 3: return horizontal_whole<3>;
    default: return horizontal_whole<4>;
  }
}

// `src` through the fixed-point weights of both axes into `out` (sized by the caller).
void resize_fixed(const Picture& src, const Axis& ax, const Axis& ay, Picture& out, Scratch& s) {
  const int ch = channels_of(src.type);
  const size_t in_len = static_cast<size_t>(src.width) * ch;
  s.row8.resize(in_len + 16);
  std::vector<const uint8_t*> rows(ay.taps);
  HorizontalFn horizontal = horizontal_for(ch);
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint32_t n = ay.count[y];
    for (uint32_t k = 0; k < n; ++k) rows[k] = src.row(ay.start[y] + k);
    vertical_row(rows.data(), &ay.fixed[static_cast<size_t>(y) * ay.fixed_stride], n, s.row8.data(), in_len);
    horizontal(s.row8.data(), ax, out.row(y), out.width);
  }
}

// Floating-point path for 8- and 16-bit samples: same two passes, float row in between.
template <class T>
void resize_float(const Picture& src, Picture& out, Scratch& s) {
  const int ch = channels_of(src.type);
  const double maxv = sizeof(T) == 1 ? 255.0 : 65535.0;
  const size_t in_len = static_cast<size_t>(src.width) * ch;
  s.rowf.resize(in_len);
  for (uint32_t y = 0; y < out.height; ++y) {
    std::fill(s.rowf.begin(), s.rowf.end(), 0.0f);
    const double* wy = &s.y.w[static_cast<size_t>(y) * s.y.taps];
    for (uint32_t k = 0; k < s.y.count[y]; ++k) {
      const T* r = reinterpret_cast<const T*>(src.row(s.y.start[y] + k));
      const float wk = static_cast<float>(wy[k]);
      for (size_t i = 0; i < in_len; ++i) s.rowf[i] += wk * static_cast<float>(r[i]);
    }
    T* dst = reinterpret_cast<T*>(out.row(y));
    for (uint32_t x = 0; x < out.width; ++x) {
      const double* wx = &s.x.w[static_cast<size_t>(x) * s.x.taps];
      for (int c = 0; c < ch; ++c) {
        double acc = 0.0;
        for (uint32_t k = 0; k < s.x.count[x]; ++k) acc += wx[k] * s.rowf[(s.x.start[x] + k) * ch + c];
        dst[static_cast<size_t>(x) * ch + c] = static_cast<T>(std::clamp(std::round(acc), 0.0, maxv));
      }
    }
  }
}

}  // namespace

void resize_window_into(const Picture& picture, uint32_t full_width, uint32_t full_height, uint32_t x, uint32_t y,
                        uint32_t width, uint32_t height, ResizeFilter filter, Picture& out) {
  x = std::min(x, full_width), y = std::min(y, full_height);
  width = std::min(width, full_width - x), height = std::min(height, full_height - y);
  size_picture(out, width, height, picture.type);
  if (width == 0 || height == 0 || picture.empty()) {
    std::fill(out.data.begin(), out.data.end(), uint8_t{0});
    return;
  }
  if (full_width == picture.width && full_height == picture.height) {
    const size_t bpp = static_cast<size_t>(bytes_per_pixel(picture.type));
    for (uint32_t r = 0; r < height; ++r) std::memcpy(out.row(r), picture.row(y + r) + x * bpp, width * bpp);
    return;
  }
  Scratch& s = scratch();
  compute_axis(picture.width, full_width, x, width, filter, s.x);
  compute_axis(picture.height, full_height, y, height, filter, s.y);
  const bool fixed = bytes_per_sample(picture.type) == 1 && s.x.taps <= kMaxFixedTaps && s.y.taps <= kMaxFixedTaps;
  if (fixed) {
    fix_axis(s.x), fix_axis(s.y);
    resize_fixed(picture, s.x, s.y, out, s);
  } else if (bytes_per_sample(picture.type) == 1) {
    resize_float<uint8_t>(picture, out, s);
  } else {
    resize_float<uint16_t>(picture, out, s);
  }
}

void resize_upsampled_into(const Picture& half, uint32_t full_width, uint32_t full_height, uint32_t width,
                           uint32_t height, ResizeFilter filter, Picture& out) {
  size_picture(out, width, height, PixelType::L8);
  if (out.empty() || half.empty()) return;
  Scratch& s = scratch();
  // The composed weights are kept for the next plane of the same sizes.
  auto composed = [&](uint32_t half_len, uint32_t full_len, uint32_t out_len, Axis& full, Axis& a) {
    if (a.for_in == half_len && a.for_first == full_len && a.for_out == out_len &&
        a.for_filter == static_cast<int>(filter))
      return;
    compute_axis(full_len, out_len, 0, out_len, filter, full);
    compose_upsampled(full, half_len, a);
    a.for_in = half_len, a.for_first = full_len, a.for_out = out_len, a.for_filter = static_cast<int>(filter);
    fix_axis(a);
  };
  composed(half.width, full_width, width, s.x, s.ux);
  composed(half.height, full_height, height, s.y, s.uy);
  resize_fixed(half, s.ux, s.uy, out, s);
}

void resize_exact_into(const Picture& picture, uint32_t width, uint32_t height, ResizeFilter filter, Picture& out) {
  resize_window_into(picture, width, height, 0, 0, width, height, filter, out);
}

Picture resize_exact(const Picture& picture, uint32_t width, uint32_t height, ResizeFilter filter) {
  Picture out;
  resize_exact_into(picture, width, height, filter, out);
  return out;
}
