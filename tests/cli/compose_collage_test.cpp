// Rule collages through the real driver: the cell layout, how bases, first images and stickers
// are picked, the rule texts, numbering, previews, and what the run refuses.
#include <optional>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "image/image.h"
#include "support/driver_client.h"
#include "support/file_size_limit.h"
#include "support/folders.h"
#include "support/pictures.h"
#include "task_records.h"
#include "util/base64.h"

namespace {

// A fourth colour for the grid test beside the shared red, green and blue; its luma is (299 + 587)
// × 255 / 1000 = 225, so it reads as bright in the luma checks.
const Colour kYellow{255, 255, 0};

// A fresh default Driver serves each call unless a test passes its own, as the refusal test does
// to run in a chosen working folder; "rule-collage" is the task id that preview events are checked
// against.
DriverRun collage(const Json& args, const Driver& driver = Driver()) {
  return driver.run_task("task_collage", "rule-collage", args);
}

// The rule texts of the saved pictures, in order.
std::vector<std::string> rules(const DriverRun& run) {
  // Collects only the "picture N made" lines, with N counting up from 1; skipped-rule lines and
  // any other lines do not match, and an out-of-order number would stop the collection.
  std::vector<std::string> out;
  // n is the count of pictures found so far, so the next head looked for is for picture n + 1.
  int n = 0;
  for (const std::string& line : run.log_lines()) {
    const std::string head = "info 第" + std::to_string(n + 1) + "张制作完成，使用规则：";
    if (line.rfind(head, 0) == 0) {
      // Keeps the text after the colon, e.g. "-/bases/a.png-/bases/b.png" for a two-cell picture.
      out.push_back(line.substr(head.size()));
      ++n;
    }
  }
  return out;
}

// The brightness that JPEG keeps at full resolution.
int luma(Colour c) { return (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000; }

// A failed size read is reported here and answered with a default ImageSize, so the caller's
// comparison fails instead of dereferencing an empty result.
ImageSize size_of(const fs::path& file) {
  auto s = read_image_size(file);
  EXPECT_TRUE(s.ok()) << p(file);
  return s ? *s : ImageSize{};
}

}  // namespace

// The rule lists a, b, c, d in cell order, and a lands top-left while b lands below it: cells are
// filled down the first column before moving right.
TEST(Collage, CellsGoColumnByColumnOnePixelRightOfAndBelowTheirGridPlace) {
  TempDir bases, save;
  write_png(bases / "a.png", 5, 5, kRed);
  write_png(bases / "b.png", 5, 5, kGreen);
  write_png(bases / "c.png", 5, 5, kBlue);
  write_png(bases / "d.png", 5, 5, kYellow);
  // 40 x 60 in 2 x 2: cells of 20 x 30 at (1, 1), (1, 31), (21, 1) and (21, 31).
  DriverRun run =
      collage(collage_args(bases.path(), save.path(), Json{{"width", 40}, {"height", 60}, {"cols", 2}, {"rows", 2}}));
  // Exactly three lines: the total, one rule and the closing count, with no warnings in between.
  EXPECT_EQ(run.log_lines(),
            (std::vector<std::string>{"info 总制作数量：1",
                                      "info 第1张制作完成，使用规则：-" + p(bases / "a.png") + "-" +
                                          p(bases / "b.png") + "-" + p(bases / "c.png") + "-" + p(bases / "d.png"),
                                      "info 制作任务结束，共制作 1 张，请检查是否成功"}));
  EXPECT_TRUE(run.task_ok());
  // Every log event carries the task's display source, not just the first one.
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "规则拼图");
  const fs::path out = save / "1.jpg";
  EXPECT_EQ(size_of(out), (ImageSize{40, 60}));
  // Each check samples a cell's centre, e.g. (10, 15) is the middle of the 20 × 30 cell starting
  // at (1, 1).
  EXPECT_TRUE(near(colour_at(out, 10, 15), kRed));
  EXPECT_TRUE(near(colour_at(out, 10, 45), kGreen));
  EXPECT_TRUE(near(colour_at(out, 30, 15), kBlue));
  EXPECT_TRUE(near(colour_at(out, 30, 45), kYellow));
  // Column 0 and row 0 stay white (their colours bleed in the JPEG's halved colour planes; the
  // brightness does not).
  for (auto [x, y] : {std::pair{10u, 0u}, {30u, 0u}, {0u, 15u}, {0u, 45u}})
    EXPECT_GT(luma(colour_at(out, x, y)), 200) << x << "," << y;
  // x = 1 is the first column of the green cell: green's luma is 587 × 255 / 1000 = 149, below
  // 180, while white's is 255.
  EXPECT_LT(luma(colour_at(out, 1, 45)), 180);
  // y = 1 is the first row of the red cell, whose luma is 299 × 255 / 1000 = 76.
  EXPECT_LT(luma(colour_at(out, 10, 1)), 150);
}

