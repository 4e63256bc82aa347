// The canvas primitives: glyph runs, measuring, stroke offsets, blur, source-over and shifting.
#include <gtest/gtest.h>

#include <random>

#include "render_fixtures.h"

namespace {

// The box blur of one line exactly as defined: per pixel, the truncated mean of its clipped window.
std::vector<uint8_t> reference_blur_line(const std::vector<uint8_t>& px, int64_t r) {
  // n counts whole pixels at four bytes each, so the 20-byte line used below holds 5 pixels.
  const int64_t n = static_cast<int64_t>(px.size() / 4);
  std::vector<uint8_t> out(px.size());
  for (int64_t i = 0; i < n; ++i) {
    // The window is clipped to the line, so pixels near an end average fewer values: with r = 2,
    // pixel 0 averages pixels 0..2 (three values) and pixel 2 of five averages all five. Widening
    // i + r to 64 bits keeps r = INT32_MAX from overflowing.
    const int64_t a = std::max<int64_t>(0, i - r), b = std::min<int64_t>(n - 1, i + r);
    for (int c = 0; c < 4; ++c) {
      uint64_t sum = 0;
      // A 64-bit sum cannot overflow even when a huge radius puts every pixel of the line into one
      // window.
      for (int64_t k = a; k <= b; ++k) sum += px[4 * k + c];
      // The integer division truncates, so (255 + 255 + 254) / 3 gives 254, not 255.
      out[4 * i + c] = static_cast<uint8_t>(std::min<uint64_t>(sum / static_cast<uint64_t>(b - a + 1), 255));
    }
  }
  return out;
}

// Blurs every row first, then every column of the row-blurred bytes. Each pass truncates its
// means, so this order is part of the definition that box_blur must match byte for byte.
Canvas reference_blur(const Canvas& src, int64_t r) {
  const size_t w = src.width(), h = src.height();
  // pass is a working copy, so src stays untouched.
  ByteBuffer pass = src.bytes();
  for (size_t y = 0; y < h; ++y) {
    std::vector<uint8_t> row(pass.begin() + y * w * 4, pass.begin() + (y + 1) * w * 4);
    auto blurred = reference_blur_line(row, r);
    std::copy(blurred.begin(), blurred.end(), pass.begin() + y * w * 4);
  }
  for (size_t x = 0; x < w; ++x) {
    // Columns are strided in memory, so each one is gathered into a contiguous line of h pixels,
    // blurred and scattered back to its place.
    std::vector<uint8_t> col(h * 4);
    for (size_t y = 0; y < h; ++y) std::copy_n(pass.begin() + (y * w + x) * 4, 4, col.begin() + y * 4);
    auto blurred = reference_blur_line(col, r);
    for (size_t y = 0; y < h; ++y) std::copy_n(blurred.begin() + y * 4, 4, pass.begin() + (y * w + x) * 4);
  }
  return Canvas::from_bytes(w, h, pass);
}

// A fixed seed always yields the same bytes in all four channels, alpha included, so a failure
// reproduces exactly.
Canvas random_canvas(size_t w, size_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  ByteBuffer bytes(w * h * 4);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return Canvas::from_bytes(w, h, bytes);
}

Canvas one_pixel(Rgba p) { return Canvas::from_bytes(1, 1, {p[0], p[1], p[2], p[3]}); }

}  // namespace

