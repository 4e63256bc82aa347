// The eleven effect recipes and the effect list.
#include "png/effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "util/text.h"
#include "util/saturate.h"

namespace {

constexpr std::array<EffectOption, 11> kEffects = {{
    {"neon", "霓虹发光"},
    {"tube", "霓虹灯管"},
    {"3d", "3D 立体"},
    {"shadow", "投影描边"},
    {"pop", "漫画贴纸"},
    {"rainbow", "彩虹渐变"},
    {"wave", "逐字波浪"},
    {"fire", "火焰效果"},
    {"glitch", "故障艺术"},
    {"gradient", "渐变字"},
    {"stripe", "复古条纹"},
}};

constexpr ColorWord kBlack = color_word(0, 0, 0);
constexpr ColorWord kWhite = color_word(255, 255, 255);

// Keeps the low three bytes and puts the alpha in the top byte: with_alpha(0xFF112233, 41) gives
// 0x29112233.
constexpr ColorWord with_alpha(ColorWord c, uint8_t alpha) { return (c & 0x00FFFFFFu) | uint32_t{alpha} << 24; }
// The channel layout is red in the lowest byte, then green, then blue, with alpha in the top byte.
constexpr uint8_t red(ColorWord c) { return c & 0xFF; }
constexpr uint8_t green(ColorWord c) { return (c >> 8) & 0xFF; }
constexpr uint8_t blue(ColorWord c) { return (c >> 16) & 0xFF; }
constexpr uint8_t alpha(ColorWord c) { return c >> 24; }

// The blur radius of a recipe radius at the context's scale.
int32_t scaled_radius(const EffectContext& ctx, double r) { return saturate::round<int32_t>(r * ctx.scale); }

Canvas new_layer(const EffectContext& ctx) { return Canvas(ctx.width, ctx.height); }

// Every line at (its x + dx, its baseline + dy) in the colour.
void draw_lines(Canvas& canvas, const EffectContext& ctx, double dx, double dy, ColorWord color) {
  // Draws straight into the given canvas; lines_layer draws through it onto a fresh layer so the
  // result can be blended or blurred as a whole.
  for (const LineLayout& line : ctx.lines) {
    draw_text_run(canvas, ctx.font, line.size, line.text, line.x + dx, line_baseline(ctx.font.font(), line) + dy,
                  color);
  }
}

// Each call allocates one full-size canvas, which the caller drops after blending.
Canvas lines_layer(const EffectContext& ctx, double dx, double dy, ColorWord color) {
  Canvas layer = new_layer(ctx);
  draw_lines(layer, ctx, dx, dy, color);
  return layer;
}

// A layer of the lines, blurred by the recipe radius, blended onto the canvas.
void blurred_lines(Canvas& canvas, const EffectContext& ctx, double dx, double dy, ColorWord color, double radius) {
  // The recipe radius is multiplied by the scale and rounded: radius 22 at scale 0.5 blurs by 11.
  blend_blurred_over(canvas, lines_layer(ctx, dx, dy, color), scaled_radius(ctx, radius));
}

void plain_lines(Canvas& canvas, const EffectContext& ctx, double dx, double dy, ColorWord color) {
  blend_over(canvas, lines_layer(ctx, dx, dy, color));
}

// One line alone in opaque white: the coverage mask of the per-row colouring effects.
Canvas line_mask(const EffectContext& ctx, const LineLayout& line) {
  // White with full alpha makes the alpha byte equal to the glyph coverage, which is what
  // color_rows reads.
  Canvas mask = new_layer(ctx);
  draw_text_run(mask, ctx.font, line.size, line.text, line.x, line_baseline(ctx.font.font(), line), kWhite);
  return mask;
}

// The partial blend of a colour with straight-alpha rules, as source-over of one pixel.
void blend_one(uint8_t* d, const uint8_t* s) {
  // A transparent source leaves the pixel as it is. An opaque source, or an empty destination, is
  // copied whole. Anything else goes through blend_partial with the source alpha as a fraction:
  // alpha 230 gives about 0.902.
  if (s[3] == 0) return;
  if (s[3] == 255 || d[3] == 0) {
    std::memcpy(d, s, 4);
    return;
  }
  blend_partial(d, s[0], s[1], s[2], static_cast<float>(s[3]) / 255.0f);
}

// The characters of a text, each as its own UTF-8 text.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  // Each code point becomes its own string, so the per-character effects draw and measure code
  // point by code point.
  for (char32_t c : text::to_u32(text)) {
    std::string one;
    text::append_utf8(one, c);
    out.push_back(std::move(one));
  }
  return out;
}