// Each cell is 154 wide, and the cell starting at 463 covers 463 to 616 while the next starts at
// 618, so x = 617 is left uncovered, as is column 0.
TEST(Collage, RoundedCellsLeaveAWhiteLineWhereTheyFallShort) {
  TempDir bases, save;
  write_png(bases / "k.png", 3, 3, kBlack);
  // 1080 wide in 7 columns: cells 154 wide at x = 1, 155, 309, 463, 618, 772 and 926. One base
  // fills all seven: it repeats when no other is left.
  DriverRun run = collage(collage_args(bases.path(), save.path(),
                                       Json{{"width", 1080}, {"height", 16}, {"cols", 7}, {"maxUsePerBase", 7}}));
  ASSERT_TRUE(run.task_ok()) << run.log_text();
  const fs::path out = save / "1.jpg";
  // Row 8 is the middle of the 16-pixel canvas, away from the white top row.
  auto at = [&](uint32_t x) { return luma(colour_at(out, x, 8)); };
  // 617 is the one uncovered column inside the grid; black's luma is 0 and white's 255.
  EXPECT_GT(at(617), 150);
  EXPECT_GT(at(0), 150);
  // Cell edges from both sides of the gap, with 154 the last column of the first cell and 1079 the
  // canvas's last pixel, are all covered by the black base.
  for (uint32_t x : {1u, 154u, 155u, 462u, 463u, 615u, 619u, 926u, 1079u}) EXPECT_LT(at(x), 90) << x;
}

TEST(Collage, GridSizesAreHeldWithinTheirBounds) {
  TempDir bases;
  write_png(bases / "k.png", 2, 2, kBlack);
  const std::string base = p(bases / "k.png");
  struct Case {
    uint32_t width, height, cols, rows;
    ImageSize canvas;
    size_t cells;
  };
  // Each case gives the clamped canvas and the number of cells the clamped grid holds; with one
  // base allowed 100 uses, the rule text repeats that base once per cell.
  const Case cases[] = {
      {0, 0, 0, 0, {1, 1}, 1},          // zeros give one cell on one pixel
      {30000, 1, 1, 1, {20000, 1}, 1},  // sides above 20000 give 20000
      {4, 2, 10, 1, {4, 2}, 4},         // no more columns than pixels across
      {4, 3, 1, 9, {4, 3}, 3},          // no more rows than pixels down
  };
  for (const Case& c : cases) {
    TempDir save;
    DriverRun run = collage(collage_args(bases.path(), save.path(),
                                         Json{{"width", c.width},
                                              {"height", c.height},
                                              {"cols", c.cols},
                                              {"rows", c.rows},
                                              {"maxUsePerBase", 100},
                                              {"quantityMode", "fixed"}}));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    const std::vector<std::string> made = rules(run);
    // Fixed quantity with no count is expected to make exactly one picture.
    ASSERT_EQ(made.size(), 1u) << run.log_text();
    std::string expected;
    // E.g. the 4 × 2 canvas asked for 10 columns gets 4 columns by 1 row, so the rule holds four
    // copies of the base.
    for (size_t k = 0; k < c.cells; ++k) expected += "-" + base;
    EXPECT_EQ(made[0], expected) << c.width << "x" << c.height;
    EXPECT_EQ(size_of(save / "1.jpg"), c.canvas) << c.width << "x" << c.height;
  }
}

