// Pixel operations with pinned results: quarter turns, mirrors, crops, the free rotation,
// grey-scale, invert, emboss, overlays, keypad positions, resizing and data-URL previews.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "image/codecs.h"
#include "image/convert.h"
#include "image/image.h"
#include "image/ops.h"
#include "image/resize.h"
#include "image_test_util.h"

namespace {

// Pixel (x, y) holds (x, y, 7, 255): every position is recognisable after a move.
Picture coords(uint32_t w, uint32_t h) {
  // Builds an RGBA8 picture whose red and green bytes are the pixel's own x and y. The bytes wrap
  // past 255, so positions stay distinct only on sides up to 256. Every use in this file stays
  // within that.
  Picture p = make_picture(w, h, PixelType::RGBA8);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Four bytes per RGBA8 pixel, so pixel x begins at byte x * 4 of its row.
      uint8_t* q = p.row(y) + x * 4;
      q[0] = static_cast<uint8_t>(x), q[1] = static_cast<uint8_t>(y), q[2] = 7, q[3] = 255;
    }
  }
  return p;
}

// Both helpers print a pixel as comma-separated text. A failed check then shows the source
// coordinates that landed there instead of raw bytes.
std::string at(const Picture& p, uint32_t x, uint32_t y) { return rgba_text(p, x, y); }
std::string src(uint32_t x, uint32_t y) { return std::to_string(x) + "," + std::to_string(y) + ",7,255"; }

// Pins the exact moves. rotate90 sends source (x, y) to (H-1-y, x), and rotate270 sends it to (y,
// W-1-x). For example, r90 at (0,2) is source (2,1), because H is 2.
TEST(QuarterTurns, MovePixelsExactly) {
  Picture p = coords(3, 2);
  Picture r90 = rotate90(p), r180 = rotate180(p), r270 = rotate270(p), t = transpose(p);
  ASSERT_EQ(r90.width, 2u);
  ASSERT_EQ(r90.height, 3u);
  EXPECT_EQ(at(r90, 0, 0), src(0, 1));  // clockwise: the bottom-left corner comes to the top left
  EXPECT_EQ(at(r90, 1, 0), src(0, 0));
  EXPECT_EQ(at(r90, 0, 2), src(2, 1));
  EXPECT_EQ(at(r180, 0, 0), src(2, 1));
  EXPECT_EQ(at(r180, 2, 1), src(0, 0));
  EXPECT_EQ(at(r270, 0, 0), src(2, 0));
  EXPECT_EQ(at(r270, 1, 2), src(0, 1));
  EXPECT_EQ(at(t, 1, 2), src(2, 1));
  for (PixelType type :
       {PixelType::L8, PixelType::LA8, PixelType::RGB8, PixelType::RGBA8, PixelType::RGB16, PixelType::RGBA16}) {
    // 67 is 64 + 3 and 131 is 2 * 64 + 3, so each side crosses at least one tile boundary and ends
    // in a partial tile.
    Picture q = pattern_picture(67, 131, type);  // past one 64-pixel tile, with ragged edges
    const size_t n = bytes_per_pixel(type);
    // One destination is too small, one too large and one empty, so each _into call must size its
    // output for the rotated shape, whatever the buffer held before.
    Picture r90 = make_picture(1, 1, type), r270 = make_picture(500, 500, type), tr;  // reused buffers
    rotate90_into(q, r90);
    rotate270_into(q, r270);
    transpose_into(q, tr);
    // A quarter turn swaps the sides: 67 wide by 131 high becomes 131 wide by 67 high.
    ASSERT_EQ(std::make_pair(r90.width, r90.height), std::make_pair(131u, 67u));
    // The flag is combined with &&, so after the first mismatch the remaining memcmp calls are
    // skipped. The message then reports only the pixel type.
    bool moved = true;
    for (uint32_t y = 0; y < q.height; ++y) {
      for (uint32_t x = 0; x < q.width; ++x) {
        const uint8_t* from = q.row(y) + x * n;
        // Each source pixel is checked at the spot the three formulas give it. In r90 it sits in
        // row x, column H-1-y. In r270 it sits in row W-1-x, column y. In the transpose it sits in
        // row x, column y.
        moved = moved && std::memcmp(r90.row(x) + (q.height - 1 - y) * n, from, n) == 0 &&
                std::memcmp(r270.row(q.width - 1 - x) + y * n, from, n) == 0 &&
                std::memcmp(tr.row(x) + y * n, from, n) == 0;
      }
    }
    EXPECT_TRUE(moved) << "type " << int(type);
    // Two half turns give back the source bytes. Two quarter turns equal one half turn. The pixel
    // type survives the move.
    EXPECT_EQ(rotate180(rotate180(q)).data, q.data);
    EXPECT_EQ(rotate90(rotate90(q)).data, rotate180(q).data);
    EXPECT_EQ(rotate90(q).type, type);
  }
}

