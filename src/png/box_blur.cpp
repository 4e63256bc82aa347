// The box blur of the art-text layers: a horizontal then a vertical pass of truncated window
// means, either into a new canvas or row by row straight onto a canvas underneath.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "png/canvas.h"
#include "png/sse2.h"

namespace {

// Exact truncating division of a window sum by the window's pixel count, by multiplication:
// floor(n * (floor(2^40 / c) + 1) / 2^40) = floor(n / c) whenever n < 2^40 / c, which holds for
// n <= 255 c while c < 65536.
class WindowDivider {
 public:
  explicit WindowDivider(uint64_t max_count) : m_magic(std::min<uint64_t>(max_count, kMagicLimit) + 1) {
    for (uint64_t c = 1; c < m_magic.size(); ++c) m_magic[c] = (uint64_t{1} << 40) / c + 1;
  }
  uint8_t mean(uint64_t sum, uint64_t count) const {
    const uint64_t q = count < m_magic.size() ? (sum * m_magic[count]) >> 40 : sum / count;
    return static_cast<uint8_t>(std::min<uint64_t>(q, 255));
  }

 private:
  static constexpr uint64_t kMagicLimit = 65535;
  std::vector<uint64_t> m_magic;
};

// The pixels of the window of output i: [i - r, i + r] cut to [0, n - 1].
inline uint64_t window_count(int64_t i, int64_t r, int64_t n) {
  return static_cast<uint64_t>(std::min(n - 1, i + r) - std::max<int64_t>(0, i - r) + 1);
}

// One line of a horizontal pass. Input pixels outside [ink0, ink1) are zero; outputs [out0, out1)
// are written.
void blur_row(const uint8_t* in, uint8_t* out, int64_t n, int64_t r, int64_t ink0, int64_t ink1, int64_t out0,
              int64_t out1, const WindowDivider& div) {
  uint64_t sum[4] = {0, 0, 0, 0};
  const int64_t first = std::max(ink0, out0 - r);
  const int64_t last = std::min(ink1 - 1, out0 + r);
  for (int64_t k = first; k <= last; ++k) {
    for (int c = 0; c < 4; ++c) sum[c] += in[4 * k + c];
  }
  for (int64_t i = out0; i < out1; ++i) {
    const uint64_t count = window_count(i, r, n);
    uint8_t* o = out + 4 * i;
    for (int c = 0; c < 4; ++c) o[c] = div.mean(sum[c], count);
    const int64_t add = i + r + 1;
    if (add >= ink0 && add < ink1) {
      for (int c = 0; c < 4; ++c) sum[c] += in[4 * add + c];
    }
    const int64_t drop = i - r;
    if (drop >= ink0 && drop < ink1) {
      for (int c = 0; c < 4; ++c) sum[c] -= in[4 * drop + c];
    }
  }
}

// floor(sums[k] / count) for every k. Up to a count of 4104 by multiplication, exact because
// floor(n * (floor(2^32 / c) + 1) / 2^32) = floor(n / c) for n < 2^32 / c, and window sums of
// bytes stay within 255 c.
template <class Sum>
void write_means(const Sum* sums, uint8_t* out, size_t len, uint64_t count) {
  if (count <= 4104) {
    const uint64_t m = (uint64_t{1} << 32) / count + 1;
    for (size_t k = 0; k < len; ++k) out[k] = static_cast<uint8_t>((static_cast<uint64_t>(sums[k]) * m) >> 32);
  } else {
    for (size_t k = 0; k < len; ++k) out[k] = static_cast<uint8_t>(std::min<uint64_t>(sums[k] / count, 255));
  }
}

// The same over differences of two prefix-sum rows: floor((hi[k] - lo[k]) / count). Sums wrap
// modulo 2^32, which leaves every difference below 2^32 exact.
void write_prefix_means(const uint32_t* hi, const uint32_t* lo, uint8_t* out, size_t len, uint64_t count) {
  if (count <= 4104) {
    const uint64_t m = (uint64_t{1} << 32) / count + 1;
    for (size_t k = 0; k < len; ++k) out[k] = static_cast<uint8_t>((static_cast<uint64_t>(hi[k] - lo[k]) * m) >> 32);
  } else {
    for (size_t k = 0; k < len; ++k) out[k] = static_cast<uint8_t>(std::min<uint64_t>((hi[k] - lo[k]) / count, 255));
  }
}

// One row of a horizontal pass by prefix sums over the bytes that can reach the outputs
// [out0, out1). Needs every window sum below 2^32.
void blur_row_prefix(const uint8_t* in, uint8_t* out, int64_t n, int64_t r, int64_t out0, int64_t out1,
                     std::vector<uint32_t>& prefix, const WindowDivider& div) {
  const int64_t a = std::max<int64_t>(0, out0 - r);
  const int64_t b = std::min(n, out1 + r);
  prefix.resize(static_cast<size_t>(b - a + 1) * 4);
  uint32_t* p = prefix.data();
  p[0] = p[1] = p[2] = p[3] = 0;
  const uint8_t* src = in + 4 * a;
  for (int64_t k = 0; k < b - a; ++k) {
    for (int c = 0; c < 4; ++c) p[4 * (k + 1) + c] = p[4 * k + c] + src[4 * k + c];
  }
  // Position j's prefix (sum of [a, j)) sits at p + 4 (j - a).
  auto at = [&](int64_t j) { return p + 4 * (j - a); };
  auto edge = [&](int64_t i) {
    const int64_t lo = std::max<int64_t>(0, i - r), hi = std::min(n, i + r + 1);
    const uint64_t count = static_cast<uint64_t>(hi - lo);
    for (int c = 0; c < 4; ++c) out[4 * i + c] = div.mean(at(hi)[c] - at(lo)[c], count);
  };
  // Inside, every window is whole: 2r + 1 pixels.
  const int64_t inner0 = std::clamp<int64_t>(r, out0, out1);
  const int64_t inner1 = std::clamp<int64_t>(n - r - 1, inner0, out1);
  for (int64_t i = out0; i < inner0; ++i) edge(i);
  if (inner0 < inner1) {
    write_prefix_means(at(inner0 + r + 1), at(inner0 - r), out + 4 * inner0, static_cast<size_t>(inner1 - inner0) * 4,
                       static_cast<uint64_t>(2 * r + 1));
  }
  for (int64_t i = inner1; i < out1; ++i) edge(i);
}

Canvas blur_horizontal(const Canvas& src, int64_t r) {
  Canvas out(src.width(), src.height());
  const PixelRect ink = intersect(src.ink(), whole(src));
  if (ink.empty()) return out;
  const int64_t n = static_cast<int64_t>(src.width());
  const int64_t out0 = std::max<int64_t>(0, ink.x0 - r);
  const int64_t out1 = std::min(n, ink.x1 + r);
  const uint64_t max_count = static_cast<uint64_t>(std::min<int64_t>(n, 2 * std::min<int64_t>(r, n) + 1));
  const WindowDivider div(max_count);
  std::vector<uint32_t> prefix;
  for (int64_t y = ink.y0; y < ink.y1; ++y) {
    const size_t row = static_cast<size_t>(y) * src.width() * 4;
    if (max_count * 255 < (uint64_t{1} << 32)) {
      blur_row_prefix(src.bytes().data() + row, out.data() + row, n, r, out0, out1, prefix, div);
    } else {
      blur_row(src.bytes().data() + row, out.data() + row, n, r, ink.x0, ink.x1, out0, out1, div);
    }
  }
  out.add_ink({out0, ink.y0, out1, ink.y1});
  return out;
}

// A vertical pass row by row: running sums per column, a row added below and one dropped above.
template <class Sum>
void blur_columns(const Canvas& src, Canvas& out, const PixelRect& ink, int64_t r, int64_t out0, int64_t out1) {
  const int64_t n = static_cast<int64_t>(src.height());
  const size_t stride = src.width() * 4;
  const size_t first_byte = static_cast<size_t>(ink.x0) * 4;
  const size_t span = static_cast<size_t>(ink.x1 - ink.x0) * 4;
  std::vector<Sum> sums(span, 0);
  const uint8_t* in = src.bytes().data() + first_byte;
  auto add_row = [&](int64_t y) {
    const uint8_t* row = in + static_cast<size_t>(y) * stride;
    for (size_t k = 0; k < span; ++k) sums[k] += row[k];
  };
  auto drop_row = [&](int64_t y) {
    const uint8_t* row = in + static_cast<size_t>(y) * stride;
    for (size_t k = 0; k < span; ++k) sums[k] -= row[k];
  };
  for (int64_t y = std::max(ink.y0, out0 - r); y <= std::min(ink.y1 - 1, out0 + r); ++y) add_row(y);
  for (int64_t i = out0; i < out1; ++i) {
    uint8_t* o = out.data() + static_cast<size_t>(i) * stride + first_byte;
    write_means(sums.data(), o, span, window_count(i, r, n));
    if (const int64_t add = i + r + 1; add >= ink.y0 && add < ink.y1) add_row(add);
    if (const int64_t drop = i - r; drop >= ink.y0 && drop < ink.y1) drop_row(drop);
  }
}

Canvas blur_vertical(const Canvas& src, int64_t r) {
  Canvas out(src.width(), src.height());
  const PixelRect ink = intersect(src.ink(), whole(src));
  if (ink.empty()) return out;
  const int64_t n = static_cast<int64_t>(src.height());
  const int64_t out0 = std::max<int64_t>(0, ink.y0 - r);
  const int64_t out1 = std::min(n, ink.y1 + r);
  const uint64_t max_count = static_cast<uint64_t>(std::min<int64_t>(n, 2 * std::min<int64_t>(r, n) + 1));
  if (max_count * 255 < (uint64_t{1} << 32)) {
    blur_columns<uint32_t>(src, out, ink, r, out0, out1);
  } else {
    blur_columns<uint64_t>(src, out, ink, r, out0, out1);
  }
  out.add_ink({ink.x0, out0, ink.x1, out1});
  return out;
}

Canvas copy_of(const Canvas& c) {
  Canvas out = Canvas::from_bytes(c.width(), c.height(), c.bytes());
  return out;
}

// ---- Blurring onto a canvas ----

// Window sums of up to 128 bytes fit 16 bits, and a 16-bit multiply-high and a shift divide them
// exactly. With 2^s <= count < 2^(s+1) (s one less for a power of two) and
// mul = ceil(2^(16+s) / count), mul x count = 2^(16+s) + e with 0 <= e < count, and
// n x mul / 2^(16+s) = n / count + n e / (count 2^(16+s)): its floor is floor(n / count) while
// n e < 2^(16+s). For n <= 255 count that holds up to count 128, as 255 count^2 <= 2^15 count.
constexpr int64_t kMaxShortCount = 128;

struct ShortDivider {
  uint16_t mul = 0;
  int shift = 0;
};

ShortDivider short_divider(uint64_t count) {
  int s = std::bit_width(count) - 1;
  if (std::has_single_bit(count)) --s;
  const uint64_t top = uint64_t{1} << (16 + s);
  return {static_cast<uint16_t>((top + count - 1) / count), s};
}

uint8_t short_mean(uint32_t sum, ShortDivider d) { return static_cast<uint8_t>(((sum * d.mul) >> 16) >> d.shift); }

#if QUARMEL_SSE2
inline __m128i widen_pixel(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}

inline __m128i short_means(__m128i sums, ShortDivider d) {
  return _mm_srl_epi16(_mm_mulhi_epu16(sums, _mm_set1_epi16(static_cast<int16_t>(d.mul))), _mm_cvtsi32_si128(d.shift));
}
#endif

// Outputs [out0, out1) of the horizontal pass over a row of n pixels into `out` (which starts
// at output out0); windows of 2r + 1 pixels (r >= 1, 2r + 1 <= 128) cut to the row.
void short_blur_row(const uint8_t* in, uint8_t* out, int64_t n, int64_t r, int64_t out0, int64_t out1,
                    ShortDivider whole_window) {
  // Cut windows at the row's ends: each pixel on its own.
  auto cut = [&](int64_t i) {
    const int64_t lo = std::max<int64_t>(0, i - r), hi = std::min(n - 1, i + r);
    for (int c = 0; c < 4; ++c) {
      uint32_t sum = 0;
      for (int64_t k = lo; k <= hi; ++k) sum += in[4 * k + c];
      out[4 * (i - out0) + c] = static_cast<uint8_t>(sum / static_cast<uint32_t>(hi - lo + 1));
    }
  };
  const int64_t inner0 = std::clamp<int64_t>(r, out0, out1);
  const int64_t inner1 = std::clamp<int64_t>(n - r, inner0, out1);
  for (int64_t i = out0; i < inner0; ++i) cut(i);
  if (inner0 < inner1) {
    uint8_t* o = out + 4 * (inner0 - out0);
#if QUARMEL_SSE2
    __m128i sum = _mm_setzero_si128();
    for (int64_t k = inner0 - r; k <= inner0 + r; ++k) sum = _mm_add_epi16(sum, widen_pixel(in + 4 * k));
    for (int64_t i = inner0;; ++i, o += 4) {
      const __m128i q = short_means(sum, whole_window);
      const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(q, q));
      std::memcpy(o, &word, 4);
      if (i + 1 >= inner1) break;
      sum = _mm_add_epi16(sum, _mm_sub_epi16(widen_pixel(in + 4 * (i + r + 1)), widen_pixel(in + 4 * (i - r))));
    }
#else
    uint32_t sum[4] = {0, 0, 0, 0};
    for (int64_t k = inner0 - r; k <= inner0 + r; ++k) {
      for (int c = 0; c < 4; ++c) sum[c] += in[4 * k + c];
    }
    for (int64_t i = inner0;; ++i, o += 4) {
      for (int c = 0; c < 4; ++c) o[c] = short_mean(sum[c], whole_window);
      if (i + 1 >= inner1) break;
      for (int c = 0; c < 4; ++c) sum[c] = sum[c] + in[4 * (i + r + 1) + c] - in[4 * (i - r) + c];
    }
#endif
  }
  for (int64_t i = inner1; i < out1; ++i) cut(i);
}

