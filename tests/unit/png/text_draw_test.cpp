// Wrapping, measuring and drawing text for the cover tasks, checked at pixels whose value is exact.
#include "png/text_draw.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "image/ops.h"
#include "png/builtin_fonts.h"
#include "unit/png/font_fixtures.h"
#include "util/saturate.h"
#include "util/text.h"

namespace {

// The same full-block character as kBlock, as a code point, for looking up its glyph in a font.
constexpr char32_t kFullBlock = 0x2588;
const std::string kBlock = "█";
constexpr ColorWord kRed = color_word(255, 0, 0);
constexpr ColorWord kBlue = color_word(0, 0, 255);

using Pixel = std::array<uint8_t, 4>;
// Reads the four RGBA bytes at (x, y); x and y must lie inside the picture, since nothing is
// checked.
Pixel pixel(const RgbaImage& img, int64_t x, int64_t y) {
  const uint8_t* p = img.row(static_cast<uint32_t>(y)) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}
// The colour word packs red in the low byte, then green and blue; the colour's own alpha byte is
// ignored and the result is always opaque.
Pixel opaque(ColorWord c) { return {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255}; }

TextStyle style(FontRef font, float size, ColorWord fill, ColorWord outline, int32_t width,
                Slant slant = Slant::Upright) {
  return {std::move(font), size, fill, outline, width, slant};
}

// The ink of a full block (a plain rectangle) in pixels, for a line box with top-left (x, y).
struct Box {
  // Edges in fractional pixels, y growing downwards as in the picture.
  double l, t, r, b;
  Box grown(double w) const { return {l - w, t - w, r + w, b + w}; }
  // With a margin for the rasterizer's 1/64-pixel grid.
  bool holds(int64_t x, int64_t y) const {
    // A pixel is held only if its whole unit square lies inside the box, less the margin, so
    // partly covered edge pixels are left out of exact colour checks.
    return x >= l + 0.02 && x + 1 <= r - 0.02 && y >= t + 0.02 && y + 1 <= b - 0.02;
  }
  // Any overlap of the pixel's unit square with the box, widened by the margin, counts, so edge
  // pixels with partial coverage are treated as reachable.
  bool touches(int64_t x, int64_t y) const {
    return x + 1 > l - 0.02 && x < r + 0.02 && y + 1 > t - 0.02 && y < b + 0.02;
  }
};

// The scale is size per font unit of (ascent - descent), and the baseline sits ascent * scale
// below the top. Font y grows upwards, so y_max gives the box's top and y_min its bottom.
Box block_ink(const Font& f, float size, double x, double y) {
  const float s = size / static_cast<float>(f.ascent() - f.descent());
  const GlyphBounds g = *f.glyph_bounds(f.glyph_id(kFullBlock));
  const double baseline = y + static_cast<double>(static_cast<float>(f.ascent()) * s);
  return {x + g.x_min * s, baseline - g.y_max * s, x + g.x_max * s, baseline - g.y_min * s};
}

// Pixels wholly inside a `solid` box hold `color` (within `tolerance`: repeated stamps of one
// colour may lose a unit to truncation); pixels clear of every `reach` box are untouched.
void expect_pixels(const RgbaImage& img, const std::vector<Box>& solid, ColorWord color, const std::vector<Box>& reach,
                   const std::vector<Box>& exclude = {}, int tolerance = 0) {
  // Counts the exactly checked pixels so that the expectation cannot pass with no pixel tested.
  int checked = 0;
  for (int64_t y = 0; y < img.height; ++y) {
    for (int64_t x = 0; x < img.width; ++x) {
      const Pixel p = pixel(img, x, y);
      // An excluded pixel skips the colour check but still falls through to the untouched check
      // below, so an exclusion never lets stray ink pass.
      const bool excluded = std::any_of(exclude.begin(), exclude.end(), [&](const Box& b) { return b.touches(x, y); });
      if (!excluded && std::any_of(solid.begin(), solid.end(), [&](const Box& b) { return b.holds(x, y); })) {
        const Pixel want = opaque(color);
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(p[k], want[k], tolerance) << "at " << x << "," << y;
        ++checked;
      } else if (std::none_of(reach.begin(), reach.end(), [&](const Box& b) { return b.touches(x, y); })) {
        ASSERT_EQ(p, (Pixel{0, 0, 0, 0})) << "untouched at " << x << "," << y;
      }
    }
  }
  // Fails if no pixel lay wholly inside a solid box, for example when the boxes miss the picture.
  EXPECT_GT(checked, 0);
}

// The program's built-in bold CJK face, or none when it cannot be loaded.
FontRef builtin_cjk_font() {
  const BuiltinFont bold = builtin_bold_font();
  auto loaded = load_embedded_font(bold.file_name, bold.bytes);
  // Gives null rather than failing, so each caller asserts the font before using it.
  return loaded.ok() ? (*loaded)->font : nullptr;
}

// The short last line is centred by padding it on the left with (n - length) / 2 spaces: "89"
// under n = 4 gets one space, "789" under n = 7 gets two. Control characters (newline, return,
// tab, U+0085, U+007F) are dropped before cutting, while spaces and U+00A0 are kept and counted as
// characters.
TEST(WrapChars, CutsCharactersIntoLinesAndCentresTheShortLast) {
  struct Case {
    std::string text;
    uint32_t n;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"0123456789", 4, {"0123", "4567", " 89"}},
      {"0123456789", 5, {"01234", "56789"}},
      {"0123456789", 7, {"0123456", "  789"}},
      {"abc", 9, {"   abc"}},
      {"\n\r\n\t", 3, {}},
      {"", 3, {}},
      {"ab\ncd\te", 3, {"abc", "de"}},
      {"ab\ncd", 6, {" abcd"}},
      {"春眠不觉晓", 2, {"春眠", "不觉", "晓"}},
      {"a\u0085b\u007Fc\u00A0", 2, {"ab", "c\u00A0"}},
      {"hello world", 4, {"hell", "o wo", "rld"}},
  };
  // An empty or all-control text gives no lines at all, not one empty line.
  for (const Case& c : cases) EXPECT_EQ(wrap_chars(c.text, c.n), c.lines) << c.text << " by " << c.n;
}