// One cell and one base with 10 uses announces 10 pictures, but every later attempt yields the
// same rule as the first.
TEST(Collage, OneBaseInOneCellRepeatsItsRuleUntilItsUsesRunOut) {
  TempDir bases, save;
  write_png(bases / "b.png", 4, 4, kRed);
  DriverRun run =
      collage(collage_args(bases.path(), save.path(), Json{{"maxUsePerBase", 10}, {"selection", "random"}}));
  std::vector<std::string> want{"info 总制作数量：10", "info 第1张制作完成，使用规则：-" + p(bases / "b.png")};
  // Nine skips after the first picture, one for each remaining use of the base.
  for (int i = 0; i < 9; ++i) want.push_back("info 制作规则已使用，跳过：-" + p(bases / "b.png"));
  // The run ends with the exhausted-bases line instead of the closing count, yet it is still
  // reported ok.
  want.push_back("info 底图已用完，如需继续制作请调高\"单个底图最多使用次数\"");
  EXPECT_EQ(run.log_lines(), want);
  EXPECT_TRUE(run.task_ok());
  // Skipped attempts write nothing, so only the first picture exists.
  EXPECT_EQ(entries_in(save.path()), std::set<std::string>{"1.jpg"});
}

TEST(Collage, SequenceTakesBasesInOrderUntilEachReachesItsLimit) {
  TempDir bases, stickers;
  for (char c = 'a'; c <= 'h'; ++c) write_png(bases / (std::string(1, c) + ".png"), 4, 4, kGreen);
  write_png(stickers / "s1.png", 2, 2, kRed);
  write_png(stickers / "s2.png", 2, 2, kRed);
  // Builds the rule for a run of letters, e.g. "ab" gives "-…/a.png-…/b.png".
  auto cells = [&](const char* names) {
    std::string r;
    for (const char* n = names; *n; ++n) r += "-" + p(bases / (std::string(1, *n) + ".png"));
    return r;
  };
  const Json grid{
      {"cols", 2}, {"rows", 2}, {"maxUsePerBase", 2}, {"stickerDir", p(stickers.path())}, {"stickerMode", "keep"}};
  {
    TempDir save;
    DriverRun run = collage(collage_args(bases.path(), save.path(), grid));
    EXPECT_TRUE(run.has_line("info 总制作数量：8"));
    // Kept stickers append "-t-" and the sticker stem, which makes the second use of abcd a
    // different rule; stickers alternate s1, s2 across the pictures.
    EXPECT_EQ(rules(run), (std::vector<std::string>{cells("abcd") + "-t-s1", cells("abcd") + "-t-s2",
                                                    cells("efgh") + "-t-s1", cells("efgh") + "-t-s2"}));
    // With eight bases at two uses each and four cells per picture, four pictures use them all up
    // before the announced eight.
    EXPECT_EQ(run.log_lines().back(), "info 底图已用完，如需继续制作请调高\"单个底图最多使用次数\"");
    EXPECT_TRUE(run.task_ok());
    EXPECT_EQ(entries_in(save.path()), (std::set<std::string>{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));
  }
  {
    // Without stickers the second use of a picture's bases repeats its rule and is skipped.
    TempDir save;
    Json no_stickers = grid;
    no_stickers["stickerMode"] = "none";
    // Only the sticker mode differs from the first run.
    DriverRun run = collage(collage_args(bases.path(), save.path(), no_stickers));
    EXPECT_TRUE(run.has_line("info 总制作数量：4"));
    EXPECT_EQ(rules(run), (std::vector<std::string>{cells("abcd"), cells("efgh")}));
    EXPECT_TRUE(run.has_line("info 制作规则已使用，跳过：" + cells("abcd")));
    EXPECT_TRUE(run.has_line("info 制作规则已使用，跳过：" + cells("efgh")));
    EXPECT_TRUE(run.task_ok());
  }
}

// Random selection must still use all three bases before any repeats in the four cells.
TEST(Collage, ABaseRepeatsInsideOnePictureOnlyWhenNoOtherIsLeft) {
  TempDir bases, save;
  for (const char* n : {"x.png", "y.png", "z.png"}) write_png(bases / n, 4, 4, kGreen);
  // Three bases for four cells: the total is 1 and the picture holds all three.
  DriverRun run = collage(collage_args(bases.path(), save.path(),
                                       Json{{"cols", 2}, {"rows", 2}, {"selection", "random"}, {"maxUsePerBase", 10}}));
  EXPECT_TRUE(run.has_line("info 总制作数量：1"));
  const std::vector<std::string> made = rules(run);
  ASSERT_EQ(made.size(), 1u);
  // Counts each base path in the rule by finding the base folder and cutting just after ".png".
  std::map<std::string, int> uses;
  size_t at = 0;
  while ((at = made[0].find(p(bases.path()), at)) != std::string::npos) {
    const size_t end = made[0].find(".png", at) + 4;
    ++uses[made[0].substr(at, end - at)];
    at = end;
  }
  // Three distinct bases whose uses total four means exactly one of them repeats.
  EXPECT_EQ(uses.size(), 3u) << made[0];
  int total = 0;
  for (const auto& [name, n] : uses) total += n;
  EXPECT_EQ(total, 4) << made[0];
  EXPECT_TRUE(run.task_ok());
}

TEST(Collage, StickersComeInTurnAndAreDrawnByTheirMode) {
  TempDir bases, stickers;
  for (const char* n : {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"}) write_png(bases / n, 4, 4, kGreen);
  for (const char* n : {"A.png", "B.png", "C.png"}) write_png(stickers / n, 10, 10, kRed);
  {
    TempDir save;
    DriverRun run = collage(collage_args(
        bases.path(), save.path(),
        Json{{"stickerDir", p(stickers.path())}, {"stickerMode", "keep"}, {"quantityMode", "fixed"}, {"fixedQty", 6}}));
    std::vector<std::string> stems;
    // The sticker part of a rule is the stem alone, with no folder or extension.
    for (const std::string& r : rules(run)) stems.push_back(r.substr(r.rfind("-t-") + 3));
    EXPECT_EQ(stems, (std::vector<std::string>{"A", "B", "C", "A", "B", "C"}));
    // Its own size, centred: 10 x 10 at (15, 15) on 40 x 40.
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 20, 20), kRed));
    // x = 11 is left of the sticker's start at 15, so the base shows there.
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 11, 20), kGreen));
  }
  {
    // Wider than the canvas: laid at x = 0 and cut on the right.
    TempDir save, wide;
    // A 60 × 10 sticker on the 40 × 40 default canvas: centred vertically at y = 15 to 24, but it
    // cannot be centred horizontally.
    write_png(wide / "w.png", 60, 10, kRed);
    DriverRun run =
        collage(collage_args(bases.path(), save.path(),
                             Json{{"stickerDir", p(wide.path())}, {"stickerMode", "keep"}, {"quantityMode", "fixed"}}));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 3, 20), kRed));
    // Both x = 3 and x = 37 are red, so it starts at 0 and runs past the right edge.
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 37, 20), kRed));
    // y = 8 lies above the sticker's rows, so the green base shows.
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 20, 8), kGreen));
  }
  {
    // Covering a 20 x 40 canvas: a 4 x 4 sticker, red left and blue right, grows to 40 x 40 at
    // x = -10, so the canvas shows its middle: red on the left half, blue on the right.
    TempDir save, halves;
    Picture two = make_picture(4, 4, PixelType::RGB8);
    // The two left columns are red and the two right ones blue, so after growing tenfold the split
    // sits at sticker x = 20, which is canvas x = 10.
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        uint8_t* px = two.row(y) + x * 3;
        px[0] = x < 2 ? 255 : 0;
        px[2] = x < 2 ? 0 : 255;
      }
    }
    ASSERT_TRUE(save_image(two, halves / "h.png", 90).ok());
    DriverRun run = collage(collage_args(
        bases.path(), save.path(),
        Json{{"stickerDir", p(halves.path())}, {"stickerMode", "fit"}, {"width", 20}, {"quantityMode", "fixed"}}));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    // Canvas x = 4 is sticker x = 14, in the red half; canvas x = 15 is sticker x = 25, in the
    // blue half.
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 4, 20), kRed));
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 15, 20), kBlue));
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 4, 1), kRed));  // the grid's white edge is covered
  }
  {
    // A sticker whose whole scaled size would pass 512 MiB (1 x 100 to 2000 x 200000) is cut to
    // the canvas before it is resampled, and drawn like any other.
    TempDir save, thin;
    // Fitting 1 × 100 to a 2000-wide canvas scales it by 2000, to 2000 × 200000, which is far past
    // 512 MiB at any pixel size.
    write_png(thin / "t.png", 1, 100, kBlue);
    DriverRun run = collage(collage_args(bases.path(), save.path(),
                                         Json{{"stickerDir", p(thin.path())},
                                              {"stickerMode", "fit"},
                                              {"width", 2000},
                                              {"height", 2000},
                                              {"quantityMode", "fixed"}}));
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    // Three lines means total, rule and closing only: no error line for the oversized sticker.
    EXPECT_EQ(run.log_lines().size(), 3u) << run.log_text();
    EXPECT_TRUE(near(colour_at(save / "1.jpg", 1000, 1000), kBlue));
  }
}