TEST(Mirrors, MoveColumnsAndRows) {
  Picture p = coords(3, 2);
  // mirror_x works in place and reverses columns. The middle column of an odd width stays put, as
  // the check at (1,1) shows.
  mirror_x(p);
  EXPECT_EQ(at(p, 0, 0), src(2, 0));
  EXPECT_EQ(at(p, 1, 1), src(1, 1));
  p = coords(3, 3);
  // mirror_y reverses rows. On a 3-high picture, row 1 stays where it is.
  mirror_y(p);
  EXPECT_EQ(at(p, 2, 0), src(2, 2));
  EXPECT_EQ(at(p, 0, 1), src(0, 1));
}

TEST(Crop, TakesTheRectangleClippedToThePicture) {
  Picture p = coords(10, 8);
  // The arguments are x, y, width and height, so output (3,1) is source (2+3, 3+1) = (5,4).
  Picture c = crop(p, 2, 3, 4, 2);
  ASSERT_EQ(c.width, 4u);
  ASSERT_EQ(c.height, 2u);
  EXPECT_EQ(at(c, 0, 0), src(2, 3));
  EXPECT_EQ(at(c, 3, 1), src(5, 4));
  // A width of 1920 is clipped to the 10 columns that exist. A height of 5 fits in 8 rows and is
  // kept.
  Picture clipped = crop(p, 0, 0, 1920, 5);
  EXPECT_EQ(clipped.width, 10u);
  EXPECT_EQ(clipped.height, 5u);
}

// Enlarging fits the rotated bounds: ceil(100 cos 45 + 100 sin 45) = ceil(141.42) = 142. Canvas
// spots with no source pixel become opaque white. The RGB8 source comes out as RGBA8 with alpha
// 255.
TEST(RotateFree, FortyFiveDegreesEnlargedHasWhiteCorners) {
  Picture p = filled(100, 100, PixelType::RGB8, {10, 20, 30});
  RgbaImage r = rotate_free(p, 45.0, CanvasFit::Enlarge);
  ASSERT_EQ(r.width, 142u);
  ASSERT_EQ(r.height, 142u);
  EXPECT_EQ(r.type, PixelType::RGBA8);
  EXPECT_EQ(at(r, 0, 0), "255,255,255,255");
  EXPECT_EQ(at(r, 141, 141), "255,255,255,255");
  EXPECT_EQ(at(r, 71, 71), "10,20,30,255");
  RgbaImage kept = rotate_free(p, 45.0, CanvasFit::Keep);
  ASSERT_EQ(kept.width, 100u);
  // With Keep, canvas (0,0) has dx = dy = -50. That gives sx = round(-35.36 - 35.36 + 50) = -21,
  // which falls outside the source, so the pixel stays white.
  EXPECT_EQ(at(kept, 0, 0), "255,255,255,255");
  EXPECT_EQ(at(kept, 50, 50), "10,20,30,255");
}

TEST(RotateFree, NinetyWithoutEnlargingFollowsTheCentreFormula) {
  Picture p = coords(200, 100);
  RgbaImage r = rotate_free(p, 90.0, CanvasFit::Keep);
  ASSERT_EQ(r.width, 200u);
  ASSERT_EQ(r.height, 100u);
  // sx = round(c*dx + s*dy + w/2), sy = round(c*dy - s*dx + h/2), with dx = x - 100, dy = y - 50.
  EXPECT_EQ(at(r, 100, 50), src(100, 50));
  // At 90 degrees, c is about 0 and s is 1. Pixel (60,50) has dx = -40 and dy = 0, giving sx = 100
  // and sy = 40 + 50 = 90.
  EXPECT_EQ(at(r, 60, 50), src(100, 90));
  EXPECT_EQ(at(r, 100, 0), src(50, 50));
  // Pixel (10,50) has dx = -90, so sy = 90 + 50 = 140. That is past the 100 rows, so the pixel
  // stays white. Pixel (190,50) gives sy = -40 and also stays white.
  EXPECT_EQ(at(r, 10, 50), "255,255,255,255");
  EXPECT_EQ(at(r, 190, 50), "255,255,255,255");
}

TEST(RotateFree, KeepsSourceAlphaAndNeverBlends) {
  Picture p = filled(4, 4, PixelType::RGBA8, {200, 100, 50, 0});
  // The canvas centre (2,2) maps straight to source (2,2). The transparent source pixel is copied
  // as is, not mixed with the white background.
  RgbaImage r = rotate_free(p, 30.0, CanvasFit::Keep);
  EXPECT_EQ(at(r, 2, 2), "200,100,50,0");
}

// The rotation as its formula reads, pixel by pixel, for comparison with the banded one.
RgbaImage rotate_reference(const Picture& picture, double degrees, CanvasFit fit) {
  // Every source layout is turned into RGBA8 first, so each hit copies exactly four bytes.
  const Picture src = convert_picture(picture, PixelType::RGBA8);
  // Multiplying degrees by this factor gives radians for sin and cos.
  const double w = src.width, h = src.height, t = degrees * 0.017453292519943295;
  const double s = std::sin(t), c = std::cos(t);
  uint32_t cw = src.width, ch = src.height;
  if (fit == CanvasFit::Enlarge) {
    // The max with 1.0 keeps an enlarged canvas at least one pixel on each side.
    cw = static_cast<uint32_t>(std::max(1.0, std::ceil(std::abs(c) * w + std::abs(s) * h)));
    ch = static_cast<uint32_t>(std::max(1.0, std::ceil(std::abs(s) * w + std::abs(c) * h)));
  }
  // A fill pattern of one 255 repeats on every byte, giving opaque white wherever no source pixel
  // lands.
  RgbaImage out = filled(cw, ch, PixelType::RGBA8, {255});
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      // Offsets are measured from half the canvas size, with no half-pixel shift. Source
      // coordinates then land exactly on .5 at some angles, and those cases are the point of this
      // test.
      const double dx = x - cw / 2.0, dy = y - ch / 2.0;
      // std::round breaks ties away from zero. The banded code must pick the same neighbour on
      // every half.
      const double sx = std::round(c * dx + s * dy + w / 2), sy = std::round(c * dy - s * dx + h / 2);
      if (sx >= 0 && sx < w && sy >= 0 && sy < h)
        std::memcpy(out.row(y) + x * 4, pixel(src, uint32_t(sx), uint32_t(sy)), 4);
    }
  }
  return out;
}