TEST(MeasureLines, SumsScaledAdvancesAndKerningOfTheWidestLine) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  // The scale at size 48 in font units; measure_lines is expected to use the same scale.
  const float s = 48.0f / 2384.0f;
  const GlyphId a = f->glyph_id('A'), v = f->glyph_id('V');
  const float av = (f->advance(a) + f->kerning(a, v) + f->advance(v)) * s;
  // The widest line is "AV", so the width is its two advances plus the kerning between them. The
  // height counts every line, the empty one included: 3 x 48 = 144.
  const TextBlockSize m = measure_lines(*f, {"A", "AV", ""}, 48.0f);
  EXPECT_NEAR(m.width, av, 1e-3);
  EXPECT_LT(m.width, (f->advance(a) + f->advance(v)) * s) << "the kerning pulls A and V together";
  EXPECT_EQ(m.height, 144.0f);

  const TextBlockSize none = measure_lines(*f, {}, 30.5f);
  EXPECT_EQ(none.width, 0.0f);
  EXPECT_EQ(none.height, 30.5f) << "an empty list measures one line high";
}

// Each channel moves towards the colour by the coverage, truncated: 255 towards 0 at one half
// gives 127, and alpha moves towards 255 too. A negative coverage acts like its magnitude, and
// coverage above 1 is capped at full.
TEST(BlendCoverage, MixesTowardsTheOpaqueColourCappedAtFullCoverage) {
  struct Case {
    Pixel before;
    float coverage;
    Pixel after;
  };
  const std::vector<Case> cases = {
      {{255, 255, 255, 255}, 0.5f, {255, 127, 127, 255}},
      {{0, 0, 0, 0}, 0.5f, {127, 0, 0, 127}},
      {{0, 0, 0, 0}, -0.5f, {127, 0, 0, 127}},
      {{255, 255, 255, 255}, 1.0f, {255, 0, 0, 255}},
      {{255, 255, 255, 255}, 1.7f, {255, 0, 0, 255}},
      {{0, 0, 0, 0}, 2.0f, {255, 0, 0, 255}},
      {{10, 20, 30, 40}, 0.0f, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    Pixel p = c.before;
    // The colour word carries alpha 0, yet the fully covered results are opaque, so its alpha byte
    // plays no part.
    blend_coverage(p.data(), color_word(255, 0, 0, 0), c.coverage);
    EXPECT_EQ(p, c.after) << "coverage " << c.coverage;
  }
}

TEST(DrawText, FillsTheGlyphsInkAndNothingOutsideIt) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  RgbaImage img = make_picture(80, 80);
  // Draws the block with its line box's top-left corner at (10, 12), matching the box that
  // block_ink works out below.
  draw_text_on_image(img, kRed, 10, 12, 48.0f, *f, kBlock);
  const Box ink = block_ink(*f, 48.0f, 10, 12);
  expect_pixels(img, {ink}, kRed, {ink});
  // Checks that edge pixels get partial coverage rather than being rounded to all or nothing.
  const Pixel edge = pixel(img, 9, 30);  // the block's left edge lies 0.4 pixel into column 9
  EXPECT_GT(edge[3], 0);
  EXPECT_LT(edge[3], 255);
}

