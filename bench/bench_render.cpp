// Time per art-text render of the text-PNG page's default preview (1200 x 600 at preview scale
// 0.75, two lines of Chinese, the built-in bold font) for every effect, each with the first
// theme of its family; then the page's whole preview answer (render, PNG, Base64) and the
// full-scale render of a save.
#include <benchmark/benchmark.h>

#include "files/files.h"
#include "png/effects.h"
#include "png/render.h"
#include "png/themes.h"

namespace {

RenderRequest default_request(std::string_view effect, double scale) {
  RenderRequest r;
  r.texts = {"春风十里不如你", "文字水印预览"};
  r.width = 1200;
  r.height = 600;
  r.font = "bold";
  r.effect = std::string(effect);
  for (size_t i = 0; i < kThemeCount; ++i) {
    if (theme_auto_effect(theme_names()[i]) == effect) {
      r.theme = std::to_string(i + 1);
      break;
    }
  }
  r.scale = scale;
  return r;
}

void BM_render(benchmark::State& state, std::string_view effect, double scale) {
  const RenderRequest req = default_request(effect, scale);
  if (auto warm = render_art_text(req); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = render_art_text(req);
    benchmark::DoNotOptimize(out);
  }
}

void BM_preview_answer(benchmark::State& state, std::string_view effect) {
  const RenderRequest req = default_request(effect, 0.75);
  for (auto _ : state) {
    auto out = render_art_text(req);
    auto png = encode_png(std::move(out->pixels), out->width, out->height);
    std::string url = "data:image/png;base64," + base64_encode(*png);
    benchmark::DoNotOptimize(url);
  }
}

const bool registered = [] {
  for (const EffectOption& e : effect_options()) {
    benchmark::RegisterBenchmark(("preview/" + std::string(e.value)).c_str(), BM_render, e.value, 0.75)
        ->Unit(benchmark::kMillisecond);
  }
  for (const EffectOption& e : effect_options()) {
    benchmark::RegisterBenchmark(("preview_answer/" + std::string(e.value)).c_str(), BM_preview_answer, e.value)
        ->Unit(benchmark::kMillisecond);
  }
  for (const EffectOption& e : effect_options()) {
    benchmark::RegisterBenchmark(("save/" + std::string(e.value)).c_str(), BM_render, e.value, 1.0)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