// Compares the production rotation with the pixel-by-pixel reference byte for byte, over five
// source types, twelve angles and both fits.
TEST(RotateFree, EveryPixelFollowsTheFormulaForEveryType) {
  // Odd sizes, angles whose coordinates land on halves, and every source layout.
  const double angles[] = {0, 0.001, 30, -17.3, 45, 89.999, 90, 135, 180, 233.7, 270, 359.99};
  for (PixelType type : {PixelType::L8, PixelType::LA8, PixelType::RGB8, PixelType::RGBA8, PixelType::RGB16}) {
    const Picture p = pattern_picture(37, 22, type);
    for (double a : angles) {
      for (CanvasFit fit : {CanvasFit::Keep, CanvasFit::Enlarge}) {
        const RgbaImage want = rotate_reference(p, a, fit);
        // The RgbaImage buffer starts at 3x3, so the _into call must size it to the canvas first.
        RgbaImage got = make_picture(3, 3);  // a reused buffer of another size
        rotate_free_into(p, a, fit, got);
        ASSERT_EQ(std::make_pair(got.width, got.height), std::make_pair(want.width, want.height)) << a;
        EXPECT_EQ(got.data, want.data) << "type " << int(type) << ", " << a << " degrees";
      }
    }
  }
  // A canvas wider than one band of columns.
  const Picture wide = pattern_picture(301, 7, PixelType::RGB8);
  // Enlarging a 301-by-7 picture by 12.5 degrees gives a canvas about 296 wide. It is checked
  // against the reference in one go.
  EXPECT_EQ(rotate_free(wide, 12.5, CanvasFit::Enlarge).data, rotate_reference(wide, 12.5, CanvasFit::Enlarge).data);
}

TEST(BandedSteps, BandsOfRowsMatchTheWholePicture) {
  // Band heights that split the picture unevenly, and bands starting on the last rows, where
  // the rotation's runs and the emboss's clamped edge rows are found per band.
  auto in_bands = [](uint32_t w, uint32_t h, PixelType type, uint32_t rows, auto&& fill) {
    // The band buffer is reused for every band. size_picture resizes it each time, which also
    // exercises reuse across sizes.
    Picture whole = make_picture(w, h, type), band;
    for (uint32_t y0 = 0; y0 < h; y0 += rows) {
      // The last band keeps only the rows left over. For example, 22 rows in bands of 5 gives 5,
      // 5, 5, 5 and 2. With bands of 64, the whole picture is one band.
      size_picture(band, w, std::min(rows, h - y0), type);
      fill(y0, band);
      // The copy assumes the band's rows are packed with the same stride as the whole picture. The
      // band then lands as one block starting at row y0.
      std::memcpy(whole.row(y0), band.data.data(), band.data.size());
    }
    return whole;
  };
  for (PixelType type : {PixelType::L8, PixelType::RGB8, PixelType::RGBA8, PixelType::RGB16}) {
    const Picture p = pattern_picture(37, 22, type);
    for (uint32_t rows : {1u, 5u, 64u}) {
      for (double a : {30.0, -45.5, 90.0, 200.0}) {
        for (CanvasFit fit : {CanvasFit::Keep, CanvasFit::Enlarge}) {
          const RgbaImage want = rotate_free(p, a, fit);
          // rotate_free_canvas gives only the output size, so the whole picture can be allocated
          // before any band is rendered.
          const auto [cw, ch] = rotate_free_canvas(p.width, p.height, a, fit);
          ASSERT_EQ(std::make_pair(cw, ch), std::make_pair(want.width, want.height));
          // rotate_free_rows fills the band starting at canvas row y0. The band's height says how
          // many rows to fill.
          auto fill = [&](uint32_t y0, RgbaImage& band) { rotate_free_rows(p, a, fit, y0, band); };
          EXPECT_EQ(in_bands(cw, ch, PixelType::RGBA8, rows, fill).data, want.data)
              << "type " << int(type) << ", " << a << " degrees, bands of " << rows;
        }
      }
      // Emboss bands always come out as RGB8 whatever the source type. Bands that start near the
      // bottom must still clamp their lower neighbours to the last source row.
      auto fill = [&](uint32_t y0, Picture& band) { apply_emboss_rows(p, y0, band); };
      EXPECT_EQ(in_bands(p.width, p.height, PixelType::RGB8, rows, fill).data, apply_emboss(p).data)
          << "emboss, type " << int(type) << ", bands of " << rows;
    }
  }
}