TEST(DrawText, ClipsAtThePicturesEdgesWithoutWrapping) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  RgbaImage img = make_picture(60, 60);
  // The second block of the first text starts past the right edge; the reach boxes include it, and
  // no solid box does, so any ink that wrapped round to the left would fail the untouched check.
  draw_text_on_image(img, kRed, 45, -10, 40.0f, *f, kBlock + kBlock);
  draw_text_on_image(img, kRed, -20, 30, 40.0f, *f, kBlock);
  const Box right = block_ink(*f, 40.0f, 45, -10), left = block_ink(*f, 40.0f, -20, 30);
  const float adv = f->advance(f->glyph_id(kFullBlock)) * 40.0f / 2384.0f;
  const Box right2 = block_ink(*f, 40.0f, 45 + adv, -10);
  expect_pixels(img, {right, left}, kRed, {right, right2, left});
}

TEST(DrawLines, PlacesLineKAtTheTruncatedSizeTimesK) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  RgbaImage img = make_picture(40, 110);
  // Line k's top is y + k * trunc(size): with size 30.6 the pitch is 30, so the second line's top
  // is 3 + 30 = 33.
  draw_lines(img, style(f, 30.6f, kRed, kBlue, 0), {kBlock, kBlock}, 4, 3);
  const Box first = block_ink(*f, 30.6f, 4, 3), second = block_ink(*f, 30.6f, 4, 33);
  // Tolerance 1 because ink from one line and the next may blend in the same colour twice.
  expect_pixels(img, {first, second}, kRed, {first, second}, {}, 1);
  EXPECT_EQ(pixel(img, 10, 33), opaque(kRed)) << "a pitch of 30.6 would leave row 33 partly covered";
}

TEST(DrawLines, StampsASquareOutlineOfWidthWUnderTheFill) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  RgbaImage img = make_picture(80, 80);
  draw_lines(img, style(f, 40.0f, kRed, kBlue, 3), {kBlock}, 20, 20);
  const Box ink = block_ink(*f, 40.0f, 20, 20), reach = ink.grown(3);
  // The fill must be exact inside the ink, and nothing may reach further than the width-3 outline.
  expect_pixels(img, {ink}, kRed, {reach});
  // Excluding the ink leaves the ring between the ink and the grown box, which must be the outline
  // colour, within one level for repeated stamps.
  expect_pixels(img, {reach}, kBlue, {reach}, {ink}, 1);
  // The corners are reached too: the outline is a square, not a disc.
  EXPECT_NEAR(pixel(img, static_cast<int64_t>(reach.l) + 1, static_cast<int64_t>(reach.t) + 1)[2], 255, 1);

  // A zero or negative width gives the same bytes as drawing the fill alone.
  for (int32_t w : {0, -3}) {
    RgbaImage plain = make_picture(80, 80), none = make_picture(80, 80);
    draw_text_on_image(plain, kRed, 20, 20, 40.0f, *f, kBlock);
    draw_lines(none, style(f, 40.0f, kRed, kBlue, w), {kBlock}, 20, 20);
    EXPECT_EQ(none.data, plain.data) << "width " << w << " draws no outline";
  }
}

TEST(DrawLines, ALaterLinesOutlineCoversAnEarlierLinesFill) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  RgbaImage img = make_picture(60, 120);
  draw_lines(img, style(f, 40.0f, kRed, kBlue, 3), {kBlock, kBlock}, 10, 10);
  const Box second = block_ink(*f, 40.0f, 10, 50);
  // Row 47 lies inside the first block but within three pixels above the second.
  ASSERT_TRUE(block_ink(*f, 40.0f, 10, 10).holds(20, 47));
  ASSERT_TRUE(second.grown(3).holds(20, 47) && !second.touches(20, 47));
  // Full blue with no red shows that the second line's outline was drawn after the first line's
  // fill, not under it.
  EXPECT_NEAR(pixel(img, 20, 47)[2], 255, 1);
  EXPECT_EQ(pixel(img, 20, 47)[0], 0);
}

