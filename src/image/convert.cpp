// Pixel type conversions with the type switch outside the row loops.
#include "image/convert.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUARMEL_CONVERT_SSE2 1
#endif

namespace {

// The full-scale sample value, used as the alpha of sources that have none, so that they come out
// opaque.
template <class T>
constexpr uint32_t max_of() {
  return sizeof(T) == 1 ? 255u : 65535u;
}

// 8 to 16 bits multiplies by 257 (255 becomes 65535, 128 becomes 32896). 16 to 8 rounds to
// nearest, taking 32896 back to 128, and v * 255 stays below 2^24.
template <class S, class D>
inline D depth(uint32_t v) {
  if constexpr (sizeof(S) == sizeof(D)) return static_cast<D>(v);
  else if constexpr (sizeof(S) == 1) return static_cast<D>(v * 257u);
  else return static_cast<D>((v * 255u + 32767u) / 65535u);
}

// One or two channels are grey (plus alpha), three or four are RGB (plus alpha). Grey sources
// spread to r = g = b. Grey destinations take Rec. 709 luma rounded to nearest: 8-bit pure red
// gives (2126 * 255 + 5000) / 10000 = 54. Each sample's depth is then changed.
template <class S, int SC, class D, int DC>
void row_kernel(const uint8_t* src_bytes, uint8_t* dst_bytes, uint32_t width) {
  const S* s = reinterpret_cast<const S*>(src_bytes);
  D* d = reinterpret_cast<D*>(dst_bytes);
  for (uint32_t x = 0; x < width; ++x, s += SC, d += DC) {
    uint32_t r, g, b, a = max_of<S>();
    if constexpr (SC <= 2) {
      r = g = b = s[0];
    } else {
      r = s[0], g = s[1], b = s[2];
    }
    if constexpr (SC == 2) a = s[1];
    if constexpr (SC == 4) a = s[3];
    if constexpr (DC <= 2) {
      // Below 2^22 for 8-bit samples, below 2^38 for 16-bit ones.
      uint32_t luma = SC <= 2          ? r
                      : sizeof(S) == 1 ? (2126u * r + 7152u * g + 722u * b + 5000u) / 10000u
                                       : static_cast<uint32_t>((2126ull * r + 7152ull * g + 722ull * b + 5000) / 10000);
      d[0] = depth<S, D>(luma);
      if constexpr (DC == 2) d[1] = depth<S, D>(a);
    } else {
      d[0] = depth<S, D>(r), d[1] = depth<S, D>(g), d[2] = depth<S, D>(b);
      if constexpr (DC == 4) d[3] = depth<S, D>(a);
    }
  }
}

using RowFn = void (*)(const uint8_t*, uint8_t*, uint32_t);

#ifdef QUARMEL_CONVERT_SSE2
// 8-bit RGBA (or RGBX) to grey, four pixels per step: the weighted sum in 32 bits, then the
// division by 10000 as (sum + 0.5) * 0.0001 in single precision, truncated. That is exact:
// the sum is below 2^22, so the product is within 3.1e-5 of the true quotient plus
// 0.00005..0.99995, never across an integer.
void rgba8_to_grey(const uint8_t* s, uint8_t* d, uint32_t width) {
  // Alpha weighs 0, so it drops out; each madd sums a pixel's red and green in one lane and its
  // blue in the next.
  const __m128i weights = _mm_setr_epi16(2126, 7152, 722, 0, 2126, 7152, 722, 0);
  const __m128i zero = _mm_setzero_si128();
  const __m128 bias = _mm_set1_ps(5000.5f), scale = _mm_set1_ps(0.0001f);
  auto four = [&](__m128i px) {
    const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), weights);
    const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), weights);
    // The casts only reinterpret bits: the even shuffle gathers the red-green sums of the four
    // pixels and the odd shuffle gathers their blue sums, so adding the two gives each pixel's
    // full weighted sum.
    const __m128 even = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1));
    const __m128i sum = _mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd));
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), bias), scale));
  };
  uint32_t x = 0;
  // Eight pixels (32 bytes) per step. Grey values lie in 0..255, so both packs narrow them without
  // clamping, and only the low 8 bytes are stored.
  for (; x + 8 <= width; x += 8, s += 32, d += 8) {
    const __m128i lo = four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    const __m128i hi = four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero));
  }
  // The remaining fewer than eight pixels go through the scalar kernel, which rounds the same way.
  row_kernel<uint8_t, 4, uint8_t, 1>(s, d, width - x);
}
#endif

// The switch runs once per call and yields a function pointer that serves every row; a channel
// count outside 1..3 takes the four-channel kernel.
template <class S, int SC, class D>
RowFn pick_dst_channels(int dc) {
  switch (dc) {
    case 1: return row_kernel<S, SC, D, 1>;
    case 2: return row_kernel<S, SC, D, 2>;
    case 3: return row_kernel<S, SC, D, 3>;
    default: return row_kernel<S, SC, D, 4>;
  }
}

template <class S, int SC>
RowFn pick_dst(PixelType to) {
  return bytes_per_sample(to) == 1 ? pick_dst_channels<S, SC, uint8_t>(channels_of(to))
                                   : pick_dst_channels<S, SC, uint16_t>(channels_of(to));
}

template <class S>
RowFn pick_src_channels(int sc, PixelType to) {
  switch (sc) {
    case 1: return pick_dst<S, 1>(to);
    case 2: return pick_dst<S, 2>(to);
    case 3: return pick_dst<S, 3>(to);
    default: return pick_dst<S, 4>(to);
  }
}

// The SSE2 path is chosen only for RGBA8 to L8; every other pair goes through the template
// kernels.
RowFn pick(PixelType from, PixelType to) {
#ifdef QUARMEL_CONVERT_SSE2
  if (from == PixelType::RGBA8 && to == PixelType::L8) return rgba8_to_grey;
#endif
  return bytes_per_sample(from) == 1 ? pick_src_channels<uint8_t>(channels_of(from), to)
                                     : pick_src_channels<uint16_t>(channels_of(from), to);
}

}  // namespace

void convert_row(const uint8_t* src, PixelType from, uint8_t* dst, PixelType to, uint32_t width) {
  if (from == to) {
    std::memcpy(dst, src, static_cast<size_t>(width) * bytes_per_pixel(from));
    return;
  }
  pick(from, to)(src, dst, width);
}

void convert_picture_into(const Picture& picture, PixelType to, Picture& into) {
  size_picture(into, picture.width, picture.height, to);
  // into has just been sized to the same width, height and type, so a same-type picture is copied
  // as one block.
  if (picture.type == to) {
    std::memcpy(into.data.data(), picture.data.data(), into.data.size());
    return;
  }
  RowFn fn = pick(picture.type, to);
  for (uint32_t y = 0; y < picture.height; ++y) fn(picture.row(y), into.row(y), picture.width);
}

Picture convert_picture(const Picture& picture, PixelType to) {
  Picture out;
  convert_picture_into(picture, to, out);
  return out;
}
