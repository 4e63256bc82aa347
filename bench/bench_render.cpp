// Time of the text-PNG page's default preview request (two lines "rudarav" / "rorodizaz",
// 1200 x 600 at preview scale 0.75, the built-in bold font): per effect the render alone and the
// whole preview answer (render, PNG, Base64) with the slowest of all themes for that effect,
// then the full-scale render of a save. Every step runs on the calling thread; pin the run to one
// core (taskset -c N bench_render) to measure it on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "util/base64.h"
#include "png/effects.h"
#include "png/render.h"
#include "png/themes.h"

namespace {

RenderRequest page_request(std::string_view effect, size_t theme_index, double scale) {
  RenderRequest r;
  r.texts = {"rudarav", "rorodizaz"};
  r.width = 1200;
  r.height = 600;
  r.font = "bold";
  r.effect = std::string(effect);
  r.theme = std::to_string(theme_index + 1);
  r.textWidth = 0.84;
  r.topRatio = 0.5;
  r.scale = scale;
  return r;
}

// The data URL the page receives for a request.
std::string preview_answer(const RenderRequest& req) {
  auto out = render_art_text(req);
  if (!out) return {};
  auto png = encode_png(std::move(*out));
  if (!png) return {};
  return "data:image/png;base64," + base64_encode(*png);
}

// The least processor time of a few answers: the least disturbed by other work on the machine.
double answer_cpu_seconds(const RenderRequest& req, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const std::clock_t start = std::clock();
    benchmark::DoNotOptimize(preview_answer(req));
    best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best;
}

// The theme whose answer takes longest with this effect: every theme timed briefly, the few
// slowest timed again more carefully.
// Benchmark functions run several times while the iteration count is settled: the search runs
// once per effect.
size_t slowest_theme(std::string_view effect) {
  static std::map<std::string, size_t, std::less<>> found;
  if (auto it = found.find(effect); it != found.end()) return it->second;
  std::vector<std::pair<double, size_t>> times;
  for (size_t t = 0; t < kThemeCount; ++t) times.emplace_back(answer_cpu_seconds(page_request(effect, t, 0.75), 2), t);
  std::sort(times.rbegin(), times.rend());
  times.resize(4);
  for (auto& [seconds, t] : times) seconds = answer_cpu_seconds(page_request(effect, t, 0.75), 6);
  const size_t slowest = std::max_element(times.begin(), times.end())->second;
  found.emplace(std::string(effect), slowest);
  return slowest;
}

size_t first_theme_of(std::string_view effect) {
  for (size_t i = 0; i < kThemeCount; ++i) {
    if (theme_auto_effect(theme_names()[i]) == effect) return i;
  }
  return 0;
}

void BM_render(benchmark::State& state, std::string_view effect, double scale) {
  const RenderRequest req = page_request(effect, first_theme_of(effect), scale);
  if (auto warm = render_art_text(req); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = render_art_text(req);
    benchmark::DoNotOptimize(out);
  }
}

void BM_slowest_answer(benchmark::State& state, std::string_view effect) {
  const size_t theme = slowest_theme(effect);
  const RenderRequest req = page_request(effect, theme, 0.75);
  if (preview_answer(req).empty()) {
    state.SkipWithError("render failed");
    return;
  }
  state.SetLabel("theme " + std::string(theme_names()[theme]));
  for (auto _ : state) benchmark::DoNotOptimize(preview_answer(req));
}

const bool registered = [] {
  for (const EffectOption& e : effect_options()) {
    benchmark::RegisterBenchmark(("preview/" + std::string(e.value)).c_str(), BM_render, e.value, 0.75)
        ->Unit(benchmark::kMillisecond);
  }
  for (const EffectOption& e : effect_options()) {
    benchmark::RegisterBenchmark(("slowest_answer/" + std::string(e.value)).c_str(), BM_slowest_answer, e.value)
        ->Unit(benchmark::kMillisecond);
  }
  for (const EffectOption& e : effect_options()) {
    benchmark::RegisterBenchmark(("save/" + std::string(e.value)).c_str(), BM_render, e.value, 1.0)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