TEST(DrawLines, ItalicShiftsEachRowRightByAQuarterPixelPerRowAboveTheBottom) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  RgbaImage upright = make_picture(120, 60), italic = make_picture(120, 60);
  draw_lines(upright, style(f, 40.0f, kRed, kBlue, 0, Slant::Upright), {kBlock}, 5, 3);
  draw_lines(italic, style(f, 40.0f, kRed, kBlue, 0, Slant::Italic), {kBlock}, 5, 3);
  // Height 40: a scratch of 42 rows, shear 10; row r moves 11 - r / 4 columns.
  for (int64_t r = 0; r < 42; ++r) {
    const int64_t shift = 11 - r / 4;
    for (int64_t c = 5; c + 11 < 120; ++c) {
      const uint8_t a = pixel(upright, c, 3 + r)[3], b = pixel(italic, c + shift, 3 + r)[3];
      // Only fully clear or fully covered pixels are compared; partly covered ones are left out.
      if (a == 0 || a == 255) { ASSERT_EQ(b, a) << "row " << r << " column " << c; }
    }
  }
  EXPECT_EQ(pixel(italic, 5 + 11, 3)[3], pixel(upright, 5, 3)[3]) << "the top row moves 11 columns";
}

TEST(DrawLines, ItalicBlockIsLaidOverThePictureAndClipped) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  RgbaImage img = make_picture(50, 50);
  std::fill(img.data.begin(), img.data.end(), 255);
  draw_lines(img, style(f, 40.0f, kRed, kBlue, 2, Slant::Italic), {kBlock}, 2, 2);
  EXPECT_EQ(pixel(img, 30, 20), opaque(kRed));
  // The scratch is drawn on a clear picture and composited over, so its clear pixels leave the
  // white background as it was.
  EXPECT_EQ(pixel(img, 1, 1), (Pixel{255, 255, 255, 255})) << "transparent scratch pixels leave the picture";
  // A block a million pixels high is sheared a quarter million columns right, past the picture:
  // only the part that lands on the picture is ever drawn, so this neither allocates it whole
  // nor changes a pixel.
  const ByteBuffer before = img.data;
  draw_lines(img, style(f, 1e6f, kRed, kBlue, 1, Slant::Italic), {kBlock}, 10, 10);
  // Drawn at x = 50, the picture's width, so no column is left to draw into and the picture must
  // stay unchanged.
  draw_lines(img, style(f, 40.0f, kBlue, kBlue, 0, Slant::Italic), {kBlock}, 50, 0);
  EXPECT_EQ(img.data, before);
}

TEST(BlendCoverage, APixelAtTheColourLosesAtMostOneLevelAndOneLevelBelowStaysThere) {
  // The outline's plane rests on this: after a full-coverage blend, later partial blends can only
  // take a channel from C to C - 1, never further and never back.
  for (int c = 0; c < 256; ++c) {
    const uint8_t v = static_cast<uint8_t>(c);
    const ColorWord color = color_word(v, v, v);
    for (int k = 1; k < 255; ++k) {
      const float coverage = static_cast<float>(k) / 255.0f;
      Pixel at = {v, v, v, 255};
      blend_coverage(at.data(), color, coverage);
      // Blending a grey already at the colour may truncate it by one level, never more.
      ASSERT_TRUE(at[0] == v || at[0] == v - 1) << "colour " << c << " coverage " << k;
      if (c == 0) continue;
      const uint8_t below = static_cast<uint8_t>(c - 1);
      Pixel one_below = {below, below, below, 254};
      blend_coverage(one_below.data(), color, coverage);
      ASSERT_EQ(one_below[0], below) << "colour " << c << " coverage " << k;
      // At 255, alpha 254 must stay at 254 as well as the colour channels.
      if (c == 255) { ASSERT_EQ(one_below[3], 254) << "alpha, coverage " << k; }
    }
  }
}

// ---- The outline against the stamps it stands for ----