TEST(Collage, NoStickerLineWhenStickersAreWantedButNoneFound) {
  TempDir bases, empty;
  write_png(bases / "b.png", 4, 4, kGreen);
  // An empty path, an empty folder and a missing folder are all treated as finding no stickers.
  for (const std::string& dir : {std::string(""), p(empty.path()), p(empty / "missing")}) {
    TempDir save;
    DriverRun run = collage(collage_args(bases.path(), save.path(), Json{{"stickerDir", dir}, {"stickerMode", "fit"}}));
    // The no-sticker notice comes before the total, and the run then continues exactly as without
    // stickers.
    EXPECT_EQ(run.log_lines(),
              (std::vector<std::string>{"info 贴图目录为空或读取不到贴图，本次将不使用贴图", "info 总制作数量：1",
                                        "info 第1张制作完成，使用规则：-" + p(bases / "b.png"),
                                        "info 制作任务结束，共制作 1 张，请检查是否成功"}))
        << dir;
  }
}

TEST(Collage, FirstImagesFillTheTopLeftCellOnceEach) {
  TempDir bases, firsts;
  write_png(bases / "b.png", 4, 4, kBlue);
  for (const char* n : {"f1.png", "f2.png", "f3.png"}) write_png(firsts / n, 4, 4, kRed);
  {
    TempDir save;
    // Two columns put the first image in the left cell and the base in the right; five pictures
    // are asked for but only three first images exist.
    DriverRun run = collage(collage_args(bases.path(), save.path(),
                                         Json{{"useFirstImage", true},
                                              {"firstImageDir", p(firsts.path())},
                                              {"cols", 2},
                                              {"maxUsePerBase", 10},
                                              {"quantityMode", "fixed"},
                                              {"fixedQty", 5}}));
    std::set<std::string> firsts_used;
    for (const std::string& r : rules(run)) {
      // A rule with a first image begins "-f-" followed by the first image's path, and then the
      // base cells.
      ASSERT_EQ(r.rfind("-f-", 0), 0u) << r;
      const size_t cut = r.find("-" + p(bases / "b.png"));
      ASSERT_NE(cut, std::string::npos) << r;
      EXPECT_EQ(r.substr(cut), "-" + p(bases / "b.png"));
      // The text between "-f-" and the base is the first image's path; the set shows each was used
      // once.
      firsts_used.insert(r.substr(3, cut - 3));
      EXPECT_TRUE(run.has_line("info 第1行，第1列，使用指定首图：" + r.substr(3, cut - 3)));
    }
    EXPECT_EQ(firsts_used, (std::set<std::string>{p(firsts / "f1.png"), p(firsts / "f2.png"), p(firsts / "f3.png")}));
    // Running out of first images ends the run with an error line, yet it stays ok because
    // pictures were made.
    EXPECT_EQ(run.log_lines().back(), "error 首图目录已无可用图片");
    EXPECT_TRUE(run.task_ok());
    // The third picture still holds a first image, the last one available.
    EXPECT_TRUE(near(colour_at(save / "3.jpg", 10, 20), kRed));   // the first image, left
    EXPECT_TRUE(near(colour_at(save / "3.jpg", 30, 20), kBlue));  // the base, right
  }
  {
    TempDir save, none;
    DriverRun run = collage(
        collage_args(bases.path(), save.path(), Json{{"useFirstImage", true}, {"firstImageDir", p(none.path())}}));
    // With no first images at all, the total is announced and the run then stops with nothing
    // saved and is reported failed.
    EXPECT_EQ(run.log_lines(),
              (std::vector<std::string>{"info 总制作数量：1", "info 设置了首图从指定目录获取，但该目录中没有图片",
                                        "error 首图目录已无可用图片"}));
    EXPECT_FALSE(run.task_ok());
    EXPECT_TRUE(entries_in(save.path()).empty());
  }
}