// How a row colour's strength follows from the mask: the coverage alone, or the coverage
// weighted by the colour's alpha.
enum class RowStrength { Coverage, CoverageTimesAlpha };

// Rows of each line coloured by the row's colour wherever the line's mask covers: the shared
// step of `gradient` and `stripe`. `row_color` gives the colour of a row y of the line.
template <class RowColor>
void color_rows(Canvas& canvas, const EffectContext& ctx, RowStrength strength, RowColor row_color) {
  const int64_t h = static_cast<int64_t>(ctx.height);
  const size_t stride = ctx.width * 4;
  for (const LineLayout& line : ctx.lines) {
    const Canvas mask = line_mask(ctx, line);
    const PixelRect ink = mask.ink();
    if (ink.empty()) continue;
    const int64_t y0 = saturate::trunc<int64_t>(line.y);
    // y1 is at least y0 + 1, so the span is never empty and gradient's division by y1 - y0 is
    // never by zero. For example, y = 10.7 and height 0.2 give y0 = 10 and y1 = 11.
    const int64_t y1 = std::max(y0 + 1, saturate::trunc<int64_t>(line.y + line.height));
    // The rows are cut to the line's span, the canvas and the mask's ink box, so only rows that
    // can hold coverage are visited.
    const int64_t from = std::max({y0, int64_t{0}, ink.y0});
    const int64_t to = std::min({y1, h, ink.y1});
    for (int64_t y = from; y < to; ++y) {
      const ColorWord c = row_color(line, y, y0, y1);
      const float color_alpha = static_cast<float>(alpha(c));
      const size_t row = static_cast<size_t>(y) * stride;
      for (int64_t x = ink.x0; x < ink.x1; ++x) {
        const size_t at = row + static_cast<size_t>(x) * 4;
        // The mask has the canvas's size, so the same byte offset addresses the same pixel in
        // both. Byte 3 is the coverage.
        const float m = static_cast<float>(mask.bytes()[at + 3]) / 255.0f;
        // The negated comparison also skips a NaN coverage.
        if (!(m > 0.0f)) continue;
        const float a = strength == RowStrength::Coverage ? m : m * color_alpha / 255.0f;
        if (!(a > 0.0f)) continue;
        blend_partial(canvas.data() + at, red(c), green(c), blue(c), a);
      }
    }
    // The ink box is grown only when at least one row was coloured.
    if (from < to) canvas.add_ink({ink.x0, from, ink.x1, to});
  }
}

// ---- The recipes ----

void tube_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  static constexpr struct {
    double radius;
    uint8_t alpha;
  } kGlow[] = {{22, 41}, {14, 61}, {7, 82}};
  // Three glow passes, from wide and faint to tight and stronger, each blended over the previous
  // one.
  for (const auto& pass : kGlow) blurred_lines(canvas, ctx, 0, 0, with_alpha(ctx.glow, pass.alpha), pass.radius);
  plain_lines(canvas, ctx, 0, 0, with_alpha(ctx.text, 41));
  // A wide, half-alpha, blurred stroke, then a solid stroke, then a thin near-white stroke. Each
  // is blended over the last, so the thinnest ends on top. Widths scale with s.
  blend_blurred_over(canvas,
                     stroke_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, with_alpha(ctx.text, 128), 4.5 * s),
                     scaled_radius(ctx, 3));
  blend_over(canvas, stroke_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, ctx.text, 2.2 * s));
  blend_over(canvas,
             stroke_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, color_word(255, 255, 255, 190), 1.0 * s));
}

