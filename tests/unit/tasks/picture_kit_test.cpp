// The shared pieces of the cover tasks: the white canvas and its budget, random picks, fitting
// a picture to cover a box, and the guard against replacing inputs.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "image/convert.h"
#include "image/image.h"
#include "image/ops.h"
#include "image/resize.h"
#include "support/temp_dir.h"
#include "tasks/kit/picture_kit.h"

namespace {

Picture filled_rgb(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  Picture p = make_picture(w, h, PixelType::RGB8);
  for (size_t i = 0; i < p.data.size(); i += 3) p.data[i] = r, p.data[i + 1] = g, p.data[i + 2] = b;
  return p;
}

// Every sample differs from its neighbours, so a shifted frame shows.
Picture pattern(uint32_t w, uint32_t h) {
  Picture p = make_picture(w, h, PixelType::RGB8);
  for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(i * 37 + i / 11);
  return p;
}

}  // namespace

TEST(WhiteCanvas, IsOpaqueWhiteAndRefusedPastTheBudget) {
  auto canvas = white_canvas(3, 2);
  ASSERT_TRUE(canvas.ok());
  EXPECT_EQ(canvas->type, PixelType::RGBA8);
  EXPECT_EQ(canvas->data, ByteBuffer(3 * 2 * 4, 255));
  // 11586 x 11586 x 4 bytes is just under 512 MiB, one more row is over.
  EXPECT_TRUE(check_pixel_budget(11585, 11585).ok());
  auto big = white_canvas(20000, 20000);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "画布尺寸 20000x20000 超出内存上限（512 MiB）");
  EXPECT_FALSE(check_pixel_budget(8192, 8193, PixelType::RGBA16).ok());

  // A transparent picture on white comes out white there.
  Picture half = make_picture(2, 1, PixelType::RGBA8);
  half.data = {10, 20, 30, 255, 10, 20, 30, 0};
  auto on = on_white(half);
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(on->data, (ByteBuffer{10, 20, 30, 255, 255, 255, 255, 255}));
}

// A picture without alpha takes a shortcut past the white fill and the blend; every pixel type
// must come out as the fill and the blend make it. 300 x 900 is taller than one band of the
// blend's row-wise conversion (873 rows at that width), so a seam between bands would show.
TEST(OnWhite, GivesTheCanvasOfFillAndBlendForEveryPixelType) {
  const PixelType types[] = {PixelType::L8,  PixelType::RGB8,  PixelType::L16,  PixelType::RGB16,
                             PixelType::LA8, PixelType::RGBA8, PixelType::LA16, PixelType::RGBA16};
  const std::pair<uint32_t, uint32_t> sizes[] = {{300, 900}, {7, 3}, {1, 1}};
  for (PixelType type : types) {
    for (auto [w, h] : sizes) {
      SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << ", " << w << "x" << h);
      Picture picture = make_picture(w, h, type);
      // Alpha samples run through 0, 255 and the values between.
      for (size_t i = 0; i < picture.data.size(); ++i) picture.data[i] = static_cast<uint8_t>(i * 37 + i / 11);
      auto expected = white_canvas(w, h);
      ASSERT_TRUE(expected.ok());
      overlay_with_transparency(*expected, picture, 0, 0, 0);
      auto made = on_white(picture);
      ASSERT_TRUE(made.ok());
      EXPECT_EQ(made->type, PixelType::RGBA8);
      EXPECT_EQ(made->width, w);
      EXPECT_EQ(made->height, h);
      EXPECT_TRUE(made->data == expected->data);
    }
  }

  // The budget is that of the RGBA canvas and is checked before any pixel is read: these
  // pictures hold no pixels at all.
  for (PixelType type : {PixelType::L8, PixelType::RGB8, PixelType::RGBA8}) {
    Picture past;
    past.width = 20000, past.height = 20000, past.type = type;
    auto refused = on_white(past);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "画布尺寸 20000x20000 超出内存上限（512 MiB）");
  }
  // A grey 11586 x 11586 picture is well within 512 MiB; its RGBA canvas is not.
  Picture grey_past;
  grey_past.width = 11586, grey_past.height = 11586, grey_past.type = PixelType::L8;
  EXPECT_FALSE(on_white(grey_past).ok());
}