TEST(Collage, NumberedFilesReplaceEarlierOutputsButNeverAnInputPicture) {
  TempDir bases, save;
  write_png(bases / "b.png", 4, 4, kRed);
  // A green 1.jpg in the save folder stands for an earlier run's output; the new red picture
  // replaces it.
  write_png(save / "1.jpg", 4, 4, kGreen);  // an earlier output
  ASSERT_TRUE(collage(collage_args(bases.path(), save.path())).task_ok());
  EXPECT_EQ(entries_in(save.path()), std::set<std::string>{"1.jpg"});
  EXPECT_TRUE(near(colour_at(save / "1.jpg", 20, 20), kRed));

  // Saving into the base folder: its "1.jpg" is one of the run's bases and stays as it was.
  TempDir own;
  Picture blue = make_picture(4, 4, PixelType::RGB8);
  // Sets only every third byte starting at index 2, the blue channel of each RGB pixel.
  for (size_t i = 2; i < blue.data.size(); i += 3) blue.data[i] = 255;
  ASSERT_TRUE(save_image(blue, own / "1.jpg", 90).ok());
  write_png(own / "a.png", 4, 4, kRed);
  // Kept to prove the input's bytes are unchanged after the run.
  const std::string before = read_file(own / "1.jpg");
  DriverRun run = collage(collage_args(own.path(), own.path(), Json{{"quantityMode", "fixed"}, {"fixedQty", 2}}));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  // The output that would take an input's name is saved under the same stem with a full-width
  // numbered suffix, and later numbers such as 2.jpg are saved normally.
  EXPECT_TRUE(
      run.has_line("info " + p(own / "1.jpg") + " 是本次使用的素材图片，不覆盖，成品改存为 " + p(own / "1（1）.jpg")));
  EXPECT_EQ(read_file(own / "1.jpg"), before);
  EXPECT_EQ(entries_in(own.path()), (std::set<std::string>{"1.jpg", "1（1）.jpg", "2.jpg", "a.png"}));
}