// out[k] = the mean of sums[k], then sums[k] takes `add` and gives up `drop` (either may be null).
void column_means(uint16_t* sums, const uint8_t* add, const uint8_t* drop, uint8_t* out, size_t len, ShortDivider d) {
  size_t k = 0;
#if QUARMEL_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= len; k += 16) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + k));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + k + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(short_means(lo, d), short_means(hi, d)));
    if (add) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + k));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(a, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(a, zero));
    }
    if (drop) {
      const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + k));
      lo = _mm_sub_epi16(lo, _mm_unpacklo_epi8(g, zero));
      hi = _mm_sub_epi16(hi, _mm_unpackhi_epi8(g, zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k + 8), hi);
  }
#endif
  for (; k < len; ++k) {
    out[k] = short_mean(sums[k], d);
    sums[k] = static_cast<uint16_t>(sums[k] + (add ? add[k] : 0) - (drop ? drop[k] : 0));
  }
}

// Rows of this thread kept between blurs, so that their memory is touched once.
struct BlurRows {
  std::vector<uint16_t> sums;
  std::vector<uint8_t> passed;  // horizontal-pass rows, by row number modulo the window height + 1
  std::vector<uint8_t> out;
};

BlurRows& blur_rows() {
  thread_local BlurRows rows;
  return rows;
}