void extrude_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  // There is at least one step at any scale: s = 0.5 gives 6.
  const int32_t depth = std::max(1, saturate::round<int32_t>(12 * s));
  // Copies run from the farthest offset to the nearest, so nearer copies cover farther ones. The
  // grey rises toward the face: with depth 12, d = 12 gives 0 and d = 1 gives 70 (76.5 × 11/12,
  // truncated).
  for (int32_t d = depth; d >= 1; --d) {
    const double grey = std::clamp((1.0 - static_cast<double>(d) / depth) * 255.0 * 0.3, 0.0, 255.0);
    const auto g = static_cast<uint8_t>(grey);
    plain_lines(canvas, ctx, d, d, color_word(g, g, g, 255));
  }
  plain_lines(canvas, ctx, 0, 0, ctx.text);
  // A faint white highlight 2·s above the face, slightly blurred.
  blurred_lines(canvas, ctx, 0, -2 * s, color_word(255, 255, 255, 100), 1);
}

void shadow_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  // A soft dark drop shadow 6·s below, then the outlined text. The same draw_text_lines call
  // appears in neon and glitch with black in the accent's place.
  blurred_lines(canvas, ctx, 0, 6 * s, color_word(0, 0, 0, 160), 5);
  blend_over(canvas, draw_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, ctx.accent, ctx.text, 3 * s));
}

void pop_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  blurred_lines(canvas, ctx, 0, 7 * s, with_alpha(ctx.accent, 220), 2);
  // A dark stroke 7·s wide under a white stroke 4·s wide leaves a dark rim around the white
  // sticker edge. The fill and a faint highlight 1.5·s up come last.
  blend_over(canvas, stroke_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, color_word(15, 15, 25), 7 * s));
  blend_over(canvas, stroke_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, kWhite, 4 * s));
  draw_lines(canvas, ctx, 0, 0, ctx.text);
  plain_lines(canvas, ctx, 0, -1.5 * s, color_word(255, 255, 255, 90));
}

void rainbow_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  blurred_lines(canvas, ctx, 0, 4 * s, color_word(0, 0, 0, 180), 4);
  static constexpr ColorWord kColors[7] = {color_word(255, 0, 0),  color_word(255, 127, 0), color_word(255, 255, 0),
                                           color_word(0, 255, 0),  color_word(0, 200, 255), color_word(75, 0, 130),
                                           color_word(148, 0, 211)};
  for (const LineLayout& line : ctx.lines) {
    const double baseline = line_baseline(ctx.font.font(), line);
    double pen = line.x;
    size_t i = 0;
    for (const std::string& ch : characters(line.text)) {
      // Eight copies in black at ±2·s around the character, skipping the centre, form an outline
      // drawn before the coloured character.
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          draw_text_run(canvas, ctx.font, line.size, ch, pen + dx * 2 * s, baseline + dy * 2 * s, kBlack);
        }
      }
      // The colour index restarts at each line, so every line begins with the first colour. The
      // ninth character (i = 8) takes kColors[1].
      draw_text_run(canvas, ctx.font, line.size, ch, pen, baseline, kColors[i % 7]);
      // The pen moves by the width of each character measured alone.
      pen += measure_text(ctx.font, line.size, ch).width;
      ++i;
    }
  }
}

