// Image pipeline throughput: decode a 4000 x 3000 JPEG, Lanczos-3 to exactly 1280 x 720,
// encode JPEG quality 90, on one core and on all cores, beside the decode+encode floor.
// The corpus of photo-like JPEGs is generated on first run (QUARMEL_BENCH_CORPUS, default
// a folder in the system's temporary folder; QUARMEL_BENCH_IMAGES pictures, default 24).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "image/codecs.h"
#include "image/image.h"
#include "image/resize.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 4000, kHeight = 3000, kOutW = 1280, kOutH = 720;

uint32_t hash32(uint32_t x) {
  x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
  return x;
}

// Smooth colour fields, a few hard-edged shapes and fine grain: compresses like a photo.
Picture photo_like(uint32_t seed) {
  Picture p = make_picture(kWidth, kHeight, PixelType::RGB8);
  double ph[9];
  for (int i = 0; i < 9; ++i) ph[i] = (hash32(seed * 31 + i) % 6283) / 1000.0;
  struct Disc {
    double x, y, r;
    uint8_t c[3];
  } discs[12];
  for (int i = 0; i < 12; ++i) {
    uint32_t h = hash32(seed * 977 + i);
    discs[i] = {double(h % kWidth), double((h >> 12) % kHeight), 80.0 + h % 400,
                {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)}};
  }
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = p.row(y);
    for (uint32_t x = 0; x < kWidth; ++x) {
      double fx = x / 700.0, fy = y / 500.0;
      double v[3];
      for (int c = 0; c < 3; ++c) {
        v[c] = 120 + 60 * std::sin(fx + ph[c]) * std::cos(fy * 1.3 + ph[c + 3]) + 40 * std::sin((fx + fy) * 2.7 + ph[c + 6]);
      }
      for (const auto& d : discs) {
        double dx = x - d.x, dy = y - d.y;
        if (dx * dx + dy * dy < d.r * d.r) {
          for (int c = 0; c < 3; ++c) v[c] = 0.3 * v[c] + 0.7 * d.c[c];
        }
      }
      int grain = static_cast<int>(hash32(seed ^ (y * kWidth + x)) % 17) - 8;
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<uint8_t>(std::clamp(v[c] + grain, 0.0, 255.0));
    }
  }
  return p;
}

std::vector<fs::path> corpus() {
  static std::vector<fs::path> files;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* dir_env = std::getenv("QUARMEL_BENCH_CORPUS");
    const char* count_env = std::getenv("QUARMEL_BENCH_IMAGES");
    fs::path dir = dir_env ? fs::path(dir_env) : fs::temp_directory_path() / "quarmel-bench-corpus";
    const int count = count_env ? std::max(1, std::atoi(count_env)) : 24;
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) files.push_back(dir / ("photo_" + std::to_string(i) + ".jpg"));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
      workers.emplace_back([&] {
        std::string bytes;
        for (int i; (i = next++) < count;) {
          if (fs::exists(files[i])) continue;
          if (!encode_jpeg(photo_like(static_cast<uint32_t>(i) + 1), 90, bytes)) std::abort();
          fs::path tmp = files[i];
          tmp += ".part";
          std::ofstream(tmp, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
          fs::rename(tmp, files[i]);
        }
      });
    }
    for (auto& w : workers) w.join();
  });
  return files;
}

std::atomic<size_t> g_next{0};

void BM_ImagePipeline(benchmark::State& state) {
  const auto files = corpus();
  thread_local Picture decoded, resized;
  thread_local std::string jpeg;
  for (auto _ : state) {
    const fs::path& path = files[g_next++ % files.size()];
    if (!load_image(path, decoded)) state.SkipWithError("decode failed");
    resize_exact_into(decoded, kOutW, kOutH, ResizeFilter::Lanczos3, resized);
    if (!encode_jpeg(resized, 90, jpeg)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor: the same decode and the same-sized encode, with no resampling in between.
void BM_DecodeEncodeFloor(benchmark::State& state) {
  const auto files = corpus();
  thread_local Picture decoded;
  thread_local std::string jpeg;
  thread_local Picture out_sized;
  for (auto _ : state) {
    const fs::path& path = files[g_next++ % files.size()];
    if (!load_image(path, decoded)) state.SkipWithError("decode failed");
    if (out_sized.empty()) out_sized = resize_exact(decoded, kOutW, kOutH, ResizeFilter::Triangle);
    if (!encode_jpeg(out_sized, 90, jpeg)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ResizeOnly(benchmark::State& state) {
  const auto files = corpus();
  thread_local Picture decoded, resized;
  if (!load_image(files[0], decoded)) state.SkipWithError("decode failed");
  for (auto _ : state) {
    resize_exact_into(decoded, kOutW, kOutH, ResizeFilter::Lanczos3, resized);
    benchmark::DoNotOptimize(resized.data.data());
  }
  state.SetItemsProcessed(state.iterations());
}

const int kAllCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_ImagePipeline)->Threads(1)->Threads(kAllCores)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEncodeFloor)->Threads(1)->Threads(kAllCores)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeOnly)->Threads(1)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