// The vertical pass over rows of the horizontal pass made as its window reaches them; each
// output row is blended onto the canvas at once.
void blend_short_blur(Canvas& dst, const Canvas& layer, const PixelRect& ink, int64_t r) {
  const int64_t w = static_cast<int64_t>(layer.width());
  const int64_t h = static_cast<int64_t>(layer.height());
  const int64_t x0 = std::max<int64_t>(0, ink.x0 - r), x1 = std::min(w, ink.x1 + r);
  const int64_t y0 = std::max<int64_t>(0, ink.y0 - r), y1 = std::min(h, ink.y1 + r);
  const size_t span = static_cast<size_t>(x1 - x0) * 4;
  const uint64_t window = static_cast<uint64_t>(2 * r + 1);
  const size_t stride = layer.width() * 4;
  const ShortDivider whole_window = short_divider(window);

  BlurRows& rows = blur_rows();
  rows.sums.assign(span, 0);
  rows.passed.resize((window + 1) * span);
  rows.out.resize(span);
  auto passed = [&](int64_t y) { return rows.passed.data() + static_cast<size_t>(y) % (window + 1) * span; };
  auto pass_row = [&](int64_t y) -> const uint8_t* {
    if (y < ink.y0 || y >= ink.y1) return nullptr;  // the pass leaves rows without ink empty
    short_blur_row(layer.bytes().data() + static_cast<size_t>(y) * stride, passed(y), w, r, x0, x1, whole_window);
    return passed(y);
  };

  for (int64_t y = std::max(ink.y0, y0 - r); y <= std::min(ink.y1 - 1, y0 + r); ++y) {
    const uint8_t* row = pass_row(y);
    for (size_t k = 0; k < span; ++k) rows.sums[k] = static_cast<uint16_t>(rows.sums[k] + row[k]);
  }
  for (int64_t i = y0; i < y1; ++i) {
    const uint64_t count = window_count(i, r, h);
    const ShortDivider d = count == window ? whole_window : short_divider(count);
    // Window i + 1 takes row i + r + 1 and gives up row i - r, which is still held.
    const uint8_t* add = pass_row(i + r + 1);
    const int64_t drop = i - r;
    const uint8_t* dropped = drop >= ink.y0 && drop < ink.y1 ? passed(drop) : nullptr;
    column_means(rows.sums.data(), add, dropped, rows.out.data(), span, d);
    blend_over_row(dst.data() + static_cast<size_t>(i) * stride + static_cast<size_t>(x0) * 4, rows.out.data(),
                   span / 4);
  }
  dst.add_ink({x0, y0, x1, y1});
}

}  // namespace