void fire_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  static constexpr struct {
    double radius;
    uint8_t alpha;
  } kGlow[] = {{18, 51}, {10, 77}, {5, 128}};
  for (const auto& pass : kGlow) blurred_lines(canvas, ctx, 0, 0, with_alpha(ctx.glow, pass.alpha), pass.radius);
  static constexpr ColorWord kRings[4] = {color_word(255, 180, 0), color_word(255, 120, 0), color_word(255, 60, 0),
                                          color_word(255, 0, 0)};
  // Rings run from k = 4 outward to k = 1 inward, so inner rings cover outer ones. The outermost
  // takes kRings[0] and the innermost kRings[3].
  for (int k = 4; k >= 1; --k) {
    const ColorWord ring = kRings[4 - k];
    for (const LineLayout& line : ctx.lines) {
      const double baseline = line_baseline(ctx.font.font(), line);
      for (int dy = -k; dy <= k; ++dy) {
        for (int dx = -k; dx <= k; ++dx) {
          const int d2 = dx * dx + dy * dy;
          // Keeps integer offsets with (k−1)² < dx² + dy² ≤ k². That gives 4 offsets for k = 1 and
          // 8 for k = 2, each scaled by s.
          if (!((k - 1) * (k - 1) < d2 && d2 <= k * k)) continue;
          draw_text_run(canvas, ctx.font, line.size, line.text, line.x + dx * s, baseline + dy * s, ring);
        }
      }
    }
  }
  // A pale yellow fill drawn straight onto the canvas, then a blurred glow layer of radius 1·s.
  draw_lines(canvas, ctx, 0, 0, color_word(255, 255, 200, 255));
  blend_blurred_over(canvas, glow_layer(ctx.width, ctx.height, ctx.font, ctx.lines, s), scaled_radius(ctx, 1));
}

// The glitch's pseudo-random numbers: xorshift on 64 bits, the upper half of each state.
class GlitchRandom {
 public:
  // Shifts of 13, 7 and 17 on the 64-bit state. The state starts at 123 in each new object, so
  // glitch_slices gives the same sequence on every render.
  uint32_t next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return static_cast<uint32_t>(m_state >> 32);
  }

 private:
  uint64_t m_state = 123;
};

void scan_lines(Canvas& canvas, const EffectContext& ctx, int64_t step) {
  double top = std::numeric_limits<double>::infinity();
  double bottom = 0;
  for (const LineLayout& line : ctx.lines) {
    top = std::min(top, line.y);
    bottom = std::max(bottom, line.y + line.height);
  }
  // The band covers the vertical span of all lines and is widened by an 8·s margin above and
  // below.
  const int64_t top_row = saturate::trunc<int32_t>(top);
  const int64_t bottom_row = saturate::trunc<int32_t>(bottom);
  const int64_t margin = saturate::round<int32_t>(8 * ctx.scale);
  const int64_t h = static_cast<int64_t>(ctx.height);
  const float strength = 60.0f / 255.0f;
  // Every step-th row in the band is darkened by black at 60/255 across the full width. Rows
  // outside the canvas are passed over.
  for (int64_t y = top_row - margin; y < bottom_row + margin; y += step) {
    if (y < 0 || y >= h) continue;
    uint8_t* p = canvas.data() + static_cast<size_t>(y) * ctx.width * 4;
    for (size_t x = 0; x < ctx.width; ++x, p += 4) blend_partial(p, 0, 0, 0, strength);
    canvas.add_ink({0, y, static_cast<int64_t>(ctx.width), y + 1});
  }
}

