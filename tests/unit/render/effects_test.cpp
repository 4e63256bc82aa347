// The effect recipes through pixel facts that hold exactly: which colour ends on top inside the
// letters, what stays transparent, and the per-row and per-character colourings.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "png/effects.h"
#include "render_fixtures.h"

namespace {

// Colours made with three components are opaque, as the solid-alpha text test shows.
constexpr ColorWord kText = color_word(0, 255, 255);
constexpr ColorWord kGlow = color_word(255, 0, 200);
constexpr ColorWord kAccent = color_word(255, 0, 150);
constexpr size_t kW = 400, kH = 200;

const char* const kEffects[] = {"neon", "tube", "3d",     "shadow",   "pop",   "rainbow",
                                "wave", "fire", "glitch", "gradient", "stripe"};

// A Scene holds the font cache, the laid-out lines and the scale for an effect context. Each draw
// starts from a fresh transparent canvas, so successive draws do not pile up.
struct Scene {
  GlyphCache font{test_font()};
  std::vector<LineLayout> lines;
  double scale = 1.0;

  EffectContext context() { return EffectContext{font, lines, kW, kH, scale, kText, kGlow, kAccent}; }
  Canvas draw(std::string_view effect) {
    Canvas c(kW, kH);
    draw_effect_text(effect, c, context());
    return c;
  }
};

// Five full blocks at size 40, well inside the canvas.
Scene block_scene(size_t chars = 5, float size = 40) {
  Scene s;
  // The line starts at x = 100 and its top is at y = 60, sized by measure_text.
  s.lines.push_back(laid_line(s.font, block_chars(chars), size, 100, 60));
  return s;
}

struct Point {
  size_t x, y;
};

// The middle of the ink of character i of a line of full blocks whose baseline is moved by dy.
Point block_middle(Scene& s, const LineLayout& line, size_t i, double dy = 0) {
  // The pen for character i is line.x plus i block advances. Halving the sum of the glyph bounds
  // finds the ink centre. Font y grows upwards while canvas y grows down, so the centre is
  // subtracted from the baseline. dy moves the baseline, as the wave effect does.
  const Font& f = s.font.font();
  const auto b = f.glyph_bounds(f.glyph_id(0x2588));
  const float px = scale_per_em(f, line.size);
  const double pen = line.x + i * measure_text(s.font, line.size, "\u2588").width;
  const double baseline = line_baseline(f, line) + dy;
  return {static_cast<size_t>(pen + (b->x_min + b->x_max) / 2.0 * px),
          static_cast<size_t>(baseline - (b->y_min + b->y_max) / 2.0 * px)};
}

}  // namespace

TEST(Effects, NoLinesLeaveTheCanvasTransparent) {
  Scene s;
  // With no lines, no effect may leave even one non-zero byte.
  for (const char* e : kEffects) EXPECT_TRUE(all_zero(s.draw(e))) << e;
}

TEST(Effects, OtherValuesDrawAsNeon) {
  Scene s = block_scene(2);
  const Canvas neon = s.draw("neon");
  // Names in another case, an empty name and an unknown name all give exactly the neon bytes.
  for (const char* e : {"NEON", "3D", "Wave", "", "sparkle"}) EXPECT_EQ(s.draw(e).bytes(), neon.bytes()) << e;
}

TEST(Effects, PixelsFarFromTheTextStayTransparent) {
  Scene s = block_scene();
  for (const char* e : kEffects) {
    const Canvas c = s.draw(e);
    // The two corners are far from the text; the final check makes sure each effect still drew
    // something.
    EXPECT_EQ(pixel_at(c, 0, 0), Rgba{}) << e;
    EXPECT_EQ(pixel_at(c, kW - 1, kH - 1), Rgba{}) << e;
    EXPECT_FALSE(all_zero(c)) << e;
  }
}

TEST(Effects, InsideTheLettersTheLastLayerShows) {
  struct Case {
    const char* effect;
    Rgba expected;
  };
  const Case cases[] = {
      {"neon", under_white(kText, 80)},                       // fill, then the white highlight
      {"3d", under_white(kText, 100)},                        // face, then the blurred highlight
      {"shadow", rgba_of(kText)},                             // the fill is the last layer
      {"pop", under_white(kText, 90)},                        // fill, then the highlight
      {"fire", under_white(color_word(255, 255, 200), 120)},  // pale fill under the white glow
      {"glitch", rgba_of(kText)},                             // the outlined fill comes last
  };
  Scene s = block_scene();
  // The middle of the third block sits deep inside the ink, where every layer covers fully.
  const Point mid = block_middle(s, s.lines[0], 2);
  for (const Case& c : cases) EXPECT_EQ(pixel_at(s.draw(c.effect), mid.x, mid.y), c.expected) << c.effect;
}

TEST(Effects, TubeHasAWhiteCoreOverTheTextColour) {
  Scene s = block_scene();
  const Point mid = block_middle(s, s.lines[0], 2);
  const Rgba p = pixel_at(s.draw("tube"), mid.x, mid.y);
  // White strokes at alpha 190 stacked twenty times over the opaque text-coloured stroke.
  EXPECT_EQ(p[3], 255);
  // Green and blue are already 255 in the text colour, and white keeps them there; only red is
  // lifted from 0.
  EXPECT_EQ(p[1], 255);
  EXPECT_EQ(p[2], 255);
  EXPECT_GT(p[0], 240);
}