TEST(BlendOver, FollowsStraightAlphaSourceOver) {
  struct Case {
    Rgba dst, src, expected;
  };
  // Straight alpha: out alpha = as + ad(1 - as), and each colour is the alpha-weighted sum divided
  // by it. In the fifth case both alphas are 100/255 = 0.392, so out = 0.392 + 0.608 × 0.392 =
  // 0.631, or 161 as a byte, and the colour is 255 × 0.392 / 0.631 = 158.6, which rounds to 159.
  const Case cases[] = {
      {{10, 20, 30, 40}, {200, 100, 50, 0}, {10, 20, 30, 40}},       // transparent source: unchanged
      {{10, 20, 30, 40}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque source: replaced
      {{0, 0, 0, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},      // over nothing: the source itself
      {{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 255}},
      {{0, 0, 0, 100}, {255, 255, 255, 100}, {159, 159, 159, 161}},
  };
  // Each case blends a one-pixel source over a one-pixel destination in place.
  for (const Case& c : cases) {
    Canvas dst = one_pixel(c.dst);
    blend_over(dst, one_pixel(c.src));
    EXPECT_EQ(pixel_at(dst, 0, 0), c.expected);
  }
}

TEST(BoxBlur, LineMeansAreTruncatedOverTheClippedWindow) {
  // Five pixels with red 10 to 50, all opaque except the last, whose alpha is 254.
  const std::vector<uint8_t> line = {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255, 50, 0, 0, 254};
  auto out = box_blur_line(line.data(), 5, 2);
  EXPECT_EQ(out[0], 20);    // (10 + 20 + 30) / 3
  EXPECT_EQ(out[8], 30);    // all five
  EXPECT_EQ(out[19], 254);  // (255 + 255 + 254) / 3 = 254.67, truncated
  // Radius 0 and negative radii both return the line unchanged.
  EXPECT_EQ(box_blur_line(line.data(), 5, 0), line);
  EXPECT_EQ(box_blur_line(line.data(), 5, -3), line);
  // Any radius beyond the line averages the whole line, and does so at once.
  auto wide = box_blur_line(line.data(), 5, INT32_MAX);
  // The mean of 10 to 50 over all five pixels is 150 / 5 = 30 at every position.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wide[4 * i], 30);
}

TEST(BoxBlur, MatchesThePlainDefinitionForAnyRadiusAndInk) {
  GlyphCache font(test_font());
  Canvas drawn(90, 70);
  draw_text_run(drawn, font, 30, "Ag\u2588", 20, 45, color_word(200, 40, 90, 230));
  const Canvas full = random_canvas(37, 23, 7);
  // One source has text in a partly transparent colour over transparent pixels. The other is fully
  // random, and every radius up to INT32_MAX must reproduce the two-pass definition exactly.
  for (const Canvas* src : std::initializer_list<const Canvas*>{&drawn, &full}) {
    for (int32_t r : {1, 2, 5, 30, 100, INT32_MAX}) {
      EXPECT_EQ(box_blur(*src, r).bytes(), reference_blur(*src, r).bytes()) << "radius " << r;
    }
    EXPECT_EQ(box_blur(*src, 0).bytes(), src->bytes());
  }
}

TEST(BoxBlur, BlendedStraightOntoACanvasMatchesBlurThenBlend) {
  // Text layers (opaque and partial, touching the edges or not) and layers of random bytes,
  // over a canvas of random bytes: every radius up to the 16-bit sums' limit and beyond it, and
  // canvases one pixel wide or high, which take the general passes.
  GlyphCache font(test_font());
  std::vector<Canvas> layers;
  // One opaque colour and one partly transparent colour, each drawn on a roomy canvas and on a
  // small one.
  for (ColorWord color : {color_word(255, 255, 255), color_word(200, 40, 90, 230)}) {
    Canvas drawn(90, 70);
    draw_text_run(drawn, font, 30, "Ag\u2588", 20, 45, color);
    layers.push_back(std::move(drawn));
    Canvas edge(40, 31);
    // The pen at x = -6 and size 40 on a 40×31 canvas makes the glyphs cross the canvas edges.
    draw_text_run(edge, font, 40, "\u2588W", -6, 36, color);
    layers.push_back(std::move(edge));
  }
  layers.push_back(random_canvas(37, 23, 7));
  layers.push_back(random_canvas(1, 19, 8));
  layers.push_back(random_canvas(23, 1, 9));
  // The seed advances for each case, so every layer and radius meets a different random base.
  uint32_t seed = 100;
  for (const Canvas& layer : layers) {
    // The radius list includes -1 and 0, so both paths must also agree when no blur happens.
    for (int32_t r : {-1, 0, 1, 2, 3, 7, 16, 17, 31, 62, 63, 64, 100, INT32_MAX}) {
      const Canvas base = random_canvas(layer.width(), layer.height(), ++seed);
      // expected and fused start as identical copies of base, so any difference comes from the
      // blend path alone.
      Canvas expected = Canvas::from_bytes(base.width(), base.height(), base.bytes());
      blend_over(expected, box_blur(layer, r));
      Canvas fused = Canvas::from_bytes(base.width(), base.height(), base.bytes());
      // blend_blurred_over blurs and blends in one call and must equal blurring with box_blur and
      // then calling blend_over.
      blend_blurred_over(fused, layer, r);
      EXPECT_EQ(fused.bytes(), expected.bytes()) << layer.width() << "x" << layer.height() << " radius " << r;
    }
  }
}

TEST(BlendPartial, FollowsTheSinglePrecisionRuleInEveryChannel) {
  // The rule written out channel by channel: single precision, rounded half away from zero.
  auto to_byte = [](float v) -> uint8_t {
    // !(v > 0) also catches NaN, which maps to 0. Values of 255 or more clamp to 255. The rest
    // round half up, so 127.5 gives 128 and 127.49 gives 127.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<uint8_t>(v - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
  };
  std::mt19937 rng(5);
  size_t checked = 0;
  for (int d = 0; d < 256; ++d) {
    for (int k = 1; k < 256; k += 3) {
      // The strength is k/255 times a random fraction, so it lies in [0, 1]. k takes 85 values (1,
      // 4, ..., 253), and 256 alphas × 85 gives 21760 checks, enough to pass the final count.
      const float a = static_cast<float>(k) / 255.0f * static_cast<float>(rng() % 256) / 255.0f;
      const Rgba dst{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                     static_cast<uint8_t>(d)};
      // blend_partial receives only red, green and blue plus a strength, so the source alpha byte
      // plays no part.
      const Rgba col{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0};
      Rgba got = dst;
      blend_partial(got.data(), col[0], col[1], col[2], a);
      // f is the destination's weight: its own alpha times what the source strength leaves over.
      const float f = (1.0f - a) * (static_cast<float>(d) / 255.0f);
      const float oa = a + f;
      Rgba want = dst;
      // oa is 0 only when both the strength and d are 0. The pixel then stays as it was instead of
      // dividing 0 by 0.
      if (oa > 0.0f) {
        for (int c = 0; c < 3; ++c) {
          want[c] = to_byte((static_cast<float>(dst[c]) * f + static_cast<float>(col[c]) * a) / oa);
        }
        // For example, a = 0.5 over d = 255 gives f = 0.5 and oa = 1, so alpha ends at 255.
        want[3] = to_byte(oa * 255.0f);
      }
      // ASSERT stops at the first mismatch, so one broken rule does not produce thousands of
      // failures.
      ASSERT_EQ(got, want) << "alpha " << d << " strength " << a;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20000u);
}

TEST(CanvasShift, MovesColumnsAndClearsTheRest) {
  const Canvas src = random_canvas(6, 3, 3);
  const Canvas right = canvas_shift_x(src, 2);
  const Canvas left = canvas_shift_x(src, -1);
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 6; ++x) {
      // Shifting right by 2 makes column x show source column x - 2 and leaves columns 0 and 1 all
      // zero.
      EXPECT_EQ(pixel_at(right, x, y), x >= 2 ? pixel_at(src, x - 2, y) : Rgba{});
      // Shifting left by 1 makes column x show source column x + 1 and clears the last column.
      EXPECT_EQ(pixel_at(left, x, y), x < 5 ? pixel_at(src, x + 1, y) : Rgba{});
    }
  }
  // A shift of the full width or more, in either direction, leaves nothing but zeros.
  EXPECT_TRUE(all_zero(canvas_shift_x(src, 6)));
  EXPECT_TRUE(all_zero(canvas_shift_x(src, -600)));
}

TEST(StrokeOffsets, TwelveOnTheCircleThenEightOnTheInnerOne) {
  // For radius 4, indices 0 and 3 lie at 0° and 90°, so the outer twelve are 30° apart. Indices 12
  // and 14 lie at 0° and 90° on radius 2.2 = 0.55 × 4, so the inner eight are 45° apart.
  const auto o = stroke_offsets(4);
  ASSERT_EQ(o.size(), 20u);
  EXPECT_DOUBLE_EQ(o[0].dx, 4);
  EXPECT_DOUBLE_EQ(o[0].dy, 0);
  EXPECT_NEAR(o[3].dx, 0, 1e-12);
  EXPECT_DOUBLE_EQ(o[3].dy, 4);
  EXPECT_DOUBLE_EQ(o[12].dx, 2.2);
  EXPECT_NEAR(o[14].dy, 2.2, 1e-12);
  // Below half a pixel the stroke is half a pixel.
  EXPECT_DOUBLE_EQ(stroke_offsets(0.1)[0].dx, 0.5);
  // A radius of -3 is raised to 0.5 as well, and its inner ring is 0.55 × 0.5 = 0.275.
  EXPECT_DOUBLE_EQ(stroke_offsets(-3)[12].dx, 0.275);
}

TEST(TextRun, AlphaZeroOrEmptyTextDrawsNothing) {
  GlyphCache font(test_font());
  Canvas c(60, 40);
  // A colour with alpha 0, then empty text, then a block pen far right of the 60-pixel width, then
  // a baseline far above the top: none of these may touch a byte.
  draw_text_run(c, font, 30, "A\u2588", 5, 30, color_word(255, 0, 0, 0));
  draw_text_run(c, font, 30, "", 5, 30, color_word(255, 0, 0));
  draw_text_run(c, font, 30, "\u2588", 500, 30, color_word(255, 0, 0));  // wholly outside
  draw_text_run(c, font, 30, "\u2588", 5, -200, color_word(255, 0, 0));
  EXPECT_TRUE(all_zero(c));
}

TEST(TextRun, OpaqueColourOverTransparencyKeepsItsValuesAndCoverageBecomesAlpha) {
  GlyphCache font(test_font());
  Canvas c(80, 60);
  // The fractional pen position leaves glyph edges partly covered.
  draw_text_run(c, font, 40, "\u2588", 10.3, 45.6, color_word(250, 20, 90));
  size_t inked = 0, solid = 0;
  for (size_t y = 0; y < 60; ++y) {
    for (size_t x = 0; x < 80; ++x) {
      const Rgba p = pixel_at(c, x, y);
      if (p[3] == 0) continue;
      ++inked;
      solid += p[3] == 255;
      // Over a transparent pixel the colour bytes stay exactly the drawing colour, whatever the
      // coverage; only alpha records the coverage.
      EXPECT_EQ((Rgba{p[0], p[1], p[2], 0}), (Rgba{250, 20, 90, 0}));
    }
  }
  EXPECT_GT(solid, 300u);
  EXPECT_GT(inked, solid);  // the fractional position leaves partly covered edges
}

TEST(TextRun, GlyphsCutByTheEdgesKeepTheirVisiblePixels) {
  GlyphCache font(test_font());
  Canvas whole(100, 100), cut(100, 100);
  draw_text_run(whole, font, 50, "W\u2588", 20.25, 60.5, color_word(0, 128, 255, 200));
  // The cut canvas is drawn with the pen moved by (-31, -27), so cut(x, y) must equal whole(x +
  // 31, y + 27). The loop limits 69 and 73 keep those source pixels inside the 100×100 canvas.
  draw_text_run(cut, font, 50, "W\u2588", 20.25 - 31, 60.5 - 27, color_word(0, 128, 255, 200));
  for (size_t y = 0; y < 73; ++y) {
    for (size_t x = 0; x < 69; ++x) ASSERT_EQ(pixel_at(cut, x, y), pixel_at(whole, x + 31, y + 27)) << x << "," << y;
  }
}

TEST(MeasureText, WidthIsThePenAdvanceAndHeightTheFontHeight) {
  GlyphCache font(test_font());
  const Font& f = test_font();
  const float s = scale_per_em(f, 32);
  EXPECT_FLOAT_EQ(s, 32.0f / f.units_per_em());
  // Worked in single precision and then widened, because the checks below demand exact equality.
  const double height = static_cast<float>(f.ascent() - f.descent()) * s;
  const TextExtent empty = measure_text(font, 32, "");
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, height);
  const TextExtent two = measure_text(font, 32, "\u2588\u2588");
  // Two blocks measure twice the block's advance in font units, scaled to size 32.
  EXPECT_FLOAT_EQ(static_cast<float>(two.width), 2 * f.advance(f.glyph_id(0x2588)) * s);
  EXPECT_EQ(two.height, height);
}