TEST(Invert, FlipsColoursAndKeepsAlpha) {
  Picture p = filled(2, 1, PixelType::RGBA8, {10, 20, 30, 128});
  // Each colour sample becomes 255 minus itself (10 gives 245), and alpha is kept. At 16 bits the
  // flip is from 65535, so 1000 becomes 64535.
  invert(p);
  EXPECT_EQ(at(p, 1, 0), "245,235,225,128");
  Picture wide = make_picture(1, 1, PixelType::LA16);
  reinterpret_cast<uint16_t*>(wide.data.data())[0] = 1000;
  reinterpret_cast<uint16_t*>(wide.data.data())[1] = 7;
  invert(wide);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(wide.data.data())[0], 64535);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(wide.data.data())[1], 7);
}

TEST(Grayscale, GivesEightBitLumaWithoutAlpha) {
  // The bytes 0xFF, 0xFF make the first 16-bit sample 65535. All other samples, alpha included,
  // are 0.
  Picture p = filled(1, 1, PixelType::RGBA16, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0});  // full red, transparent
  Picture g = grayscale(p);
  EXPECT_EQ(g.type, PixelType::L8);
  // Alpha does not affect the result: a fully transparent pixel still gives red's luma, 0.2126 *
  // 255 = 54.2, which becomes 54.
  EXPECT_EQ(g.data[0], 54);  // 0.2126 * 255
  EXPECT_EQ(grayscale(filled(1, 1, PixelType::RGB8, {255, 255, 255})).data[0], 255);
  EXPECT_EQ(grayscale(filled(1, 1, PixelType::RGB8, {0, 255, 0})).data[0], 182);  // 0.7152 * 255
}

TEST(Grayscale, EveryEightBitColourGivesTheRoundedLuma) {
  // The whole colour cube, a row of 256 blues at a time, as RGB and as RGBA.
  std::vector<uint8_t> rgb(256 * 3), rgba(256 * 4), grey_a(256), grey_b(256);
  // Counts mismatches from both layouts together, so one EXPECT covers all 2 * 256^3 conversions.
  int wrong = 0;
  for (uint32_t r = 0; r < 256; ++r) {
    for (uint32_t g = 0; g < 256; ++g) {
      for (uint32_t b = 0; b < 256; ++b) {
        rgb[b * 3] = rgba[b * 4] = uint8_t(r), rgb[b * 3 + 1] = rgba[b * 4 + 1] = uint8_t(g);
        // The alpha byte r ^ b changes across the row, so any leak of alpha into the RGBA luma
        // would show up.
        rgb[b * 3 + 2] = rgba[b * 4 + 2] = uint8_t(b), rgba[b * 4 + 3] = uint8_t(r ^ b);
      }
      convert_row(rgb.data(), PixelType::RGB8, grey_a.data(), PixelType::L8, 256);
      convert_row(rgba.data(), PixelType::RGBA8, grey_b.data(), PixelType::L8, 256);
      for (uint32_t b = 0; b < 256; ++b) {
        // Adding 5000 before dividing by 10000 rounds half up. For example, pure red gives (542130
        // + 5000) / 10000 = 54.
        const uint32_t want = (2126 * r + 7152 * g + 722 * b + 5000) / 10000;
        wrong += (grey_a[b] != want) + (grey_b[b] != want);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Emboss, PinnedKernelWithClampedEdges) {
  Picture p = filled(3, 3, PixelType::RGB8, {100, 100, 100});
  uint8_t* last = p.row(2) + 2 * 3;
  last[0] = last[1] = last[2] = 110;
  Picture e = apply_emboss(p);
  ASSERT_EQ(e.type, PixelType::RGB8);
  EXPECT_EQ(at(e, 0, 0), "100,100,100");
  // The kernel rows are -2 -1 0, -1 1 1 and 0 1 2.
  EXPECT_EQ(at(e, 1, 1), "120,120,120");  // sum of weights 1, plus 2 * 10 from the corner
  // At (2,2), every neighbour past the edge repeats the corner's 110. The sum is -2*100 - 100 -
  // 100 + 110*(1+1+1+2) = 150.
  EXPECT_EQ(at(e, 2, 2), "150,150,150");  // edge-clamped neighbours
  // A one-pixel RGBA8 picture comes out RGB8. Its colours are unchanged because clamping makes all
  // nine taps the same pixel and the weights sum to 1. Alpha is dropped.
  EXPECT_EQ(at(apply_emboss(filled(1, 1, PixelType::RGBA8, {9, 99, 199, 0})), 0, 0), "9,99,199");
  Picture steep = filled(3, 3, PixelType::RGB8, {0, 0, 0});
  // Byte 6 of row 2 is the red sample of pixel (2,2). It has the weight 2 tap from the centre, so
  // red alone reaches 400.
  steep.row(2)[6] = 200;
  EXPECT_EQ(at(apply_emboss(steep), 1, 1), "255,0,0");  // 400 clamps to 255
  steep = filled(3, 3, PixelType::RGB8, {200, 200, 200});
  steep.row(0)[0] = 0;
  EXPECT_EQ(at(apply_emboss(steep), 1, 1), "255,200,200");  // 200 + 2*200 clamps
}

TEST(Emboss, SimdRowsMatchTheKernelSumForEveryType) {
  auto reference = [](const Picture& picture) {
    // The reference converts to RGB8 first, as apply_emboss must. Grey, alpha and 16-bit sources
    // are therefore compared after that conversion.
    const Picture src = convert_picture(picture, PixelType::RGB8);
    static const int k[3][3] = {{-2, -1, 0}, {-1, 1, 1}, {0, 1, 2}};
    Picture out = make_picture(src.width, src.height, PixelType::RGB8);
    const int w = int(src.width), h = int(src.height);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int ky = 0; ky < 3; ++ky) {
            for (int kx = 0; kx < 3; ++kx) {
              // Taps outside the picture read the nearest edge pixel. On a 1x1 picture, all nine
              // taps read the same pixel.
              const int sy = std::clamp(y + ky - 1, 0, h - 1), sx = std::clamp(x + kx - 1, 0, w - 1);
              sum += k[ky][kx] * pixel(src, uint32_t(sx), uint32_t(sy))[c];
            }
          }
          // The sum is clamped to 0..255 per channel, with no offset added.
          out.row(uint32_t(y))[x * 3 + c] = static_cast<uint8_t>(std::clamp(sum, 0, 255));
        }
      }
    }
    return out;
  };
  // Widths around the 16-byte steps and their tails; strong patterns reach both clamps.
  for (PixelType type : {PixelType::RGB8, PixelType::L8, PixelType::RGBA8, PixelType::RGBA16}) {
    for (auto [w, h] : {std::pair{1u, 1u}, {2u, 3u}, {5u, 1u}, {7u, 4u}, {41u, 9u}}) {
      const Picture p = pattern_picture(w, h, type);
      // An L8 64x64 buffer has the wrong type and size, so apply_emboss_into must replace both.
      Picture got = make_picture(64, 64, PixelType::L8);  // a reused buffer of another shape
      apply_emboss_into(p, got);
      EXPECT_EQ(got.data, reference(p).data) << "type " << int(type) << ", " << w << "x" << h;
    }
  }
}