TEST(Collage, PreviewsTheFirstTwoPicturesOrEveryOne) {
  TempDir bases;
  for (const char* n : {"1.png", "2.png", "3.png"}) write_png(bases / n, 4, 4, kGreen);
  // Without the every-picture preview flag, only the first two of the three pictures get previews.
  for (bool every : {false, true}) {
    TempDir save;
    DriverRun run =
        collage(collage_args(bases.path(), save.path(), Json{{"preview", every}, {"width", 840}, {"height", 60}}));
    EXPECT_EQ(rules(run).size(), 3u);
    const std::vector<Json> previews = run.events("preview");
    ASSERT_EQ(previews.size(), every ? 3u : 2u);
    for (const Json& e : previews) EXPECT_EQ(e["taskId"], "rule-collage");
    const std::string url = previews[0]["dataUrl"];
    const std::string head = "data:image/jpeg;base64,";
    ASSERT_EQ(url.rfind(head, 0), 0u);
    auto bytes = base64_decode(url.substr(head.size()));
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(save / "preview.jpg", std::ios::binary) << *bytes;
    // The preview is half the 840 × 60 picture on each side.
    EXPECT_EQ(size_of(save / "preview.jpg"), (ImageSize{420, 30}));
  }
}

TEST(Collage, ACellThatCannotBeOpenedStaysWhiteAndThePictureIsSaved) {
  TempDir bases, save;
  write_png(bases / "a.png", 4, 4, kRed);
  // A file with a picture's extension but no picture data.
  bases.write("b.png", "not a picture");
  DriverRun run = collage(collage_args(bases.path(), save.path(), Json{{"cols", 2}, {"quantityMode", "fixed"}}));
  const std::vector<std::string> lines = run.log_lines();
  // Four lines: the total, the load error, the rule and the closing count, so the failure does not
  // stop the picture.
  ASSERT_EQ(lines.size(), 4u) << run.log_text();
  EXPECT_EQ(lines[1].rfind("error 载入图片失败 " + p(bases / "b.png") + "：", 0), 0u) << lines[1];
  // The unreadable base still appears in the rule, and its cell stays white.
  EXPECT_EQ(lines[2], "info 第1张制作完成，使用规则：-" + p(bases / "a.png") + "-" + p(bases / "b.png"));
  EXPECT_TRUE(near(colour_at(save / "1.jpg", 10, 20), kRed));
  EXPECT_TRUE(near(colour_at(save / "1.jpg", 30, 20), kWhite));
}