TEST(CanvasExport, CopiesTheBytesIntoAnRgbaImage) {
  const Canvas src = random_canvas(5, 4, 11);
  // The export keeps the dimensions, marks the pixels as 8-bit RGBA and copies the bytes
  // unchanged.
  auto image = canvas_from_rgba(src);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 5u);
  EXPECT_EQ(image->height, 4u);
  EXPECT_EQ(image->type, PixelType::RGBA8);
  EXPECT_EQ(image->data, src.bytes());
}

TEST(TextRun, EveryPixelFollowsThePartialBlendRule) {
  // Pixels of the drawing colour at every alpha, of another colour, and transparent ones: each
  // covered pixel must end as the general rule makes it at strength coverage x alpha / 255.
  GlyphCache font(test_font());
  const ColorWord color = color_word(30, 200, 120, 77);
  const size_t w = 64, h = 64;
  ByteBuffer bytes(w * h * 4);
  for (size_t i = 0; i < w * h; ++i) {
    // The alpha is 7i modulo 256. Since 7 is odd, every 256 consecutive pixels take all 256
    // alphas.
    const uint8_t a = static_cast<uint8_t>(i * 7);
    // Two pixels of every three already have the drawing colour; the third gets another colour
    // whose blue varies with its index.
    const bool same = i % 3 != 0;
    const Rgba p = same ? Rgba{30, 200, 120, a} : Rgba{200, 10, static_cast<uint8_t>(i), a};
    std::copy(p.begin(), p.end(), bytes.begin() + i * 4);
  }
  Canvas c = Canvas::from_bytes(w, h, bytes);
  draw_text_run(c, font, 48, "\u2588", 5, 50, color);
  // Fetches the block's mask at the scale for size 48, to replay its coverage pixel by pixel.
  const GlyphMask* mask = font.mask(font.glyph_id(0x2588), scale_per_em(test_font(), 48), 0, 0);
  ASSERT_NE(mask, nullptr);
  size_t checked = 0;
  for (uint32_t j = 0; j < mask->height; ++j) {
    for (uint32_t i = 0; i < mask->width; ++i) {
      const int64_t x = 5 + mask->left + i, y = 50 + mask->top + j;
      // Pixels that fall outside the 64×64 canvas are skipped, just as the draw clips them.
      if (x < 0 || y < 0 || x >= int64_t(w) || y >= int64_t(h)) continue;
      uint8_t* expected = bytes.data() + (y * w + x) * 4;
      if (const uint8_t cov = mask->at(i, j); cov != 0) {
        // The strength is coverage/255 × 77/255, so full coverage gives 77/255 ≈ 0.302. Pixels
        // with zero coverage stay unblended in both buffers.
        blend_partial(expected, 30, 200, 120, static_cast<float>(cov) / 255.0f * 77.0f / 255.0f);
        ++checked;
      }
    }
  }
  // The whole buffer is compared, so untouched pixels must also come out unchanged.
  EXPECT_EQ(c.bytes(), bytes);
  EXPECT_GT(checked, 1000u);
}