TEST(Overlay, TransparencyScalesAlphaWithAFloorOf155) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "9,9,9,255"}, {50, "9,9,9,205"}, {100, "9,9,9,155"}, {1000, "9,9,9,155"}};
  for (auto [t, want] : cases) {
    RgbaImage canvas = filled(2, 2, PixelType::RGBA8, {0, 0, 0, 0});
    // Over a fully transparent canvas, the overlay's colour comes through unchanged and only its
    // alpha is scaled.
    overlay_with_transparency(canvas, filled(1, 1, PixelType::RGB8, {9, 9, 9}), 0, 0, t);
    EXPECT_EQ(at(canvas, 0, 0), want) << "t = " << t;
    EXPECT_EQ(at(canvas, 1, 1), "0,0,0,0");
  }
}

TEST(Overlay, SourceOverClippedAtEveryEdge) {
  RgbaImage canvas = filled(4, 4, PixelType::RGBA8, {0, 0, 255, 255});
  Picture top = coords(3, 3);
  // Placed at (-1,2), the overlay's column 0 falls off the left edge. Canvas (x, y) shows overlay
  // (x+1, y-2). Canvas (2,2) would need overlay column 3, which does not exist, so it keeps the
  // blue.
  overlay_with_transparency(canvas, top, -1, 2, 0);
  EXPECT_EQ(at(canvas, 0, 2), src(1, 0));
  EXPECT_EQ(at(canvas, 1, 3), src(2, 1));
  EXPECT_EQ(at(canvas, 2, 2), "0,0,255,255");
  EXPECT_EQ(at(canvas, 0, 1), "0,0,255,255");
  overlay_with_transparency(canvas, top, 100, -100, 0);  // entirely outside: nothing happens
  // Offsets near the int64 limits must clip to nothing without the position arithmetic
  // overflowing.
  overlay_with_transparency(canvas, top, INT64_MIN / 2, INT64_MAX / 2, 0);
  // Half alpha over an opaque canvas: a mix of the colours; the result alpha 1 + a - a is
  // computed in single precision and truncated, so it may land one below opaque.
  RgbaImage c2 = filled(1, 1, PixelType::RGBA8, {0, 0, 0, 255});
  overlay_with_transparency(c2, filled(1, 1, PixelType::RGBA8, {255, 255, 255, 128}), 0, 0, 0);
  EXPECT_NEAR(pixel(c2, 0, 0)[3], 255, 1);
  // Half-opaque white over opaque black gives about 255 * 128/255 = 128 in each colour.
  EXPECT_NEAR(pixel(c2, 0, 0)[0], 128, 1);
  // A transparent overlay pixel leaves the canvas alone.
  overlay_with_transparency(c2, filled(1, 1, PixelType::RGBA8, {1, 2, 3, 0}), 0, 0, 0);
  EXPECT_NEAR(pixel(c2, 0, 0)[0], 128, 1);
}