TEST(Effects, GlitchIsRepeatableAndItsScanLinesDarkenWholeRows) {
  Scene s = block_scene();
  const Canvas c = s.draw("glitch");
  // A second draw must give the same bytes, so glitch's disorder is repeatable.
  EXPECT_EQ(s.draw("glitch").bytes(), c.bytes());
  const LineLayout& line = s.lines[0];
  const int64_t top = static_cast<int64_t>(line.y), bottom = static_cast<int64_t>(line.y + line.height);
  int dark = 0;
  for (int64_t y = 0; y < static_cast<int64_t>(kH); ++y) {
    // Scan lines run every fourth row, from 8 rows above the line's top to 8 below its bottom.
    // Column 0 lies outside the text, so only they show there, as black at alpha 60.
    const bool scan = y >= top - 8 && y < bottom + 8 && (y - (top - 8)) % 4 == 0;
    dark += scan;
    EXPECT_EQ(pixel_at(c, 0, y), (scan ? Rgba{0, 0, 0, 60} : Rgba{})) << y;
  }
  EXPECT_GT(dark, 15);
}

TEST(Effects, GradientRowsRunFromTextToGlow) {
  Scene s = block_scene(3, 60);
  const Canvas c = s.draw("gradient");
  const LineLayout& line = s.lines[0];
  Canvas mask(kW, kH);
  // Drawing opaque white marks the pixels the letters cover fully (alpha 255), where the gradient
  // must show undiluted.
  draw_text_run(mask, s.font, line.size, line.text, line.x, line_baseline(s.font.font(), line), 0xFFFFFFFFu);
  const int64_t y0 = static_cast<int64_t>(line.y), y1 = static_cast<int64_t>(line.y + line.height);
  size_t checked = 0;
  for (int64_t y = y0; y < y1; ++y) {
    // t goes from 0 at the line's top toward 1 at its bottom. Red runs 0→255, green 255→0 and blue
    // 255→200, from the text colour to the glow. At t = 0.5 that gives (128, 128, 228) after
    // rounding 127.5 and 227.5 up.
    const double t = static_cast<double>(y - y0) / (y1 - y0);
    const Rgba row = {static_cast<uint8_t>(std::round(255 * t)), static_cast<uint8_t>(std::round(255 - 255 * t)),
                      static_cast<uint8_t>(std::round(255 - 55 * t)), 255};
    for (size_t x = 0; x < kW; ++x) {
      if (pixel_at(mask, x, y)[3] != 255) continue;
      ASSERT_EQ(pixel_at(c, x, y), row) << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 5000u);
}

TEST(Effects, StripeBandsAlternateTextAndAccentUnderTheHighlight) {
  Scene s = block_scene(2, 90);
  const Canvas c = s.draw("stripe");
  const LineLayout& line = s.lines[0];
  // Each band is a ninth of the line height, but never thinner than 3 rows.
  const double band = std::max(3.0, line.height / 9);
  const Point mid = block_middle(s, line, 0);
  std::set<int64_t> bands;
  // Rows well inside the block, where the letter and its raised highlight both cover fully.
  for (size_t y = mid.y - 25; y <= mid.y + 25; ++y) {
    // Bands are counted from the line's top: even bands take the text colour and odd ones the
    // accent, both under the white highlight at 80.
    const int64_t k = static_cast<int64_t>((y - line.y) / band);
    bands.insert(k);
    EXPECT_EQ(pixel_at(c, mid.x, y), under_white(k % 2 == 0 ? kText : kAccent, 80)) << y;
  }
  EXPECT_GE(bands.size(), 4u);
}

TEST(Effects, RainbowCyclesSevenColoursPerCharacter) {
  Scene s = block_scene(8, 30);
  const Canvas c = s.draw("rainbow");
  const Rgba colours[7] = {{255, 0, 0, 255},   {255, 127, 0, 255}, {255, 255, 0, 255}, {0, 255, 0, 255},
                           {0, 200, 255, 255}, {75, 0, 130, 255},  {148, 0, 211, 255}};
  for (size_t i = 0; i < 8; ++i) {
    const Point p = block_middle(s, s.lines[0], i);
    EXPECT_EQ(pixel_at(c, p.x, p.y), colours[i % 7]) << i;
  }
}

TEST(Effects, WaveAlternatesTextAndGlowOnASine) {
  Scene s = block_scene(6, 30);
  const Canvas c = s.draw("wave");
  const LineLayout& line = s.lines[0];
  for (size_t i = 0; i < 6; ++i) {
    // The baseline of character i moves by sin(0.9 i) × 0.14 × height. Character 0 stays put, and
    // character 1 moves by about 0.11 of the height.
    const Point p = block_middle(s, line, i, std::sin(0.9 * i) * 0.14 * line.height);
    EXPECT_EQ(pixel_at(c, p.x, p.y), rgba_of(i % 2 == 0 ? kText : kGlow)) << i;
  }
}

TEST(Effects, SmallScalesShrinkBlursToCopiesAndKeepOneDepthLayer) {
  Scene s = block_scene();
  s.scale = 0.04;  // every radius rounds to 0 or 1; the 3D depth to one black layer at (1, 1)
  const Canvas c = s.draw("3d");
  Canvas expected(kW, kH);
  Canvas depth(kW, kH), face(kW, kH), light(kW, kH);
  const LineLayout& line = s.lines[0];
  const double base = line_baseline(s.font.font(), line);
  // The expected picture is built by hand: the black depth at (1, 1), then the face, then the
  // highlight raised by 2 × 0.04 px, blended in that order.
  draw_text_run(depth, s.font, line.size, line.text, line.x + 1, base + 1, color_word(0, 0, 0));
  draw_text_run(face, s.font, line.size, line.text, line.x, base, kText);
  draw_text_run(light, s.font, line.size, line.text, line.x, base - 2 * 0.04, color_word(255, 255, 255, 100));
  blend_over(expected, depth);
  blend_over(expected, face);
  blend_over(expected, light);  // R(1 x 0.04) = 0: no blur
  EXPECT_EQ(c.bytes(), expected.bytes());
}