// Each line cut into horizontal slices, each slice of the accent copy moved sideways.
void glitch_slices(Canvas& canvas, const EffectContext& ctx) {
  GlitchRandom random;
  const int64_t w = static_cast<int64_t>(ctx.width);
  const int64_t h = static_cast<int64_t>(ctx.height);
  const size_t stride = ctx.width * 4;
  for (const LineLayout& line : ctx.lines) {
    Canvas copy = new_layer(ctx);
    // Each line gets its own layer holding only that line, in the accent at alpha 230.
    draw_text_run(copy, ctx.font, line.size, line.text, line.x, line_baseline(ctx.font.font(), line),
                  with_alpha(ctx.accent, 230));
    // The low two bits give 5 to 8 slices. The draws happen in order: one for the count, then one
    // per slice, so each line's draws shift all later ones.
    const uint32_t n = (random.next() & 3) + 5;
    const double slice = line.height / n;
    const int64_t x_from = std::max<int64_t>(saturate::trunc<int64_t>(line.x), 0);
    const int64_t x_to = std::min<int64_t>(saturate::trunc<int64_t>(line.x + line.width), w);
    for (uint32_t j = 0; j < n; ++j) {
      // Each slice moves sideways by a whole number of pixels from −20 to 20, not scaled.
      const int64_t shift = static_cast<int64_t>(random.next() % 41) - 20;
      const int64_t y_from = std::max<int64_t>(saturate::trunc<int64_t>(line.y + j * slice), 0);
      const int64_t y_to = std::min<int64_t>(saturate::trunc<int64_t>(line.y + (j + 1) * slice), h);
      // Blending the moved slice pixel by pixel is blending a layer that holds only the slice.
      const int64_t from = std::max(x_from, -shift);
      const int64_t to = std::min(x_to, w - shift);
      if (from >= to) continue;
      for (int64_t y = y_from; y < y_to; ++y) {
        const size_t row = static_cast<size_t>(y) * stride;
        for (int64_t x = from; x < to; ++x) {
          // The source pixel at x lands at x + shift in the same row. Both canvases have the same
          // width, so the row offset is shared.
          blend_one(canvas.data() + row + static_cast<size_t>(x + shift) * 4,
                    copy.bytes().data() + row + static_cast<size_t>(x) * 4);
        }
      }
      // The ink box records where the slice landed, not where it was read.
      if (y_from < y_to) canvas.add_ink({from + shift, y_from, to + shift, y_to});
    }
  }
}

void glitch_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  blurred_lines(canvas, ctx, 0, 0, with_alpha(ctx.accent, 89), 10);
  // step serves both as the scan-line spacing and as the sideways offset of the red and cyan
  // copies, which move by −step and +step.
  const int32_t step = std::max(1, saturate::round<int32_t>(4 * s));
  scan_lines(canvas, ctx, step);
  blend_over(canvas, canvas_shift_x(lines_layer(ctx, 0, 0, color_word(255, 0, 80, 255)), -step));
  blend_over(canvas, canvas_shift_x(lines_layer(ctx, 0, 0, color_word(0, 200, 255, 255)), step));
  glitch_slices(canvas, ctx);
  // The outlined text is blended last, over the slices and copies.
  blend_over(canvas, draw_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, kBlack, ctx.text, 2.5 * s));
}

uint8_t mix_channel(uint8_t from, uint8_t to, double t) {
  // Linear blend, rounded half away from zero: from 255 to 0 at t = 0.5 gives 128. The clamp keeps
  // the result within a byte.
  const double v = std::round(from + t * (static_cast<double>(to) - from));
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

void gradient_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  blurred_lines(canvas, ctx, 0, 5 * s, color_word(0, 0, 0, 160), 5);
  blend_over(canvas, stroke_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, color_word(0, 0, 0, 200), 2.5 * s));
  const ColorWord top = ctx.text, bottom = ctx.glow;
  color_rows(canvas, ctx, RowStrength::Coverage, [&](const LineLayout&, int64_t y, int64_t y0, int64_t y1) {
    // t runs from 0 at the line's first row toward 1 at its last: with y0 = 100 and y1 = 140, row
    // 120 gives t = 0.5, halfway from the text colour to the glow colour.
    const double t = static_cast<double>(y - y0) / static_cast<double>(y1 - y0);
    return color_word(mix_channel(red(top), red(bottom), t), mix_channel(green(top), green(bottom), t),
                      mix_channel(blue(top), blue(bottom), t), 255);
  });
}

void stripe_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  blurred_lines(canvas, ctx, 0, 5 * s, color_word(0, 0, 0, 160), 5);
  blend_over(canvas, stroke_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, color_word(0, 0, 0, 220), 3 * s));
  color_rows(canvas, ctx, RowStrength::CoverageTimesAlpha, [&](const LineLayout& line, int64_t y, int64_t, int64_t) {
    const double band = std::max(3.0, line.height / 9);
    const int64_t k = saturate::trunc<int64_t>((static_cast<double>(y) - line.y) / band);
    return k % 2 == 0 ? ctx.text : ctx.accent;
  });
  plain_lines(canvas, ctx, 0, -1.5 * s, color_word(255, 255, 255, 80));
}

}  // namespace