TEST(Overlay, ATallPictureLaidInBandsMatchesOneConversion) {
  // Taller than one band of rows, partly above the canvas, with a transparency.
  Picture top = pattern_picture(300, 1200, PixelType::LA8);
  RgbaImage whole = convert_picture(top, PixelType::RGBA8);
  // Scaling alpha by 215/255 is the fade that transparency 40 gives (255 - 40). A single
  // composite_over of the converted picture is the expected result.
  for (size_t i = 3; i < whole.data.size(); i += 4) whole.data[i] = static_cast<uint8_t>(whole.data[i] * 215 / 255);
  RgbaImage want = filled(280, 900, PixelType::RGBA8, {10, 200, 30, 255});
  RgbaImage got = want;
  // The 300x1200 overlay at (-7,-150) runs past the 280x900 canvas on every side except the left
  // edge it starts at, and it is taller than one band.
  composite_over(want, whole, -7, -150);
  overlay_with_transparency(got, top, -7, -150, 40);
  EXPECT_EQ(got.data, want.data);
}

TEST(Overlay, LaidACutOfRowsAtATimeItIsThePictureLaidWhole) {
  // The plain source-over and the converted, faded bands; pictures reaching past every edge and
  // taller than one band; cuts of one row, of a decoder's strip, and past the canvas's ends.
  struct Case {
    PixelType type;
    uint32_t w, h, transparency;
    Fade fade;
    int64_t x, y;
  };
  const Case cases[] = {{PixelType::RGBA8, 30, 50, 0, Fade::KeepsFloor, -4, -9},
                        {PixelType::LA8, 300, 1200, 40, Fade::KeepsFloor, -7, -150},
                        {PixelType::RGB8, 25, 20, 30, Fade::ToInvisible, 20, 50},
                        {PixelType::RGBA8, 40, 70, 100, Fade::ToInvisible, 3, 2}};
  for (const Case& c : cases) {
    const Picture top = pattern_picture(c.w, c.h, c.type);
    RgbaImage want = pattern_picture(280, 64, PixelType::RGBA8);
    // The untouched canvas is kept so each cut size starts from the same pixels.
    const RgbaImage canvas = want;
    overlay_with_transparency(want, top, c.x, c.y, c.transparency, c.fade);
    for (int64_t cut : {1, 16, 23, 100}) {
      RgbaImage got = canvas;
      // Cuts start half a cut above row 0 and go until a start reaches height + cut. For cut 16,
      // that is rows -8..8, 8..24 and so on. Cuts that lie partly or wholly off the canvas must
      // add nothing twice and miss nothing.
      for (int64_t row = -cut / 2; row < got.height + cut; row += cut)
        overlay_with_transparency_rows(got, top, c.x, c.y, c.transparency, c.fade, row, row + cut);
      // EXPECT_TRUE on == reports a mismatch without printing both whole buffers.
      EXPECT_TRUE(got.data == want.data) << "type " << int(c.type) << ", cuts of " << cut;
    }
  }
}

TEST(KeypadPosition, PlacesByTheKeypadLayout) {
  struct Case {
    const char* code;
    int32_t x, y;
  };
  // Canvas 1000x800 with a 100x50 overlay. Right means 1000 - 100 = 900, bottom means 800 - 50 =
  // 750, and left and top are 1, not 0. The centre is (500 - 50, 400 - 25). Codes are trimmed of
  // spaces and tabs, and codes other than a single 1 to 9 end up centred.
  const Case cases[] = {{"9", 900, 1},    {"1", 1, 750},    {"7", 1, 1},     {"3", 900, 750}, {"2", 450, 750},
                        {"8", 450, 1},    {"4", 1, 375},    {"6", 900, 375}, {"5", 450, 375}, {" 5 ", 450, 375},
                        {"５", 450, 375}, {"12", 450, 375}, {"", 450, 375},  {" 9\t", 900, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(keypad_position(c.code, 1000, 800, 100, 50), std::make_pair(c.x, c.y)) << "[" << c.code << "]";
  }
  EXPECT_EQ(keypad_position("5", 1000, 800, 101, 51).first, 450);  // 500 - 50, each side halved
  // An overlay larger than the canvas is not clamped. The bottom-right spot is 100 - 300 = -200,
  // 100 - 200 = -100.
  EXPECT_EQ(keypad_position("3", 100, 100, 300, 200), std::make_pair(-200, -100));
  EXPECT_EQ(keypad_position("5", 100, 100, 301, 301), std::make_pair(-100, -100));  // halves truncate towards zero
}

TEST(Resize, FlatColourStaysFlatAtAnySize) {
  for (ResizeFilter f : {ResizeFilter::Triangle, ResizeFilter::Lanczos3}) {
    for (PixelType t : {PixelType::L8, PixelType::LA8, PixelType::RGB8, PixelType::RGBA8, PixelType::RGB16}) {
      // The expected picture goes through the same conversion from RGBA8, so any rounding in the
      // conversion cancels out. Only the resize is under test.
      Picture p = convert_picture(filled(97, 61, PixelType::RGBA8, {200, 30, 90, 140}), t);
      for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{13u, 7u}, std::pair{97u, 5u}, std::pair{1u, 1u}}) {
        Picture r = resize_exact(p, w, h, f);
        ASSERT_EQ(r.width, w);
        ASSERT_EQ(r.height, h);
        ASSERT_EQ(r.type, t);
        EXPECT_EQ(r.data, convert_picture(filled(w, h, PixelType::RGBA8, {200, 30, 90, 140}), t).data) << w << "x" << h;
      }
    }
  }
}