// The outline as first written, kept as the reference: each line's glyphs blended in the outline
// colour once per offset of the square -w..w but (0, 0), then in the fill colour; italic blocks
// drawn so into a clear scratch, sheared and laid over the picture.
void stamp_reference(RgbaImage& img, const std::vector<GlyphMask>& masks, int64_t dx, int64_t dy, ColorWord color) {
  // Pixels with zero coverage or falling outside the picture after the (dx, dy) shift are skipped,
  // so a mask may hang over any edge.
  for (const GlyphMask& m : masks) {
    for (int64_t j = 0; j < m.height; ++j) {
      for (int64_t i = 0; i < m.width; ++i) {
        const int64_t x = m.left + dx + i, y = m.top + dy + j;
        const uint8_t v = m.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
        if (v == 0 || x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
        blend_coverage(img.row(static_cast<uint32_t>(y)) + x * 4, color, static_cast<float>(v) / 255.0f);
      }
    }
  }
}

void upright_reference(RgbaImage& img, const TextStyle& s, const std::vector<std::string>& lines, int64_t x,
                       int64_t y) {
  const Font& font = *s.font;
  const float scale = scale_per_line_height(font, s.size);
  // A negative outline width is treated as 0, which leaves only the fill stamp.
  const int64_t w = std::max(s.outline_width, 0);
  // The clip is widened by w on each side because glyph pixels up to w outside the picture can be
  // shifted into it by an outline offset.
  const PixelBox clip{-w, -w, int64_t{img.width} + w, int64_t{img.height} + w};
  for (size_t k = 0; k < lines.size(); ++k) {
    // The same truncated pitch as draw_lines: line k starts k * trunc(size) rows below y.
    const double top = static_cast<double>(y + static_cast<int64_t>(k) * saturate::trunc<int32_t>(s.size));
    std::vector<GlyphMask> masks;
    for_each_glyph(font, lines[k], scale, [&](GlyphId g, float pen) {
      const double baseline = static_cast<double>(static_cast<float>(font.ascent()) * scale);
      if (auto m = font.rasterize(g, scale, static_cast<double>(x) + pen, top + baseline, clip)) masks.push_back(*m);
    });
    // Each line gets all of its outline offsets before its fill, and then the next line is drawn.
    // This ordering puts a later line's outline over an earlier line's fill.
    for (int64_t i = -w; i <= w; ++i) {
      for (int64_t j = -w; j <= w; ++j) {
        if (i != 0 || j != 0) stamp_reference(img, masks, i, j, s.outline);
      }
    }
    stamp_reference(img, masks, 0, 0, s.fill);
  }
}

void lines_reference(RgbaImage& img, const TextStyle& s, const std::vector<std::string>& lines, uint32_t x,
                     uint32_t y) {
  // Upright text is stamped straight into the picture; only italic goes through a scratch and
  // shear.
  if (s.slant == Slant::Upright) return upright_reference(img, s, lines, x, y);
  const TextBlockSize block = measure_lines(*s.font, lines, s.size);
  // The scratch width leaves room for the slant: ceil(height / 4) + trunc(width) + 1. A block 40
  // high and 30 wide gives 10 + 30 + 1 = 41 columns.
  const uint64_t u =
      uint64_t{saturate::trunc<uint32_t>(std::ceil(0.25f * block.height))} + saturate::trunc<uint32_t>(block.width) + 1;
  const uint64_t v = uint64_t{saturate::trunc<uint32_t>(block.height)} + 2;
  const uint64_t shear = saturate::trunc<uint32_t>(static_cast<float>(v) * 0.25f);
  // Clamped to the columns left right of x, so a block that runs past the edge never allocates
  // past the picture; at x equal to the width this is 0.
  const uint64_t sheared_width = std::min<uint64_t>(u + shear + 1, img.width - x);
  const uint32_t scratch_w = static_cast<uint32_t>(std::min(u, sheared_width));
  const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(v, img.height - y));
  RgbaImage scratch = make_picture(scratch_w, rows);
  // The upright text is drawn into a clear scratch at its origin, then shifted row by row and
  // composited, so clear scratch pixels leave the picture untouched.
  upright_reference(scratch, s, lines, 0, 0);
  RgbaImage sheared = make_picture(static_cast<uint32_t>(sheared_width), rows);
  for (uint32_t r = 0; r < rows; ++r) {
    // The top row moves shear + 1 columns and each group of four rows below moves one column less.
    const uint64_t shift = shear + 1 - r / 4;
    // Rows shifted wholly past the sheared width are left clear.
    if (shift >= sheared_width) continue;
    const uint64_t count = std::min<uint64_t>(scratch_w, sheared_width - shift);
    std::copy_n(scratch.row(r), count * 4, sheared.row(r) + shift * 4);
  }
  // The sheared block is composited over the picture with its top-left corner at (x, y).
  composite_over(img, sheared, x, y);
}