TEST(Collage, RefusesBeforeWritingAnything) {
  TempDir bases, empty, root;
  write_png(bases / "b.png", 4, 4, kGreen);
  const fs::path missing = root / "missing", save = root / "save";
  struct Case {
    Json args;
    std::string line;
  };
  // Each refusal gives exactly one error line and writes nothing; the 30000 × 90000 canvas is
  // clamped to 20000 × 20000 before the memory check, and 101 × 100 is 10100 cells.
  const Case cases[] = {
      {collage_args(bases.path(), ""), "error 保存目录不能为空：未处理任何文件"},
      {collage_args(bases.path(), "  "), "error 保存目录不能为空：未处理任何文件"},
      {collage_args(bases.path(), save, Json{{"width", 20000}, {"height", 20000}}),
       "error 画布尺寸 20000x20000 超出内存上限（512 MiB）"},
      {collage_args(bases.path(), save, Json{{"width", 30000}, {"height", 90000}}),
       "error 画布尺寸 20000x20000 超出内存上限（512 MiB）"},
      {collage_args(bases.path(), save, Json{{"width", 1080}, {"height", 1920}, {"cols", 101}, {"rows", 100}}),
       "error 拼图格子过多：101 列 × 100 行，一张最多 10000 格"},
      {collage_args(missing, save), "error 目录不存在：" + p(missing)},
      {collage_args(empty.path(), save),
       "error 底图目录 " + p(empty.path()) + " 读取不到底图，支持 png/jpg/jpeg/bmp/webp 格式"},
  };
  // Running the driver in root lets the final check cover the relative and blank save folders as
  // well as the named ones.
  Driver driver;
  driver.run_in(root.path());
  for (const Case& c : cases) {
    DriverRun run = collage(c.args, driver);
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(run.task_ok());
  }
  // Neither the missing folder nor the save folder was created.
  EXPECT_EQ(entries_in(root.path()), std::set<std::string>{});

  // Requests whose arguments fail to parse are answered with an error and never start a task, so
  // no task_done event follows.
  DriverRun bad = Driver().run(
      {request(1, "task_collage", R"({"taskId":"c","args":{"baseDir":"a","saveDir":"c"}})"),
       request(2, "task_collage",
               json::dump(Json{{"taskId", "c"}, {"args", collage_args(bases.path(), save, Json{{"cols", -3}})}}))});
  EXPECT_EQ(bad.answer(1)["error"], "invalid args `args` for command `task_collage`: missing field `stickerDir`");
  EXPECT_EQ(bad.answer(2)["error"],
            "invalid args `args` for command `task_collage`: invalid value: integer `-3`, expected u32");
  EXPECT_TRUE(bad.events("task_done").empty());
}