TEST(Resize, FixedPointAgreesWithFloatingPoint) {
  // 8-bit pictures take the fixed-point (SIMD) road, 16-bit ones the floating-point road.
  for (PixelType t : {PixelType::RGB8, PixelType::RGBA8, PixelType::L8}) {
    // Smooth waves: little overshoot, so the two roads must agree closely everywhere.
    Picture p = make_picture(203, 151, t);
    const int ch = channels_of(t);
    for (uint32_t y = 0; y < p.height; ++y) {
      for (uint32_t x = 0; x < p.width; ++x) {
        for (int c = 0; c < ch; ++c) {
          // The waves stay within 28..228, away from both clamps, where 8-bit and 16-bit results
          // would differ for reasons other than arithmetic.
          p.row(y)[x * ch + c] = static_cast<uint8_t>(128 + 100 * std::sin(x / (7.0 + c)) * std::cos(y / 5.0));
        }
      }
    }
    // Widening keeps the channel layout, so both roads resize the same channels.
    Picture wide = convert_picture(p, t == PixelType::L8     ? PixelType::L16
                                      : t == PixelType::RGB8 ? PixelType::RGB16
                                                             : PixelType::RGBA16);
    for (auto [w, h] : {std::pair{64u, 48u}, std::pair{410u, 90u}, std::pair{37u, 300u}}) {
      Picture a = resize_exact(p, w, h, ResizeFilter::Lanczos3);
      Picture b = convert_picture(resize_exact(wide, w, h, ResizeFilter::Lanczos3), t);
      int worst = 0;
      for (size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
      EXPECT_LE(worst, 2) << w << "x" << h;
      double mean = 0;
      for (size_t i = 0; i < a.data.size(); ++i) mean += std::abs(int(a.data[i]) - int(b.data[i]));
      EXPECT_LT(mean / a.data.size(), 0.3) << w << "x" << h;
    }
  }
}

TEST(Resize, AWindowIsTheSameAsResizingWholeAndCropping) {
  // Both roads (fixed point for 8 bits, floating point for 16), shrinking and enlarging.
  for (PixelType t : {PixelType::RGBA8, PixelType::RGB16}) {
    Picture p = pattern_picture(41, 29, t);
    struct Window {
      uint32_t full_w, full_h, x, y, w, h;
    };
    // The last window starts at column 250 of a 300-wide result and asks for 100 columns. Both the
    // window and the crop must stop at 50.
    for (const Window& win : {Window{410, 290, 100, 37, 64, 80}, Window{13, 9, 2, 3, 9, 6}, Window{41, 29, 5, 6, 7, 8},
                              Window{300, 20, 250, 0, 100, 20}}) {
      Picture whole = resize_exact(p, win.full_w, win.full_h, ResizeFilter::Lanczos3);
      Picture part;
      resize_window_into(p, win.full_w, win.full_h, win.x, win.y, win.w, win.h, ResizeFilter::Lanczos3, part);
      Picture want = crop(whole, win.x, win.y, win.w, win.h);  // clipped at the far edge
      EXPECT_EQ(part.width, want.width);
      EXPECT_EQ(part.height, want.height);
      EXPECT_EQ(part.data, want.data) << win.full_w << "x" << win.full_h << " at " << win.x << "," << win.y;
    }
  }
}

TEST(Resize, OneChannelEqualsAChannelOfColour) {
  // Grey rows take their own road (a convolution over the stretch of equal weights, SIMD); a
  // channel of RGB8 the per-pixel one. The arithmetic is the same, so the pixels must be too.
  for (auto [w, h, tw, th] : {std::array<uint32_t, 4>{1080, 64, 540, 32},
                              {203, 151, 101, 75},
                              {64, 40, 32, 20},
                              {301, 33, 100, 11},
                              {97, 61, 60, 40},
                              {37, 300, 18, 150}}) {
    Picture colour = pattern_picture(w, h, PixelType::RGB8);
    Picture grey = make_picture(w, h, PixelType::L8);
    // The grey picture is the colour picture's red plane, so its result is compared with red
    // samples only.
    for (size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = colour.data[i * 3];
    Picture a = resize_exact(grey, tw, th, ResizeFilter::Lanczos3);
    Picture b = resize_exact(colour, tw, th, ResizeFilter::Lanczos3);
    size_t differ = 0;
    for (size_t i = 0; i < a.data.size(); ++i) differ += a.data[i] != b.data[i * 3];
    EXPECT_EQ(differ, 0u) << w << "x" << h << " -> " << tw << "x" << th;
  }
}

TEST(Resize, UpsampledPlaneIsUpsamplingThenResizing) {
  // The reference upsamples the half plane with the triangle filter (3/4 nearest, 1/4 next,
  // ends held) into 16 bits, so it rounds once, then resizes in floating point.
  for (auto [hw, hh, fw, fh, tw, th] : {std::array<uint32_t, 6>{540, 20, 1080, 40, 540, 20},
                                        {41, 29, 81, 57, 40, 28},
                                        {41, 29, 82, 58, 27, 19},
                                        {64, 48, 128, 96, 100, 60},
                                        {9, 7, 17, 13, 5, 3}}) {
    // Smooth waves: the 8-bit road clamps between its passes, so overshoot must stay small.
    Picture half = make_picture(hw, hh, PixelType::L8);
    for (uint32_t y = 0; y < hh; ++y) {
      for (uint32_t x = 0; x < hw; ++x)
        half.row(y)[x] = static_cast<uint8_t>(128 + 100 * std::sin(x / 2.5) * std::cos(y / 1.7));
    }
    // Reads of the half plane clamp to its edges, which holds the ends.
    auto at = [&](int64_t x, int64_t y) {
      return double(half.row(uint32_t(std::clamp<int64_t>(y, 0, hh - 1)))[std::clamp<int64_t>(x, 0, hw - 1)]);
    };
    Picture full = make_picture(fw, fh, PixelType::L16);
    for (uint32_t y = 0; y < fh; ++y) {
      for (uint32_t x = 0; x < fw; ++x) {
        // Each full pixel's nearest half pixel is x/2. The other neighbour lies to the left for
        // even x and to the right for odd x, with the same rule for y.
        const int64_t jx = x / 2, jy = y / 2, ox = x % 2 ? jx + 1 : jx - 1, oy = y % 2 ? jy + 1 : jy - 1;
        // The weights are 9/16, 3/16, 3/16 and 1/16: the 3/4-1/4 split applied along both axes.
        const double v = 0.5625 * at(jx, jy) + 0.1875 * (at(ox, jy) + at(jx, oy)) + 0.0625 * at(ox, oy);
        // Multiplying by 257 maps 0..255 onto 0..65535. Rounding to 16 bits here keeps the single
        // rounding until the final conversion to 8 bits.
        reinterpret_cast<uint16_t*>(full.data.data())[size_t{y} * fw + x] = static_cast<uint16_t>(std::lround(v * 257));
      }
    }
    Picture want = convert_picture(resize_exact(full, tw, th, ResizeFilter::Lanczos3), PixelType::L8);
    Picture got;
    resize_upsampled_into(half, fw, fh, tw, th, ResizeFilter::Lanczos3, got);
    ASSERT_EQ(std::make_pair(got.width, got.height), std::make_pair(tw, th));
    ASSERT_EQ(got.type, PixelType::L8);
    int worst = 0;
    for (size_t i = 0; i < got.data.size(); ++i)
      worst = std::max(worst, std::abs(int(got.data[i]) - int(want.data[i])));
    EXPECT_LE(worst, 1) << fw << "x" << fh << " -> " << tw << "x" << th;
  }
}

TEST(Resize, TriangleHalvingAveragesNeighbours) {
  Picture p = make_picture(4, 1, PixelType::L8);
  p.data = {0, 100, 200, 40};
  Picture r = resize_exact(p, 2, 1, ResizeFilter::Triangle);
  // Output 0 centres on 1.0 with the filter twice as wide: pixel centres 0.5, 1.5, 2.5 weigh
  // 0.75, 0.75, 0.25 (/1.75) -> 71.4; output 1 centres on 3.0: 1.5, 2.5, 3.5 weigh 0.25,
  // 0.75, 0.75 (/1.75) -> 117.1.
  EXPECT_EQ(r.data[0], 71);
  EXPECT_EQ(r.data[1], 117);
}

std::string base64_decode(const std::string& s) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    // Each character adds six bits to the accumulator. Older bits shift out of the 32-bit value
    // after they have been emitted.
    acc = acc << 6 | static_cast<uint32_t>(abc.find(c));
    bits += 6;
    // Once eight or more bits are pending, the top eight of them form the next byte.
    if (bits >= 8) bits -= 8, out += static_cast<char>(acc >> bits & 0xFF);
  }
  return out;
}