TEST(RandomPicks, StayBelowTheSizeAndTakeEachEntryOnce) {
  std::map<size_t, int> seen;
  for (int i = 0; i < 2000; ++i) seen[random_index(5)]++;
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.rbegin()->first, 4u);
  for (auto [index, count] : seen) EXPECT_GT(count, 250) << index;  // about 400 each

  std::vector<int> pool = {1, 2, 3, 4, 5, 6};
  std::vector<int> taken;
  while (!pool.empty()) taken.push_back(take_random(pool));
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(DrawPool, DrawsByItsRuleAndRefillsOnlyWhenEmpty) {
  int refills = 0;
  DrawPool<int> in_order({1, 2}, Draw::InOrder, [&] {
    ++refills;
    return refills == 1 ? std::vector<int>{3} : std::vector<int>{};
  });
  std::vector<std::optional<int>> drawn;
  for (int i = 0; i < 4; ++i) drawn.push_back(in_order.draw());
  EXPECT_EQ(drawn, (std::vector<std::optional<int>>{1, 2, 3, std::nullopt}));
  EXPECT_EQ(refills, 2);

  DrawPool<int> random({1, 2, 3, 4}, Draw::Random);
  std::vector<int> taken;
  while (auto v = random.draw()) taken.push_back(*v);
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4}));

  DrawPool<int> repeats({7, 8}, Draw::RandomWithRepeats);
  std::set<int> seen;
  for (int i = 0; i < 64; ++i) seen.insert(repeats.draw().value_or(0));
  EXPECT_EQ(seen, (std::set<int>{7, 8}));
  EXPECT_EQ(repeats.size(), 2u);

  DrawPool<int> none({}, Draw::Random);
  EXPECT_EQ(none.draw(), std::nullopt);
}

TEST(FitToCover, ScalesToCoverAndCutsTheCentre) {
  struct Case {
    const char* name;
    uint32_t pw, ph, box_w, box_h;
    CoverRounding rounding;
    uint32_t scaled_w, scaled_h;  // the whole picture scaled
    uint32_t x, y;                // where the shown part lies on the box
  };
  const Case cases[] = {
      {"square over a wide box: cut from top 28", 100, 100, 128, 72, CoverRounding::Nearest, 128, 128, 0, 0},
      {"same aspect: no cut", 192, 108, 128, 72, CoverRounding::Nearest, 128, 72, 0, 0},
      {"rounds to the nearest pixel", 3, 7, 10, 10, CoverRounding::Nearest, 10, 23, 0, 0},
      {"square over a tall box, rounded down", 60, 60, 108, 192, CoverRounding::Down, 192, 192, 0, 0},
      {"rounded down, a pixel short of the box", 11, 20, 15, 15, CoverRounding::Down, 14, 27, 0, 0},
  };
  for (const Case& c : cases) {
    Picture p = pattern(c.pw, c.ph);
    auto piece = fit_to_cover(p, c.box_w, c.box_h, c.rounding);
    ASSERT_TRUE(piece.ok()) << c.name;
    EXPECT_EQ(piece->x, c.x) << c.name;
    EXPECT_EQ(piece->y, c.y) << c.name;
    // The same pixels as scaling whole and cutting the centre (the offset halves truncated).
    Picture whole = resize_exact(p, c.scaled_w, c.scaled_h, ResizeFilter::Lanczos3);
    const uint32_t left = c.scaled_w > c.box_w ? (c.scaled_w - c.box_w) / 2 : 0;
    const uint32_t top = c.scaled_h > c.box_h ? (c.scaled_h - c.box_h) / 2 : 0;
    Picture want = convert_picture(crop(whole, left, top, c.box_w, c.box_h), PixelType::RGBA8);
    EXPECT_EQ(piece->picture.width, want.width) << c.name;
    EXPECT_EQ(piece->picture.height, want.height) << c.name;
    EXPECT_EQ(piece->picture.data, want.data) << c.name;
  }
  // A picture of the box's size is used as it is.
  Picture exact = pattern(40, 30);
  auto same = fit_to_cover(exact, 40, 30, CoverRounding::Nearest);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->picture.data, convert_picture(exact, PixelType::RGBA8).data);
}

TEST(FitToCover, AFarOverhangCostsOnlyTheBoxAndABoxPastTheBudgetIsRefused) {
  // Two columns scaled by 2000: the whole would be 4000 x 8 000 000 pixels.
  Picture thin = filled_rgb(2, 4000, 255, 0, 0);
  for (uint32_t y = 0; y < thin.height; ++y) thin.row(y)[3] = 0, thin.row(y)[5] = 255;  // right column blue
  auto piece = fit_to_cover(thin, 4000, 500, CoverRounding::Nearest);
  ASSERT_TRUE(piece.ok()) << piece.error();
  EXPECT_EQ(piece->picture.width, 4000u);
  EXPECT_EQ(piece->picture.height, 500u);
  const uint8_t* left = piece->picture.row(250) + 100 * 4;
  const uint8_t* right = piece->picture.row(250) + 3900 * 4;
  EXPECT_EQ(std::vector<uint8_t>(left, left + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(right, right + 4), (std::vector<uint8_t>{0, 0, 255, 255}));

  auto refused = fit_to_cover(thin, 20000, 20000, CoverRounding::Nearest);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "画布尺寸 20000x20000 超出内存上限（512 MiB）");
}

TEST(InputFiles, KnowsAnInputUnderAnySpelling) {
  TempDir dir;
  const fs::path a = dir.write("in/a.jpg"), b = dir.write("in/b.jpg");
  InputFiles inputs;
  inputs.add_all({a});
  EXPECT_TRUE(inputs.holds(dir / "in/../in/./a.jpg"));
  EXPECT_FALSE(inputs.holds(b));
  EXPECT_FALSE(inputs.holds(dir / "in/none.jpg"));
}