TEST(Collage, TheRecordMayBeAnArrayInDeclarationOrder) {
  TempDir bases, save;
  write_png(bases / "b.png", 4, 4, kGreen);
  // Positional values in the record's field order; the fifth is the save folder and the sixth and
  // seventh give the 8 × 6 canvas that the size check confirms.
  Json values = Json::array(
      {p(bases.path()), "", false, "", p(save.path()), 8, 6, 1, 1, "sequence", 1, "none", "auto", 1, false, false});
  DriverRun run = Driver().run({request(1, "task_collage", json::dump(Json{{"taskId", "c"}, {"args", values}}))});
  EXPECT_TRUE(run.answer(1)["ok"] == true) << run.raw_answer(1);
  EXPECT_TRUE(run.task_ok());
  EXPECT_EQ(size_of(save / "1.jpg"), (ImageSize{8, 6}));
}

// A picture that cannot be saved (a folder holds its name) is not counted as made: the closing
// line counts the written pictures and the failed ones, and a run that wrote nothing is not ok.
TEST(Collage, PicturesThatCannotBeSavedAreCountedAsFailed) {
  struct Case {
    std::vector<std::string> bases;
    std::string closing;
  };
  const Case cases[] = {
      {{"a.png", "b.png"}, "info 制作任务结束，共制作 0 张，失败 2 张，请检查是否成功"},
      {{"a.png"}, "info 制作任务结束，共制作 0 张，失败 1 张，请检查是否成功"},
  };
  for (const Case& c : cases) {
    TempDir bases, save;
    for (const std::string& n : c.bases) write_png(bases / n, 8, 8, kYellow);
    // Every write past the request's size fails, as on a full disk; the driver inherits the limit.
    Driver driver;
    // The 2048-byte limit is held in an optional so it can be lifted right after the run, before
    // the checks, without a nested block; a 1000 × 1000 JPEG exceeds it.
    std::optional<ScopedFileSizeLimit> full_disk;
    full_disk.emplace(2048);
    DriverRun run = collage(collage_args(bases.path(), save.path(), Json{{"width", 1000}, {"height", 1000}}), driver);
    full_disk.reset();
    EXPECT_EQ(run.log_lines().back(), c.closing) << run.log_text();
    EXPECT_FALSE(run.task_ok()) << run.log_text();
    // A write that fails partway must not leave a truncated file behind.
    EXPECT_TRUE(entries_in(save.path()).empty()) << "no picture and no partial file stays";
  }
}