TEST(DrawLines, TheOutlineIsThePictureThatStampingEveryOffsetOfTheSquareGives) {
  FontRef cjk = builtin_cjk_font(), latin = dejavu_font();
  ASSERT_TRUE(cjk && latin);
  struct Case {
    FontRef font;
    std::vector<std::string> lines;
    float size;
    int32_t x, y;
  };
  // Two lines, so the second line's outline lies over the first line's fill; text cut by the
  // picture's edges; Latin with kerning and thin strokes; bold CJK.
  const std::vector<Case> texts = {
      {cjk, wrap_chars("春江潮水连海平海上明月", 6), 41.5f, 6, 4},
      {latin, {"AVATAR Wave Tj", "Kerning il1 ."}, 33.0f, 190, 70},
      {latin, {"Tiny outline text"}, 13.0f, 3, 100},
  };
  // Channels at 0, 255 and the values in between whose blends truncate a level at the colour.
  const ColorWord colors[][2] = {{color_word(255, 255, 255), color_word(0, 0, 0)},
                                 {color_word(255, 220, 40), color_word(253, 251, 250)},
                                 {color_word(30, 240, 200), color_word(200, 30, 60)}};
  int compared = 0;
  for (const Case& t : texts) {
    for (int32_t width : {1, 2, 4, 7}) {
      for (Slant slant : {Slant::Upright, Slant::Italic}) {
        for (bool clear : {false, true}) {
          // The colour pair changes every two comparisons, cycling through the three pairs, so a
          // clear and a patterned background share each pair.
          const auto& [fill, outline] = colors[(compared / 2) % 3];
          SCOPED_TRACE(testing::Message() << t.lines[0] << " width " << width << " italic " << (slant == Slant::Italic)
                                          << " clear " << clear);
          RgbaImage before = make_picture(320, 150);
          // With clear false the picture is a gradient, so the blends run against varied
          // backgrounds; otherwise it stays fully clear.
          for (uint32_t y = 0; !clear && y < before.height; ++y) {
            for (uint32_t x = 0; x < before.width; ++x) {
              uint8_t* p = before.row(y) + x * 4;
              p[0] = static_cast<uint8_t>(x * 7 + y), p[1] = static_cast<uint8_t>(255 - y), p[2] = 250, p[3] = 255;
            }
          }
          const TextStyle s = style(t.font, t.size, fill, outline, width, slant);
          RgbaImage drawn = before, want = before;
          draw_lines(drawn, s, t.lines, t.x, t.y);
          lines_reference(want, s, t.lines, t.x, t.y);
          int worst = 0;
          size_t differing = 0;
          for (size_t k = 0; k < drawn.data.size(); ++k) {
            const int d = std::abs(int{drawn.data[k]} - int{want.data[k]});
            worst = std::max(worst, d);
            differing += d != 0;
          }
          // The drawn picture must equal the stamped reference in every byte, not just within a
          // tolerance.
          EXPECT_EQ(differing, 0u) << "largest difference " << worst << " levels";
          // Guards against both sides passing by drawing nothing.
          EXPECT_NE(drawn.data, before.data);
          ++compared;
        }
      }
    }
  }
}