std::vector<uint8_t> box_blur_line(const uint8_t* pixels, size_t count, int32_t radius) {
  std::vector<uint8_t> out(pixels, pixels + count * 4);
  if (radius <= 0 || count == 0) return out;
  const int64_t n = static_cast<int64_t>(count);
  const int64_t r = radius;
  const WindowDivider div(static_cast<uint64_t>(std::min<int64_t>(n, 2 * std::min<int64_t>(r, n) + 1)));
  blur_row(pixels, out.data(), n, r, 0, n, 0, n, div);
  return out;
}

Canvas box_blur(const Canvas& canvas, int32_t radius) {
  if (radius <= 0) return copy_of(canvas);
  return blur_vertical(blur_horizontal(canvas, radius), radius);
}

void blend_blurred_over(Canvas& dst, const Canvas& layer, int32_t radius) {
  if (dst.width() != layer.width() || dst.height() != layer.height()) return;
  const PixelRect ink = intersect(layer.ink(), whole(layer));
  if (ink.empty()) return;
  const int64_t r = radius;
  if (r <= 0) return blend_over(dst, layer);
  // Rows or columns of one pixel make windows of one, which the short division leaves out.
  if (2 * r + 1 > kMaxShortCount || layer.width() < 2 || layer.height() < 2)
    return blend_over(dst, box_blur(layer, radius));
  blend_short_blur(dst, layer, ink, r);
}
