// The median cut against giflib's own reduction, GifQuantizeBuffer: the same palette and the same
// entry for every pixel, on pictures that take each of the library's roads and on a seeded sweep.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "image/median_cut.h"
#include "support/photo_like.h"

namespace {

uint32_t hash32(uint32_t x) {
  x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
  return x;
}

uint8_t clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct Planes {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> r, g, b;
};

Planes planes(uint32_t w, uint32_t h, const std::function<Rgb(uint32_t x, uint32_t y)>& at) {
  Planes p;
  p.w = w, p.h = h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = at(x, y);
      p.r.push_back(c.r), p.g.push_back(c.g), p.b.push_back(c.b);
    }
  }
  return p;
}

// Where the two reductions of the picture first differ; empty when they agree.
std::string difference(Planes p, uint32_t colours) {  // a copy: giflib's inputs are not const
  const size_t n = p.r.size();
  std::vector<uint8_t> ours(n), theirs(n);
  const std::vector<Rgb> palette = median_cut(p.r, p.g, p.b, colours, ours);
  std::vector<GifColorType> map(256);
  int size = static_cast<int>(colours);
  if (GifQuantizeBuffer(p.w, p.h, &size, p.r.data(), p.g.data(), p.b.data(), theirs.data(), map.data()) != GIF_OK) {
    return "giflib failed";
  }
  if (palette.size() != static_cast<size_t>(size)) {
    return std::to_string(palette.size()) + " entries, giflib " + std::to_string(size);
  }
  for (size_t i = 0; i < palette.size(); ++i) {
    if (palette[i] != Rgb{map[i].Red, map[i].Green, map[i].Blue}) return "entry " + std::to_string(i);
  }
  for (size_t i = 0; i < n; ++i) {
    if (ours[i] != theirs[i]) return "pixel " + std::to_string(i);
  }
  return "";
}

// The planes of an 8-bit RGB picture.
Planes planes_of(const Picture& p) {
  return planes(p.width, p.height, [&p](uint32_t x, uint32_t y) {
    const uint8_t* px = p.row(y) + size_t{x} * 3;
    return Rgb{px[0], px[1], px[2]};
  });
}

}  // namespace

TEST(MedianCut, GivesGiflibsPaletteAndIndices) {
  const struct Case {
    const char* name;
    Planes p;
  } cases[] = {
      {"smooth fields under grain", planes_of(photo_like(256, 256))},
      {"noise in every channel", planes(200, 150,
                                        [](uint32_t x, uint32_t y) {
                                          const uint32_t h = hash32(y * 200 + x);
                                          return Rgb{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
                                        })},
      {"every cell once",
       planes(256, 128,
              [](uint32_t x, uint32_t y) {
                const uint32_t c = y * 256 + x;
                return Rgb{uint8_t((c >> 10) << 3), uint8_t((c >> 5 & 31) << 3), uint8_t((c & 31) << 3)};
              })},
      // More colours than cells to cut: the cutting ends before the palette is full.
      {"many colours in a few cells", planes(64, 64,
                                             [](uint32_t x, uint32_t y) {
                                               return Rgb{uint8_t(x % 8), uint8_t(64 + y % 8), uint8_t(x / 16 * 8)};
                                             })},
      // One colour on most pixels: cuts whose first cell alone holds more than half the box.
      {"one colour on most pixels",
       planes(128, 128,
              [](uint32_t x, uint32_t y) {
                const uint32_t h = hash32(y * 128 + x);
                return h % 10 ? Rgb{40, 200, 90} : Rgb{uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)};
              })},
      {"red alone varies", planes(256, 4,
                                  [](uint32_t x, uint32_t) {
                                    return Rgb{uint8_t(x), 7, 7};
                                  })},
      {"one colour", planes(9, 7,
                            [](uint32_t, uint32_t) {
                              return Rgb{1, 2, 3};
                            })},
      {"one pixel", planes(1, 1,
                           [](uint32_t, uint32_t) {
                             return Rgb{255, 0, 128};
                           })},
  };
  for (const Case& c : cases) {
    for (uint32_t colours : {256u, 255u, 16u, 2u}) {
      EXPECT_EQ(difference(c.p, colours), "") << c.name << ", " << colours << " colours";
    }
  }
}

TEST(MedianCut, GivesGiflibsPaletteAndIndicesOnASeededSweep) {
  // Clusters of colour of random place, spread and weight, on pictures of random size.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const uint32_t w = 1 + hash32(seed) % 160, h = 1 + hash32(seed * 7) % 120;
    const uint32_t clusters = 1 + hash32(seed * 13) % 40;
    const Planes p = planes(w, h, [&](uint32_t x, uint32_t y) {
      const uint32_t r = hash32(seed * 1000003 + y * w + x);
      const uint32_t k = hash32(seed * 31 + r % clusters % (1 + r % clusters));  // uneven weights
      const int spread = 1 + static_cast<int>(k % 64);
      auto at = [&](int centre, uint32_t bits) {
        return clamp8(centre + static_cast<int>(bits % (2 * spread)) - spread);
      };
      return Rgb{at(k & 255, r >> 8), at(k >> 8 & 255, r >> 16), at(k >> 16 & 255, r >> 24)};
    });
    for (uint32_t colours : {256u, 255u}) {
      ASSERT_EQ(difference(p, colours), "") << "seed " << seed << ", " << colours << " colours";
    }
  }
}
