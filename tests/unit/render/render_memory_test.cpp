// The memory a render really takes, counted by this program's own allocator, against the bound
// the renderer checks before drawing.
#include <gtest/gtest.h>

#include "png/effects.h"
#include "png/render.h"
#include "support/counted_memory.h"

TEST(RenderMemory, EveryEffectHoldsWhatTheBoundCounts) {
  // Layers above the size a thread keeps for reuse, and many short lines so that glyphs stay small
  // beside the layers.
  RenderRequest r;
  for (int i = 0; i < 40; ++i) r.texts.push_back("ab");
  r.width = 2000;
  r.height = 1500;
  r.theme = "1";
  const uint64_t layer = uint64_t{r.width} * r.height * 4;
  const uint64_t glyphs_and_bookkeeping = 2u << 20;
  ASSERT_TRUE(render_art_text(r).ok());  // the font and its tables are loaded once, before counting
  for (const EffectOption& effect : effect_options()) {
    r.effect = std::string(effect.value);
    const uint64_t bound = render_memory_bytes(r.width, r.height, effect.value);
    bool ok = false;
    const uint64_t peak = peak_during([&] { ok = render_art_text(r).ok(); });
    EXPECT_TRUE(ok) << effect.value;
    EXPECT_LE(peak, bound + glyphs_and_bookkeeping) << effect.value;
    EXPECT_GT(peak, bound - layer) << effect.value << ": the bound counts a layer the effect never holds";
  }
}

TEST(RenderMemory, ThePagesLargestCanvasFitsTheBoundAndTheCapDoesNot) {
  for (const EffectOption& effect : effect_options()) {
    EXPECT_LE(render_memory_bytes(8000, 8000, effect.value), kMaxRenderBytes) << effect.value;
  }
  RenderRequest r;
  r.texts = {"文字"};
  r.effect = "glitch";
  r.width = r.height = 20000;
  const uint64_t peak = peak_during([&] {
    auto out = render_art_text(r);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "画布过大: 20000×20000 需要约 4577 MiB 内存，超过 1536 MiB");
  });
  EXPECT_LT(peak, uint64_t{64} << 20) << "refused only after allocating";
}