TEST(LayLines, PaintingTheLaidRowsInCutsGivesThePictureAndLeavesEveryOtherRow) {
  FontRef cjk = builtin_cjk_font(), latin = dejavu_font();
  ASSERT_TRUE(cjk && latin);
  struct Case {
    FontRef font;
    std::vector<std::string> lines;
    float size;
    int32_t y, outline;
    Slant slant;
  };
  // Descenders and accents past the line box, several lines, text cut by the top and the bottom,
  // slanted blocks (whose scratch is taller than the ink).
  for (const Case& c :
       {Case{cjk, wrap_chars("春江潮水连海平海上明月", 4), 37.0f, 20, 4, Slant::Upright},
        Case{latin, {"Égypte gjpqy", "ÅÇ Tj"}, 31.0f, 40, 0, Slant::Upright},
        Case{latin, {"Top cut"}, 40.0f, -12, 3, Slant::Upright}, Case{cjk, {"底部"}, 60.0f, 170, 7, Slant::Upright},
        Case{latin, {"Égypte gjpqy", "ÅÇ Tj"}, 31.0f, 30, 2, Slant::Italic},
        Case{cjk, {"底部"}, 60.0f, 150, 1, Slant::Italic}}) {
    SCOPED_TRACE(c.lines[0] + (c.slant == Slant::Italic ? " italic" : ""));
    RgbaImage before = make_picture(300, 200);
    // A non-repeating byte pattern makes any stray or missing write show up as a difference.
    for (size_t k = 0; k < before.data.size(); ++k) before.data[k] = static_cast<uint8_t>(k * 37 % 251);
    const TextStyle s = style(c.font, c.size, kRed, kBlue, c.outline, c.slant);
    // The lines are laid out once against the picture's size, and the layout is then painted
    // either whole or in row bands.
    const LaidText laid = lay_lines(s, c.lines, 5, c.y, before.width, before.height);
    RgbaImage whole = before, cut = before;
    paint(whole, laid);
    // Cuts as a decoder reports them: 16 rows, then uneven ones, each painted once in order.
    for (int64_t top = 0, step = 16; top < cut.height; top += step, step = step % 13 + 3) {
      paint(cut, laid, {top, top + step});
    }
    // Painting in bands must give the same picture as one whole paint, so a row must come out the
    // same whichever band paints it.
    EXPECT_TRUE(whole.data == cut.data);

    RgbaImage drawn = before;
    draw_lines(drawn, s, c.lines, 5, c.y);
    // Laying and painting must produce exactly the bytes draw_lines produces.
    EXPECT_TRUE(drawn.data == whole.data);
    int64_t first = -1, last = -1;
    for (uint32_t y = 0; y < whole.height; ++y) {
      if (!std::equal(whole.row(y), whole.row(y) + whole.stride(), before.row(y))) {
        if (first < 0) first = y;
        last = y;
      }
    }
    ASSERT_GE(first, 0);
    // Every changed row must fall within laid.rows, whose bottom is exclusive.
    EXPECT_LE(laid.rows.top, first);
    EXPECT_GT(laid.rows.bottom, last);
    // The glyphs' whole-pixel boxes: at most a row each way beyond the ink, unless cut there.
    if (first > 0) { EXPECT_GE(laid.rows.top, first - 1); }
    // The bottom may be at most one row past the last changed row, beyond the exclusive end at
    // last + 1.
    if (last + 1 < whole.height) { EXPECT_LE(laid.rows.bottom, last + 1 + 1); }
  }
}

TEST(CompositeOver, KeepsReplacesOrMixesByTheSourceAlpha) {
  RgbaImage dst = make_picture(3, 1), src = make_picture(3, 1);
  std::fill(dst.data.begin(), dst.data.end(), 255);
  // Three source pixels: blue with alpha 0, opaque green, and red with alpha 128.
  const uint8_t s[] = {0, 0, 255, 0, 0, 255, 0, 255, 255, 0, 0, 128};
  std::copy(std::begin(s), std::end(s), src.data.begin());
  composite_over(dst, src, 0, 0);
  // Source alpha 0 leaves the white destination as it was.
  EXPECT_EQ(pixel(dst, 0, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(dst, 1, 0), (Pixel{0, 255, 0, 255}));
  // Half-transparent red over white: green and blue become (1 - 128/255) x 255, cut to 126.
  EXPECT_EQ(pixel(dst, 2, 0), (Pixel{255, 126, 126, 255}));

  RgbaImage clear = make_picture(2, 2);
  // Offset (1, -1) puts the source's only row above the picture, so nothing lands.
  composite_over(clear, src, 1, -1);
  EXPECT_EQ(clear.data, ByteBuffer(16, 0)) << "rows above the picture are clipped";
  // At (-1, 1) the first source pixel falls off the left edge and the opaque green one lands at
  // column 0.
  composite_over(clear, src, -1, 1);
  EXPECT_EQ(pixel(clear, 0, 1), (Pixel{0, 255, 0, 255}));
}

TEST(DrawText, ThreadsDrawingWithOneFontGetTheSamePictures) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  const std::vector<std::string> lines = {"AVATAR 文字", "Wave ████"};
  // Each call draws a fresh picture with the one shared font, so any state kept in the font
  // between draws would show as a differing result.
  auto draw = [&] {
    RgbaImage img = make_picture(160, 80);
    draw_lines(img, style(f, 27.3f, kRed, kBlue, 1, Slant::Italic), lines, 3, 4);
    return img.data;
  };
  const auto expected = draw();
  std::vector<std::thread> threads;
  std::vector<int> same(6, 0);
  for (size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own slot of same, so the counters need no lock.
      for (int i = 0; i < 10; ++i) same[t] += draw() == expected;
    });
  }
  for (auto& t : threads) t.join();
  for (int s : same) EXPECT_EQ(s, 10);
}

// ---- The drawn sample ----

