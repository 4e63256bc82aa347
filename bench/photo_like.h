// The benchmarks' deterministic photo-like pictures: smooth colour fields, a few hard-edged
// discs and fine grain, so they compress like photos; and the corpus folders made of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/codecs.h"
#include "image/picture.h"

namespace bench {

inline uint32_t hash32(uint32_t x) {
  x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
  return x;
}

// Features scale with the picture, as in one scene taken at another resolution; the grain is
// per pixel, up to `grain` levels either way. 4000 x 3000 is the reference size.
inline Picture photo_like(uint32_t seed, uint32_t width, uint32_t height, int grain_levels = 8) {
  Picture p = make_picture(width, height, PixelType::RGB8);
  double ph[9];
  for (int i = 0; i < 9; ++i) ph[i] = (hash32(seed * 31 + i) % 6283) / 1000.0;
  struct Disc {
    double x, y, r;
    uint8_t c[3];
  } discs[12];
  for (int i = 0; i < 12; ++i) {
    uint32_t h = hash32(seed * 977 + i);
    discs[i] = {double(h % width),
                double((h >> 12) % height),
                (80.0 + h % 400) * width / 4000,
                {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)}};
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = p.row(y);
    for (uint32_t x = 0; x < width; ++x) {
      double fx = x * 4000.0 / width / 700.0, fy = y * 3000.0 / height / 500.0;
      double v[3];
      for (int c = 0; c < 3; ++c) {
        v[c] = 120 + 60 * std::sin(fx + ph[c]) * std::cos(fy * 1.3 + ph[c + 3]) +
               40 * std::sin((fx + fy) * 2.7 + ph[c + 6]);
      }
      for (const auto& d : discs) {
        double dx = x - d.x, dy = y - d.y;
        if (dx * dx + dy * dy < d.r * d.r) {
          for (int c = 0; c < 3; ++c) v[c] = 0.3 * v[c] + 0.7 * d.c[c];
        }
      }
      int grain = static_cast<int>(hash32(seed ^ (y * width + x)) % (2 * grain_levels + 1)) - grain_levels;
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<uint8_t>(std::clamp(v[c] + grain, 0.0, 255.0));
    }
  }
  return p;
}

// Writes `names[i]` in `dir` as a quality-90 JPEG of sizes[i] (seeded by i + 1), skipping files
// already there, on every core.
inline void make_corpus(const std::filesystem::path& dir, const std::vector<std::string>& names,
                        const std::vector<std::pair<uint32_t, uint32_t>>& sizes, int grain_levels = 8) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    workers.emplace_back([&] {
      EncodedBytes bytes;
      for (size_t i; (i = next++) < names.size();) {
        const fs::path file = dir / names[i];
        if (fs::exists(file)) continue;
        const Picture pic = photo_like(static_cast<uint32_t>(i) + 1, sizes[i].first, sizes[i].second, grain_levels);
        if (!encode_jpeg(pic, 90, bytes)) std::abort();
        fs::path tmp = file;
        tmp += ".part";
        std::ofstream(tmp, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        fs::rename(tmp, file);
      }
    });
  }
  for (auto& w : workers) w.join();
}

}  // namespace bench
