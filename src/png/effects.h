// The eleven text effects: fixed recipes of layers drawn with the canvas primitives and coloured
// from a theme, and the effect list of the text-to-PNG page.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "png/canvas.h"

// What an effect draws with: the font, the laid-out lines, the canvas size, the scale
// (0 < s <= 1) and the theme's three opaque colours.
struct EffectContext {
  GlyphCache& font;
  const std::vector<LineLayout>& lines;
  size_t width = 0;
  size_t height = 0;
  double scale = 1.0;
  ColorWord text = 0;
  ColorWord glow = 0;
  ColorWord accent = 0;
};

struct EffectOption {
  std::string_view value;
  std::string_view label;
};

// The effects in list order, "neon" first.
const std::array<EffectOption, 11>& effect_options();
bool is_effect_value(std::string_view value);
// The effect list as one JSON array of {value, label}.
Json effect_list_json();

// Full-size canvases the effect holds at once, its target included: the target and one layer
// (a blur runs row by row into the target), glitch a shifted copy besides. A render is bounded
// by this before it draws.
uint64_t effect_canvases(std::string_view effect);

// Draws the lines with the named effect (compared exactly; anything else draws as "neon").
void draw_effect_text(std::string_view effect, Canvas& canvas, const EffectContext& ctx);
void neon_effect(Canvas& canvas, const EffectContext& ctx);
void wave_effect(Canvas& canvas, const EffectContext& ctx);