Picture decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  std::string bytes = base64_decode(url.substr(prefix.size()));
  Picture p;
  // EXPECT rather than ASSERT lets the helper return the picture, possibly empty, after a failure.
  EXPECT_TRUE(decode_image(ImageFormat::Jpeg, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, p).ok());
  return p;
}

TEST(JpegDataUrl, ShrinksToFitButNeverEnlarges) {
  const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t> cases[] = {
      {4000, 1000, 800, 800, 200}, {600, 400, 800, 600, 400}, {1000, 3, 100, 100, 1}, {333, 500, 200, 133, 200}};
  for (auto [w, h, side, ww, wh] : cases) {
    auto url = image_to_jpeg_data_url(filled(w, h, PixelType::RGB8, {50, 60, 70}), side);
    ASSERT_TRUE(url.has_value());
    Picture p = decode_data_url(*url);
    EXPECT_EQ(p.width, ww);
    EXPECT_EQ(p.height, wh);
  }
  // Grey stays grey; alpha is dropped.
  EXPECT_EQ(decode_data_url(*image_to_jpeg_data_url(filled(8, 8, PixelType::LA8, {90, 0}), 64)).type, PixelType::L8);
  EXPECT_EQ(decode_data_url(*image_to_jpeg_data_url(filled(8, 8, PixelType::RGBA16, {1, 2}), 64)).type,
            PixelType::RGB8);
}

}  // namespace
