// Geometric and per-pixel operations. The pixel size is a template parameter, so the row
// loops move whole pixels; quarter turns work in cache-sized tiles.
#include "image/ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/convert.h"
#include "util/saturate.h"

namespace {

template <int N>
struct Px {
  uint8_t b[N];
};

// Writes out(dx, dy) = in(x, y) for a turn or transpose, tile by tile.
template <int N, class Map>
void remap_tiled(const Picture& in, Picture& out, Map map) {
  constexpr uint32_t T = 64;
  for (uint32_t ty = 0; ty < in.height; ty += T) {
    for (uint32_t tx = 0; tx < in.width; tx += T) {
      uint32_t ye = std::min(in.height, ty + T), xe = std::min(in.width, tx + T);
      for (uint32_t y = ty; y < ye; ++y) {
        const auto* src = reinterpret_cast<const Px<N>*>(in.row(y));
        for (uint32_t x = tx; x < xe; ++x) {
          auto [dx, dy] = map(x, y);
          reinterpret_cast<Px<N>*>(out.row(dy))[dx] = src[x];
        }
      }
    }
  }
}

template <class Map>
Picture remap(const Picture& in, bool swap, Map map) {
  Picture out = make_picture(swap ? in.height : in.width, swap ? in.width : in.height, in.type);
  switch (bytes_per_pixel(in.type)) {
    case 1: remap_tiled<1>(in, out, map); break;
    case 2: remap_tiled<2>(in, out, map); break;
    case 3: remap_tiled<3>(in, out, map); break;
    case 4: remap_tiled<4>(in, out, map); break;
    case 6: remap_tiled<6>(in, out, map); break;
    default: remap_tiled<8>(in, out, map); break;
  }
  return out;
}

template <int N>
void reverse_rows(Picture& p) {
  for (uint32_t y = 0; y < p.height; ++y) {
    auto* r = reinterpret_cast<Px<N>*>(p.row(y));
    std::reverse(r, r + p.width);
  }
}


}  // namespace

Picture crop(const Picture& picture, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  x = std::min(x, picture.width), y = std::min(y, picture.height);
  w = std::min(w, picture.width - x), h = std::min(h, picture.height - y);
  Picture out = make_picture(w, h, picture.type);
  size_t bpp = static_cast<size_t>(bytes_per_pixel(picture.type));
  for (uint32_t r = 0; r < h; ++r) std::memcpy(out.row(r), picture.row(y + r) + x * bpp, w * bpp);
  return out;
}

Picture rotate90(const Picture& p) {
  uint32_t h = p.height;
  return remap(p, true, [h](uint32_t x, uint32_t y) { return std::pair{h - 1 - y, x}; });
}

Picture rotate270(const Picture& p) {
  uint32_t w = p.width;
  return remap(p, true, [w](uint32_t x, uint32_t y) { return std::pair{y, w - 1 - x}; });
}

Picture transpose(const Picture& p) {
  return remap(p, true, [](uint32_t x, uint32_t y) { return std::pair{y, x}; });
}

Picture rotate180(const Picture& p) {
  Picture out = p;
  mirror_y(out);
  mirror_x(out);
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

void apply_exif_orientation(Picture& p, uint32_t orientation) {
  switch (orientation) {
    case 2: mirror_x(p); break;
    case 3: p = rotate180(p); break;
    case 4: mirror_y(p); break;
    case 5: p = transpose(p); break;  // 90 clockwise, then left-right mirror
    case 6: p = rotate90(p); break;
    case 7: p = rotate270(p), mirror_x(p); break;
    case 8: p = rotate270(p); break;
    default: break;
  }
}

RgbaImage rotate_free(const Picture& picture, double degrees, CanvasFit fit) {
  Picture converted;
  const Picture* srcp = &picture;
  if (picture.type != PixelType::RGBA8) {
    convert_picture_into(picture, PixelType::RGBA8, converted);
    srcp = &converted;
  }
  const Picture& src = *srcp;
  const double w = src.width, h = src.height;
  const double theta = degrees * 0.017453292519943295;
  const double s = std::sin(theta), c = std::cos(theta);
  uint32_t cw = src.width, ch = src.height;
  if (fit == CanvasFit::Enlarge) {
    auto side = [](double v) {
      double r = std::ceil(v);
      return r < 1 ? 1u : r > 4294967295.0 ? 4294967295u : static_cast<uint32_t>(r);
    };
    cw = side(std::abs(c) * w + std::abs(s) * h);
    ch = side(std::abs(s) * w + std::abs(c) * h);
  }
  RgbaImage out = make_picture(cw, ch, PixelType::RGBA8);
  std::fill(out.data.begin(), out.data.end(), uint8_t{255});
  const double half_w = cw / 2.0, half_h = ch / 2.0;
  const auto* in = reinterpret_cast<const uint32_t*>(src.data.data());
  for (uint32_t y = 0; y < ch; ++y) {
    const double dy = y - half_h;
    auto* row = reinterpret_cast<uint32_t*>(out.row(y));
    for (uint32_t x = 0; x < cw; ++x) {
      const double dx = x - half_w;
      int64_t sx = saturate::round<int64_t>(c * dx + s * dy + w / 2);
      int64_t sy = saturate::round<int64_t>(c * dy - s * dx + h / 2);
      if (sx >= 0 && sx < src.width && sy >= 0 && sy < src.height) {
        std::memcpy(&row[x], &in[static_cast<size_t>(sy) * src.width + static_cast<size_t>(sx)], 4);
      }
    }
  }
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

Picture apply_emboss(const Picture& picture) {
  Picture rgb_copy;
  const Picture* srcp = &picture;
  if (picture.type != PixelType::RGB8) {
    convert_picture_into(picture, PixelType::RGB8, rgb_copy);
    srcp = &rgb_copy;
  }
  const Picture& src = *srcp;
  static const float kernel[3][3] = {{-2, -1, 0}, {-1, 1, 1}, {0, 1, 2}};
  Picture out = make_picture(src.width, src.height, PixelType::RGB8);
  const int64_t w = src.width, h = src.height;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* rows[3] = {src.row(static_cast<uint32_t>(std::max<int64_t>(y - 1, 0))), src.row(static_cast<uint32_t>(y)),
                              src.row(static_cast<uint32_t>(std::min(y + 1, h - 1)))};
    uint8_t* dst = out.row(static_cast<uint32_t>(y));
    for (int64_t x = 0; x < w; ++x) {
      const int64_t xs[3] = {std::max<int64_t>(x - 1, 0), x, std::min(x + 1, w - 1)};
      for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (int ky = 0; ky < 3; ++ky) {
          for (int kx = 0; kx < 3; ++kx) sum += kernel[ky][kx] * static_cast<float>(rows[ky][xs[kx] * 3 + c]);
        }
        dst[x * 3 + c] = saturate::round<uint8_t>(sum);
      }
    }
  }
  return out;
}

void composite_over(RgbaImage& canvas, const RgbaImage& top, int64_t x, int64_t y) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(x + top.width, canvas.width);
  const int64_t y1 = std::min<int64_t>(y + top.height, canvas.height);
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