TEST(TextRun, StampsOfOneColourOnAFreshLayerMatchTheGeneralRule) {
  // A fresh layer takes the one-colour shortcut; a canvas made from bytes always blends fully.
  GlyphCache font(test_font());
  for (ColorWord color : {color_word(30, 200, 120, 77), color_word(255, 255, 255, 1), color_word(0, 0, 0, 255)}) {
    Canvas fresh(90, 70);
    // Same size and all-zero bytes as fresh; only the way it was made differs.
    Canvas general = Canvas::from_bytes(90, 70, ByteBuffer(90 * 70 * 4, 0));
    // Each stroke offset stamps the run again, so later stamps blend over earlier ones of the same
    // colour.
    for (const StrokeOffset& o : stroke_offsets(3.3)) {
      draw_text_run(fresh, font, 40, "Sg\u2588", 8 + o.dx, 50 + o.dy, color);
      draw_text_run(general, font, 40, "Sg\u2588", 8 + o.dx, 50 + o.dy, color);
    }
    EXPECT_EQ(fresh.bytes(), general.bytes());
    // A second colour on the same layer leaves the shortcut.
    draw_text_run(fresh, font, 40, "Sg", 9.5, 52, color_word(1, 2, 3, 200));
    draw_text_run(general, font, 40, "Sg", 9.5, 52, color_word(1, 2, 3, 200));
    EXPECT_EQ(fresh.bytes(), general.bytes());
  }
}
