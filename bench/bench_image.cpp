// Image pipeline throughput: decode a 4000 x 3000 JPEG, Lanczos-3 to exactly 1280 x 720,
// encode JPEG quality 90, on one core and on all cores (QUARMEL_BENCH_THREADS), beside the
// decode+encode floors (resized-sized and full-sized output).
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
#include "image/convert.h"
#include "image/image.h"
#include "image/ops.h"
#include "image/resize.h"
#include "photo_like.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 4000, kHeight = 3000, kOutW = 1280, kOutH = 720;

std::vector<fs::path> corpus() {
  static std::vector<fs::path> files;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* dir_env = std::getenv("QUARMEL_BENCH_CORPUS");
    const char* count_env = std::getenv("QUARMEL_BENCH_IMAGES");
    fs::path dir = dir_env ? fs::path(dir_env) : fs::temp_directory_path() / "quarmel-bench-corpus";
    const int count = count_env ? std::max(1, std::atoi(count_env)) : 24;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("photo_" + std::to_string(i) + ".jpg");
    bench::make_corpus(dir, names, std::vector<std::pair<uint32_t, uint32_t>>(names.size(), {kWidth, kHeight}));
    for (const auto& n : names) files.push_back(dir / n);
  });
  return files;
}

std::atomic<size_t> g_next{0};

void BM_ImagePipeline(benchmark::State& state) {
  const auto files = corpus();
  thread_local Picture decoded, resized;
  thread_local EncodedBytes jpeg;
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
  thread_local EncodedBytes jpeg;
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

// The floor of re-encoding a photo as it is (what stripping its metadata costs at least): the
// same decode and a same-sized encode, buffers reused.
void BM_StripFloor(benchmark::State& state) {
  const auto files = corpus();
  thread_local Picture decoded;
  thread_local EncodedBytes jpeg;
  for (auto _ : state) {
    const fs::path& path = files[g_next++ % files.size()];
    if (!load_image(path, decoded)) state.SkipWithError("decode failed");
    if (!encode_jpeg(decoded, 90, jpeg)) state.SkipWithError("encode failed");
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

// The all-in-one task's pixel steps alone, on one decoded photo, into reused buffers.
void BM_RotateFree30(benchmark::State& state) {
  thread_local Picture decoded, out;
  if (!load_image(corpus()[0], decoded)) state.SkipWithError("decode failed");
  for (auto _ : state) {
    rotate_free_into(decoded, 30.0, CanvasFit::Enlarge, out);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Emboss(benchmark::State& state) {
  thread_local Picture decoded, out;
  if (!load_image(corpus()[0], decoded)) state.SkipWithError("decode failed");
  for (auto _ : state) {
    apply_emboss_into(decoded, out);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GreyThenTurn(benchmark::State& state) {
  thread_local Picture decoded, grey, out;
  if (!load_image(corpus()[0], decoded)) state.SkipWithError("decode failed");
  for (auto _ : state) {
    convert_picture_into(decoded, PixelType::L8, grey);
    rotate90_into(grey, out);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// QUARMEL_BENCH_THREADS, or every core.
const int kAllCores = [] {
  const char* env = std::getenv("QUARMEL_BENCH_THREADS");
  return env ? std::max(1, std::atoi(env)) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}();

BENCHMARK(BM_ImagePipeline)->Threads(1)->Threads(kAllCores)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEncodeFloor)
    ->Threads(1)
    ->Threads(kAllCores)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripFloor)->Threads(1)->Threads(kAllCores)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateFree30)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emboss)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyThenTurn)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeOnly)->Threads(1)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