// A PNG of the picture with stored (uncompressed) deflate blocks: enough for a test to show it.
std::string tiny_png(const RgbaImage& img) {
  // The CRC-32 that PNG puts after each chunk, taken over the chunk type and data.
  auto crc = [](const std::string& s) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : s) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // Each chunk is a big-endian length of the data alone, the type, the data, then the CRC.
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  std::string raw;
  for (uint32_t y = 0; y < img.height; ++y) {
    // Each row starts with filter byte 0, so the rows are stored unfiltered.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(img.row(y)), img.stride());
  }
  // A zlib stream header, followed by stored blocks that are not compressed.
  std::string z = "\x78\x01";
  // A stored block holds at most 65535 bytes, so the raw rows are cut into that many per block.
  for (size_t at = 0; at < raw.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    // The block header byte is 1 on the last block only, then come LEN and its ones' complement
    // NLEN, both little-endian.
    z += char(at + n == raw.size());
    z += char(n & 0xFF), z += char(n >> 8), z += char(~n & 0xFF), z += char((~n >> 8) & 0xFF);
    z += raw.substr(at, n);
  }
  uint32_t a = 1, b = 0;
  // Adler-32 over the uncompressed bytes, appended big-endian as the zlib stream requires.
  for (unsigned char ch : raw) a = (a + ch) % 65521, b = (b + a) % 65521;
  z += be32(b << 16 | a);
  // Bit depth 8, colour type 6 (RGBA), then default compression, filter and no interlace.
  const std::string ihdr = be32(img.width) + be32(img.height) + std::string{8, 6, 0, 0, 0};
  return "\x89PNG\r\n\x1A\n" + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

TEST(DrawSample, ChineseAndLatinDrawWithTheBuiltInFontsAndAUsersFont) {
  const BuiltinFont bold = builtin_bold_font(), regular = builtin_regular_font();
  auto b = load_embedded_font(bold.file_name, bold.bytes);
  auto r = load_embedded_font(regular.file_name, regular.bytes);
  FontRef user = dejavu_font();
  ASSERT_TRUE(b.ok() && r.ok() && user);

  RgbaImage img = make_picture(720, 460);
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* p = img.row(y) + x * 4;
      // A gradient background, so fills and outlines are seen against changing colours.
      p[0] = static_cast<uint8_t>(40 + y / 4), p[1] = static_cast<uint8_t>(60 + x / 8), p[2] = 150, p[3] = 255;
    }
  }
  const Font& cjk_bold = *(*b)->font;
  const auto title = wrap_chars("春江潮水连海平，海上明月共潮生", 8);
  draw_lines(img, style((*b)->font, 56.0f, color_word(255, 220, 40), color_word(20, 20, 20), 3), title, 24, 16);
  draw_lines(img, style((*b)->font, 44.0f, color_word(255, 255, 255), color_word(200, 30, 60), 2, Slant::Italic),
             {"斜体标题 Italic 2024"}, 24, 150);
  draw_lines(img, style((*r)->font, 36.0f, color_word(255, 255, 255), 0, 0), {"常规字体：封面文字 AVATAR 123"}, 24,
             230);
  draw_lines(img, style(user, 40.0f, color_word(30, 240, 200), color_word(0, 0, 0), 1),
             {"User font: Wave AVATAR  Tj", "Kerning AV To Ta"}, 24, 300);

  // Every CJK character drew a real glyph, and the fill colour shows in each block.
  for (char32_t c : text::to_u32("春江潮水连海平海上明月共潮生斜体标题常规字封面文"))
    EXPECT_NE(cjk_bold.glyph_id(c), 0u);
  auto count = [&](uint32_t y0, uint32_t y1, Pixel want) {
    int n = 0;
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < img.width; ++x) n += pixel(img, x, y) == want;
    }
    return n;
  };
  // Fill colour pixels are counted exactly in each text's band of rows, so each block must show
  // its fill fully opaque somewhere.
  EXPECT_GT(count(16, 140, opaque(color_word(255, 220, 40))), 500);
  EXPECT_GT(count(150, 200, Pixel{255, 255, 255, 255}), 200);
  EXPECT_GT(count(300, 380, opaque(color_word(30, 240, 200))), 200);

  const fs::path out = fs::path(QUARMEL_TEST_OUTPUT_DIR) / "fonts-sample.png";
  // The picture is written for a person to view; the test checks only that the file exists.
  std::ofstream(out, std::ios::binary) << tiny_png(img);
  EXPECT_TRUE(fs::exists(out));
}

}  // namespace