const std::array<EffectOption, 11>& effect_options() { return kEffects; }

// Any other string, including an unknown one that draws as neon, counts two canvases.
uint64_t effect_canvases(std::string_view effect) { return effect == "glitch" ? 3 : 2; }

bool is_effect_value(std::string_view value) {
  // Compares values exactly; labels play no part.
  return std::any_of(kEffects.begin(), kEffects.end(), [&](const EffectOption& e) { return e.value == value; });
}

Json effect_list_json() {
  Json out = Json::array();
  // Rows follow table order, each with the keys "value" and "label".
  for (const EffectOption& e : kEffects) {
    Json row = Json::object();
    row["value"] = e.value;
    row["label"] = e.label;
    out.push_back(std::move(row));
  }
  return out;
}

void neon_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  static constexpr struct {
    double radius;
    uint8_t alpha;
  } kGlow[] = {{18, 51}, {12, 71}, {6, 102}, {3, 140}};
  for (const auto& pass : kGlow) blurred_lines(canvas, ctx, 0, 0, with_alpha(ctx.glow, pass.alpha), pass.radius);
  blend_over(canvas, draw_text_lines(ctx.width, ctx.height, ctx.font, ctx.lines, kBlack, ctx.text, 2 * s));
  plain_lines(canvas, ctx, 0, -s, color_word(255, 255, 255, 80));
}

void wave_effect(Canvas& canvas, const EffectContext& ctx) {
  const double s = ctx.scale;
  blurred_lines(canvas, ctx, 0, 4 * s, color_word(0, 0, 0, 150), 4);
  // The outline width has a floor of 0.5, so a tiny scale still gets an outline: s = 0.1 gives
  // 0.5, not 0.25.
  const std::vector<StrokeOffset> offsets = stroke_offsets(std::max(0.5, 2.5 * s));
  for (const LineLayout& line : ctx.lines) {
    const double baseline = line_baseline(ctx.font.font(), line);
    double pen = line.x;
    size_t i = 0;
    for (const std::string& ch : characters(line.text)) {
      // Each character is offset from the baseline by sin(0.9·i) × 0.14 of the line height: i = 2
      // gives about 0.136 × height. The phase restarts on each line.
      const double y = baseline + std::sin(0.9 * static_cast<double>(i)) * 0.14 * line.height;
      for (const StrokeOffset& o : offsets) {
        draw_text_run(canvas, ctx.font, line.size, ch, pen + o.dx, y + o.dy, kBlack);
      }
      // Colours alternate by character index, starting with the text colour.
      draw_text_run(canvas, ctx.font, line.size, ch, pen, y, i % 2 == 0 ? ctx.text : ctx.glow);
      pen += measure_text(ctx.font, line.size, ch).width;
      ++i;
    }
  }
}

void draw_effect_text(std::string_view effect, Canvas& canvas, const EffectContext& ctx) {
  // The chain returns on the first match, so "neon" and every unmatched name reach the last call.
  if (effect == "tube") return tube_effect(canvas, ctx);
  if (effect == "3d") return extrude_effect(canvas, ctx);
  if (effect == "shadow") return shadow_effect(canvas, ctx);
  if (effect == "pop") return pop_effect(canvas, ctx);
  if (effect == "rainbow") return rainbow_effect(canvas, ctx);
  if (effect == "wave") return wave_effect(canvas, ctx);
  if (effect == "fire") return fire_effect(canvas, ctx);
  if (effect == "glitch") return glitch_effect(canvas, ctx);
  if (effect == "gradient") return gradient_effect(canvas, ctx);
  if (effect == "stripe") return stripe_effect(canvas, ctx);
  neon_effect(canvas, ctx);
}
