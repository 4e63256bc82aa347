// Crops, quarter turns, mirrors and EXIF orientation. The pixel size is a template parameter,
// so the row loops move whole pixels; quarter turns work in cache-sized tiles.
#include "image/ops.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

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
