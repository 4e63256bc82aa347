// Cover text through the real driver with the installed fonts: titles wrapped, sized to the
// background and centred, the band and the outline, covers beside videos or numbered in a
// folder, backgrounds in order, and the refusals.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/title_files.h"
#include "image/image.h"
#include "task_records.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/pictures.h"

namespace {

// Lays the test's changes over a base of quality 100, so any key the test gives, quality included,
// replaces the base value; the merged object goes to cover_text_record with the two folders.
Json cover_args(const fs::path& bg, const fs::path& save, const Json& changes = Json::object()) {
  // Top quality keeps the saved JPEG close to the drawn pixels, which the colour checks with small
  // tolerances rely on.
  Json best = {{"quality", 100}};
  // Later keys overwrite earlier ones: changes {"quality": 90} yield quality 90.
  for (const auto& [k, v] : changes.items()) best[k] = v;
  return cover_text_record(bg, save, best);
}

// Each call starts its own Driver and runs one task_cover_text request with task id cover-text, so
// runs share no state.
DriverRun cover_text(const Json& args) { return Driver().run_task("task_cover_text", "cover-text", args); }

// The titles as a title file in `dir`.
fs::path title_file(const TempDir& dir, const std::string& content) { return dir.write("titles.txt", content); }

// What the size line of a title reports.
struct SizeLine {
  // The font size the log line reports for the title.
  int size = 0;
  // Width and height in pixels of the text area the log line reports.
  int width = 0;
  int height = 0;
};

// Collects, in log order, one entry per log line that matches the size report as a whole; every
// other line is skipped, so a run with no titles drawn gives an empty vector.
std::vector<SizeLine> size_lines(const DriverRun& run) {
  std::vector<SizeLine> out;
  // Three decimal captures: size, width, height. regex_match needs the whole line to match, so a
  // line with extra text before or after is not counted.
  const std::regex pattern("info 「.*」使用字号 (\\d+)，文字区域 (\\d+)x(\\d+)");
  for (const std::string& line : run.log_lines()) {
    std::smatch m;
    // A line reporting size 128 and area 256x128 becomes {128, 256, 128}.
    if (std::regex_match(line, m, pattern)) out.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])});
  }
  return out;
}

}  // namespace

// Each case draws one title on a black background and expects one size line. The height must be
// size times lines. Under 100 pixels wide, the size must be 12; otherwise the size must be the
// largest that fits 64% of both sides.
TEST(CoverText, SizesTheTitleToTheBackgroundAndWrapsItByCharacters) {
  struct Case {
    const char* title;
    // per_line goes to charsPerLine; w and h are the background's size.
    uint32_t per_line, w, h;
    // Expected wrapped lines: six characters at 4 per line give 2, and per_line 0 is expected to
    // put the seven characters on 7 lines.
    int lines;
  };
  // A wide picture whose height decides, a narrow one whose width decides, wrapped titles, and a
  // picture so small that even the smallest size does not fit.
  const Case cases[] = {
      {"封面", 10, 800, 300, 1},        {"一二三四五六七八九十", 10, 200, 400, 1},
      {"一二三四五六", 4, 800, 300, 2}, {"一二三四五六七", 0, 800, 600, 7},
      {"很长的标题", 10, 20, 20, 1},
  };
  // Each case uses fresh folders, so no cover or title file from one case is seen by the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir bg, save, texts;
    write_picture(bg / "bg.png", c.w, c.h, kBlack);
    DriverRun run = cover_text(cover_args(
        bg.path(), save.path(), Json{{"txtPath", p(title_file(texts, c.title))}, {"charsPerLine", c.per_line}}));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    const std::vector<SizeLine> sizes = size_lines(run);
    // One title gives exactly one size line; a second would mean the title was split or drawn
    // twice.
    ASSERT_EQ(sizes.size(), 1u) << run.log_text();
    const SizeLine s = sizes[0];
    EXPECT_EQ(s.height, s.size * c.lines);  // one line box per wrapped line
    // Only the 20x20 case is this narrow: even the smallest size overflows it, so 12 is expected
    // and the 64% bounds cannot hold.
    if (c.w < 100) {
      EXPECT_EQ(s.size, 12);
      continue;
    }
    // The largest size whose block stays within 64% of each side: one more would pass a side
    // (the width grows in proportion to the size).
    EXPECT_LE(s.width, 0.64 * c.w + 0.5);
    // 300 high gives 192, so a one-line title on 800x300 may be at most size 192.
    EXPECT_LE(s.height, 0.64 * c.h);
    // Estimates the next size's width by scaling the measured width. For example, if size 12 gave
    // width 120 on a 200-wide picture, size 13 would give 119.5 × 13 / 12 ≈ 129.5, past 0.64 × 200
    // = 128.
    const bool width_bars = (s.width - 0.5) * (s.size + 1) / s.size > 0.64 * c.w;
    // For 800x300 with one line, size 192 leads to 193 > 192, so height bars the next size.
    const bool height_bars = (s.size + 1) * c.lines > 0.64 * c.h;
    // If neither side would overflow at size + 1, the chosen size was not the largest and the test
    // fails.
    EXPECT_TRUE(width_bars || height_bars) << s.size;
  }
}

TEST(CoverText, CentresTheBlockAndDrawsTheOutlineAroundIt) {
  // Full blocks make the text a solid rectangle: white with a black outline on grey (no colour,
  // so the JPEG keeps the edges sharp). As many characters per line as the title holds: no
  // blanks lead the line.
  const Colour grey{128, 128, 128};
  TempDir bg, save, texts;
  // 600x200 puts the picture centre at 300, 100, where the centring checks look.
  write_picture(bg / "bg.png", 600, 200, grey);
  DriverRun run = cover_text(cover_args(bg.path(), save.path(),
                                        Json{{"txtPath", p(title_file(texts, "██"))},
                                             {"charsPerLine", 2},
                                             {"fontColor", "#FFFFFF"},
                                             {"borderColor", "#000000"},
                                             {"borderWidth", 6}}));
  ASSERT_TRUE(run.task_ok()) << run.log_text();
  const SizeLine s = size_lines(run).at(0);
  // The title is a single line, so the height decides the size here.
  EXPECT_EQ(s.size, 128);  // 0.64 x 200
  // The cover is named after its title.
  Shot shot(save / "██.jpg");
  // The run of white pixels across the middle row, as its first and last column.
  auto white = shot.span_in_row(100, kWhite);
  ASSERT_TRUE(white);
  // A centred block has its middle at half the width, 300, within a pixel and a half.
  EXPECT_NEAR((white->first + white->second) / 2.0, 300, 1.5);
  auto rows = shot.span_in_column(300, kWhite);
  ASSERT_TRUE(rows);
  EXPECT_NEAR((rows->first + rows->second) / 2.0, 100, 20);  // the glyph within its centred line box
  // Six pixels of outline on every side, and the background beyond.
  for (uint32_t d : {2u, 4u, 5u}) {
    EXPECT_TRUE(shot.is(white->first - d, 100, kBlack, 40)) << d;
    EXPECT_TRUE(shot.is(white->second + d, 100, kBlack, 40)) << d;
    EXPECT_TRUE(shot.is(300, rows->first - d, kBlack, 40)) << d;
    EXPECT_TRUE(shot.is(300, rows->second + d, kBlack, 40)) << d;
  }
  // Nine pixels out is past the outline plus a margin for JPEG blur, so the background shows
  // again.
  EXPECT_TRUE(shot.is(white->first - 9, 100, grey, 40));
  EXPECT_TRUE(shot.is(white->second + 9, 100, grey, 40));
  EXPECT_TRUE(shot.is(300, rows->first - 9, grey, 40));
  // A corner far from the text stays the plain background, checked tightly.
  EXPECT_TRUE(shot.is(5, 5, grey, 2));
}

// On a black background the band's grey level shows its opacity; points inside and outside the
// expected band rectangle are checked in every case.
TEST(CoverText, TheBandIsWhiteAtItsOpacityAndCentredOnThePicture) {
  struct Case {
    bool band;
    uint32_t alpha;
    int grey;  // over black
  };
  // bandAlpha acts as a percentage of white: 70 gives about 0.7 × 255 = 178, 50 gives 127, and 250
  // is expected to give full white. With no band, the black stays.
  const Case cases[] = {{true, 70, 178}, {true, 50, 127}, {true, 0, 0}, {true, 250, 255}, {false, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.alpha) + (c.band ? " band" : " no band"));
    TempDir bg, save, texts;
    // A black background means any non-black pixel away from the text comes from the band.
    write_picture(bg / "bg.png", 500, 300, kBlack);
    DriverRun run = cover_text(cover_args(bg.path(), save.path(),
                                          Json{{"txtPath", p(title_file(texts, "t"))},
                                               {"band", c.band},
                                               {"bandAlpha", c.alpha},
                                               {"fontColor", "#000000"}}));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    const SizeLine s = size_lines(run).at(0);
    // One line on a 300-high picture: size 0.64 × 300 = 192, which fixes the band height used
    // below.
    ASSERT_EQ(s.height, 192);
    // Band: 0.8 x 500 = 400 wide from x = 50, 1.25 x 192 = 240 high from y = 30.
    Shot shot(save / "t.jpg");
    const Colour grey{c.grey, c.grey, c.grey};
    // Points in 8 x 8 blocks of the JPEG that no edge crosses.
    for (auto [x, y] : {std::pair{60u, 40u}, {440u, 260u}, {60u, 150u}})
      EXPECT_TRUE(shot.is(x, y, grey, 2)) << x << "," << y;
    // Just outside the band: x 45 is left of 50, x 460 is right of 450, y 20 is above 30, and y
    // 275 is below 270.
    for (auto [x, y] : {std::pair{45u, 150u}, {460u, 150u}, {250u, 20u}, {250u, 275u}}) {
      EXPECT_TRUE(shot.is(x, y, kBlack, 2)) << x << "," << y;
    }
  }
}

TEST(CoverText, OutlinesWiderThanAHundredPixelsAreDrawnAHundredWide) {
  const Colour grey{128, 128, 128};
  TempDir bg, save, texts;
  // A 30-high picture keeps the size small.
  write_picture(bg / "bg.png", 600, 30, grey);  // size 19: a small glyph keeps the stamps cheap
  DriverRun run = cover_text(cover_args(bg.path(), save.path(),
                                        Json{{"txtPath", p(title_file(texts, "█"))},
                                             {"fontColor", "#ffffff"},
                                             {"borderColor", "#000000"},
                                             {"borderWidth", 4000000000u}}));
  ASSERT_TRUE(run.task_ok()) << run.log_text();
  Shot shot(save / "█.jpg");
  auto white = shot.span_in_row(15, kWhite);
  ASSERT_TRUE(white);
  // 97 pixels out is still outline; 104 pixels out is past the 100-pixel cap and back on grey.
  EXPECT_TRUE(shot.is(white->first - 97, 15, kBlack, 40));
  EXPECT_TRUE(shot.is(white->first - 104, 15, grey, 40));
  EXPECT_TRUE(shot.is(white->second + 97, 15, kBlack, 40));
  EXPECT_TRUE(shot.is(white->second + 104, 15, grey, 40));
}

// Titles become file names: unusable characters become spaces, titles that clean to nothing take a
// fallback name, and repeats are numbered, never overwritten.
TEST(CoverText, NamesCoversAfterCleanedTitlesAndNumbersRepeats) {
  TempDir bg, save, texts;
  write_picture(bg / "bg.png", 60, 40, kBlack);
  DriverRun run =
      cover_text(cover_args(bg.path(), save.path(),
                            Json{{"txtPath", p(title_file(texts, "\xEF\xBB\xBF同名\n\n  同名 \r\na:b?c\n***\n|\n"))}}));
  EXPECT_TRUE(run.task_ok());
  // The repeat and the second fallback each get the full-width number （1）.
  EXPECT_EQ(entries_in(save.path()),
            (std::set<std::string>{"同名.jpg", "同名（1）.jpg", "a b c.jpg", "未命名封面.jpg", "未命名封面（1）.jpg"}));
  std::vector<std::string> made;
  for (const std::string& line : run.log_lines()) {
    // rfind at position 0 is a starts-with test.
    if (line.rfind("ok ", 0) == 0) made.push_back(line);
  }
  // The ok lines follow the order of the titles in the file.
  EXPECT_EQ(made, (std::vector<std::string>{
                      "ok 制作完成：" + p(save / "同名.jpg"), "ok 制作完成：" + p(save / "同名（1）.jpg"),
                      "ok 制作完成：" + p(save / "a b c.jpg"), "ok 制作完成：" + p(save / "未命名封面.jpg"),
                      "ok 制作完成：" + p(save / "未命名封面（1）.jpg")}));
  // The final line counts the five covers made.
  EXPECT_EQ(run.log_lines().back(), "info 处理结束，共 5 张");
  // Every log event of this task names the same source.
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "封面制作");
}

TEST(CoverText, CoversBesideVideosReplaceOlderOnesWhole) {
  TempDir bg, videos;
  write_picture(bg / "bg.png", 60, 40, kBlue);
  // A space in the stem is kept in the cover's name.
  videos.write("day 1.mp4", "video");
  // An older cover under the name the new one will take.
  videos.write("day 1.jpg", "an older cover");
  // An upper-case extension in a subfolder still counts as a video.
  videos.write("sub/clip.MKV", "video");
  // Not a video, so it gets no cover.
  videos.write("sub/notes.txt", "not a video");
  // No save folder is needed when every cover goes beside its video.
  DriverRun run = cover_text(
      cover_args(bg.path(), "", Json{{"source", "video"}, {"videoDir", p(videos.path())}, {"saveMode", "alongside"}}));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  // Two size lines: the .MKV counts and the .txt does not.
  EXPECT_EQ(size_lines(run).size(), 2u);
  EXPECT_TRUE(run.has_line("ok 制作完成：" + p(videos / "day 1.jpg")));
  EXPECT_TRUE(run.has_line("ok 制作完成：" + p(videos / "sub/clip.jpg")));
  // day 1.jpg is replaced in place; no numbered copy appears.
  EXPECT_EQ(entries_in(videos.path()), (std::set<std::string>{"day 1.mp4", "day 1.jpg", "sub"}));
  EXPECT_EQ(entries_in(videos / "sub"), (std::set<std::string>{"clip.MKV", "clip.jpg", "notes.txt"}));
  Shot cover(videos / "day 1.jpg");
  // The blue background shows the older file's content was replaced by a real picture.
  EXPECT_TRUE(cover.is(1, 1, kBlue));
}

// A cover about to take the name of a background used in this run is saved under the next numbered
// name instead, and the background's bytes stay unchanged.
TEST(CoverText, ACoverBesideItsVideoNeverReplacesOneOfTheRunsBackgrounds) {
  // The backgrounds lie in the video folder, one of them under a video's name.
  TempDir videos;
  // a.jpg is a background and also the name the cover for a.mp4 would take.
  write_picture(videos / "a.jpg", 60, 40, kBlue);
  write_picture(videos / "b.png", 60, 40, kBlue);
  videos.write("a.mp4", "video");
  // The bytes kept to prove later that the background was not touched.
  const std::string background_before = read_file(videos / "a.jpg");
  // The background folder and the video folder are the same folder.
  DriverRun run = cover_text(cover_args(
      videos.path(), "", Json{{"source", "video"}, {"videoDir", p(videos.path())}, {"saveMode", "alongside"}}));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  EXPECT_TRUE(run.has_line("info " + p(videos / "a.jpg") + " 是本次使用的素材图片，不覆盖，成品改存为 " +
                           p(videos / "a（1）.jpg")))
      << run.log_text();
  EXPECT_TRUE(run.has_line("ok 制作完成：" + p(videos / "a（1）.jpg")));
  // The background keeps its exact bytes.
  EXPECT_EQ(read_file(videos / "a.jpg"), background_before);
  // Only a.mp4 is a video, so only one cover is made, and no b.jpg.
  EXPECT_EQ(entries_in(videos.path()), (std::set<std::string>{"a.jpg", "a（1）.jpg", "a.mp4", "b.png"}));
}

TEST(CoverText, TwoVideosOfOneStemKeepBothCoversBesideThem) {
  // a.mkv and a.mp4 both name a.jpg: the first replaces the older cover, the second never
  // replaces the first and takes the next free name, so three covers are three files.
  TempDir bg, videos;
  // Three colours tell which background each cover was drawn on.
  write_picture(bg / "1.png", 60, 40, kBlue);
  write_picture(bg / "2.png", 60, 40, kRed);
  write_picture(bg / "3.png", 60, 40, kGreen);
  videos.write("a.mp4", "video");
  videos.write("a.mkv", "video");
  videos.write("b.mp4", "video");
  videos.write("a.jpg", "an older cover");
  DriverRun run = cover_text(
      cover_args(bg.path(), "", Json{{"source", "video"}, {"videoDir", p(videos.path())}, {"saveMode", "alongside"}}));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  EXPECT_TRUE(run.has_line("ok 制作完成：" + p(videos / "a.jpg")));
  // The second cover for a.jpg is logged as just made by this run and moved to a（1）.jpg.
  EXPECT_TRUE(run.has_line("info " + p(videos / "a.jpg") + " 是本次刚生成的成品，不覆盖，成品改存为 " +
                           p(videos / "a（1）.jpg")))
      << run.log_text();
  EXPECT_TRUE(run.has_line("ok 制作完成：" + p(videos / "a（1）.jpg")));
  // Three videos, three covers.
  EXPECT_EQ(run.log_lines().back(), "info 处理结束，共 3 张");
  EXPECT_EQ(entries_in(videos.path()),
            (std::set<std::string>{"a.mkv", "a.mp4", "b.mp4", "a.jpg", "a（1）.jpg", "b.jpg"}));
  // Backgrounds in path order: a.mkv has the first, a.mp4 the second.
  EXPECT_TRUE(Shot(videos / "a.jpg").is(1, 1, kBlue));
  // The numbered cover carries the second background, red.
  EXPECT_TRUE(Shot(videos / "a（1）.jpg").is(1, 1, kRed));
}

TEST(CoverText, TitlesFromATextFileGoToTheSaveFolderEvenWhenAskedToGoBesideVideos) {
  TempDir bg, save, texts;
  write_picture(bg / "bg.png", 60, 40, kBlack);
  DriverRun run = cover_text(
      cover_args(bg.path(), save.path(), Json{{"txtPath", p(title_file(texts, "x"))}, {"saveMode", "alongside"}}));
  EXPECT_TRUE(run.task_ok());
  // The cover is found only in the save folder.
  EXPECT_EQ(entries_in(save.path()), std::set<std::string>{"x.jpg"});
}

// Backgrounds go in sorted path order, subfolders included; once each has been used, the list
// starts over from the first.
TEST(CoverText, UsesBackgroundsInPathOrderAndReadsTheFolderAgainWhenAllAreUsed) {
  TempDir bg, save, texts;
  write_picture(bg / "a.png", 60, 40, kRed);
  write_picture(bg / "sub/b.png", 60, 40, kBlue);
  bg.write("c.jpg", "no picture");  // spends its title, with its error line
  DriverRun run =
      cover_text(cover_args(bg.path(), save.path(), Json{{"txtPath", p(title_file(texts, "1\n2\n3\n4\n5"))}}));
  EXPECT_TRUE(run.task_ok());
  // Sorted: a.png, c.jpg, sub/b.png; then again from a.png.
  std::vector<std::string> errors;
  for (const std::string& line : run.log_lines()) {
    if (line.rfind("error ", 0) == 0) errors.push_back(line);
  }
  // c.jpg is not a picture.
  ASSERT_EQ(errors.size(), 2u);  // titles 2 and 5
  // Each error line begins with the load failure naming c.jpg, followed by a reason.
  for (const std::string& e : errors) EXPECT_EQ(e.rfind("error 载入图片失败 " + p(bg / "c.jpg") + "：", 0), 0u) << e;
  // Titles 2 and 5 fell on c.jpg, so their covers are absent.
  EXPECT_EQ(entries_in(save.path()), (std::set<std::string>{"1.jpg", "3.jpg", "4.jpg"}));
  // Title 1 uses a.png, title 3 uses sub/b.png, and title 4 uses a.png again after the list was
  // read again.
  EXPECT_TRUE(Shot(save / "1.jpg").is(1, 1, kRed));
  EXPECT_TRUE(Shot(save / "3.jpg").is(1, 1, kBlue));
  EXPECT_TRUE(Shot(save / "4.jpg").is(1, 1, kRed));
  // Only covers actually made are counted.
  EXPECT_EQ(run.log_lines().back(), "info 处理结束，共 3 张");
}

// With randomBg, the two titles use the two backgrounds once each, in either order.
TEST(CoverText, RandomBackgroundsAreEachUsedOncePerPass) {
  TempDir bg, save, texts;
  write_picture(bg / "a.png", 60, 40, kRed);
  write_picture(bg / "b.png", 60, 40, kBlue);
  DriverRun run = cover_text(
      cover_args(bg.path(), save.path(), Json{{"txtPath", p(title_file(texts, "1\n2"))}, {"randomBg", true}}));
  EXPECT_TRUE(run.task_ok());
  // Exactly one of the two covers is red, so neither background was used twice in the pass.
  EXPECT_NE(Shot(save / "1.jpg").is(1, 1, kRed), Shot(save / "2.jpg").is(1, 1, kRed));
}

TEST(CoverText, RefusesBeforeWritingAnything) {
  TempDir bg, empty, root, texts, videos;
  write_picture(bg / "bg.png", 60, 40, kBlack);
  videos.write("v.mp4", "video");
  // blank holds only a space line and an ideographic-space line, so no title survives trimming.
  const fs::path titles = title_file(texts, "t"), blank = texts.write("blank.txt", " \n\u3000\n");
  // Neither path is ever created; save is checked afterwards to prove no case created it.
  const fs::path missing = root / "missing", save = root / "save";
  struct Case {
    Json args;
    std::string line;
  };
  // Each case is refused with one log line before any output. The cases: no save folder for a text
  // file; a blank save folder even with alongside, since text titles go to the save folder; no
  // save folder for videos not saved alongside; a missing video folder; an empty video folder; a
  // missing or blank title file; a missing background folder; and one with no pictures.
  const Case cases[] = {
      {cover_args(bg.path(), "", Json{{"txtPath", p(titles)}}), "error 保存目录不能为空：未处理任何文件"},
      {cover_args(bg.path(), " ", Json{{"txtPath", p(titles)}, {"saveMode", "alongside"}}),
       "error 保存目录不能为空：未处理任何文件"},
      {cover_args(bg.path(), "", Json{{"source", "video"}, {"videoDir", p(videos.path())}}),
       "error 保存目录不能为空：未处理任何文件"},
      {cover_args(bg.path(), save, Json{{"source", "video"}, {"videoDir", p(missing)}}),
       "error 目录不存在：" + p(missing)},
      {cover_args(bg.path(), save, Json{{"source", "video"}, {"videoDir", p(empty.path())}}),
       "error 没有读取到任何标题文字"},
      {cover_args(bg.path(), save, Json{{"txtPath", p(missing)}}),
       "error 读取 txt 失败：读取文件失败 " + p(missing) + "：No such file or directory (os error 2)"},
      {cover_args(bg.path(), save, Json{{"txtPath", p(blank)}}), "error 没有读取到任何标题文字"},
      {cover_args(missing, save, Json{{"txtPath", p(titles)}}), "error 目录不存在：" + p(missing)},
      {cover_args(empty.path(), save, Json{{"txtPath", p(titles)}}), "error 背景图片目录没有图片：" + p(empty.path())},
  };
  for (const Case& c : cases) {
    DriverRun run = cover_text(c.args);
    // Exactly one line each: the refusal comes before anything else is logged.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(run.task_ok());
  }
  // The save folder was never created by any case.
  EXPECT_FALSE(fs::exists(save));
  // The videos folder still holds only its video.
  EXPECT_EQ(entries_in(videos.path()), std::set<std::string>{"v.mp4"});
}

// Records that do not match the expected shape are rejected by the driver with an error for the
// request, and no task starts.
TEST(CoverText, ARecordThatCannotBeReadStartsNoTask) {
  TempDir bg, save;
  Json args = cover_args(bg.path(), save.path());
  // A record without quality.
  args.erase("quality");
  Json array = Json::array();
  const Json whole = cover_args(bg.path(), save.path());
  // The same values as an array in field order, then one dropped: 15 of 16.
  for (const auto& [k, v] : whole.items()) array.push_back(v);
  array.erase(array.size() - 1);
  // A negative border width, which does not fit the unsigned field.
  Json negative = cover_args(bg.path(), save.path(), Json{{"borderWidth", -1}});
  // Three requests in one driver run, each answered with its own error.
  DriverRun run =
      Driver().run({request(1, "task_cover_text", json::dump(Json{{"taskId", "cover-text"}, {"args", args}})),
                    request(2, "task_cover_text", json::dump(Json{{"taskId", "cover-text"}, {"args", array}})),
                    request(3, "task_cover_text", json::dump(Json{{"taskId", "cover-text"}, {"args", negative}}))});
  const std::string prefix = "invalid args `args` for command `task_cover_text`: ";
  EXPECT_EQ(run.error_of(1), prefix + "missing field `quality`");
  // Array records are read by position, so their length must match the field count.
  EXPECT_EQ(run.error_of(2), prefix + "invalid length 15, expected struct CoverTextArgs with 16 elements");
  EXPECT_EQ(run.error_of(3), prefix + "invalid value: integer `-1`, expected u32");
  // None of the three requests produced a task_done event.
  EXPECT_TRUE(run.events("task_done").empty());
}

TEST(CoverText, RefusesATitleFileTooLargeNotUtf8OrNotARegularFileBeforeWritingAnything) {
  TempDir bg, save, texts;
  write_picture(bg / "bg.png", 60, 40, kBlack);
  // Each pair is a file that cannot be used as titles and the reason expected in the log.
  for (const auto& [file, reason] : unreadable_title_files(texts)) {
    DriverRun run = cover_text(cover_args(bg.path(), save.path(), Json{{"txtPath", p(file)}}));
    // The reason follows the text-file read-failure prefix, and nothing else is logged.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 读取 txt 失败：" + reason});
    EXPECT_FALSE(run.task_ok());
  }
  // No cover was written for any of these files.
  EXPECT_TRUE(entries_in(save.path()).empty());
}

// A title over 1000 characters is logged as an error and skipped without using a background, so
// the next title takes the first background.
TEST(CoverText, ATitlePastAThousandCharactersIsAnErrorLineAndSpendsNoBackground) {
  TempDir bg, save, texts;
  write_picture(bg / "a.png", 60, 40, kRed);
  write_picture(bg / "b.png", 60, 40, kBlue);
  std::string longest, too_long;
  // 1000 characters, each three bytes in UTF-8.
  for (int k = 0; k < 1000; ++k) longest += "一";
  // 1001 characters: one past the limit.
  too_long = longest + "二";
  DriverRun run = cover_text(
      cover_args(bg.path(), save.path(), Json{{"txtPath", p(title_file(texts, too_long + "\n" + longest + "\n"))}}));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  // The error quotes the first 20 characters, 20 × 3 = 60 bytes, followed by an ellipsis.
  EXPECT_EQ(run.log_lines().front(),
            "error 标题过长（1001 个字，最多 1000 个字）：「" + longest.substr(0, 20 * 3) + "…」");
  // Only the 1000-character title is made.
  EXPECT_EQ(run.log_lines().back(), "info 处理结束，共 1 张");
  // The one cover made is the thousand-character title's, on the first background.
  const std::set<std::string> made = entries_in(save.path());
  ASSERT_EQ(made.size(), 1u);
  // Red is the first background, so the rejected title did not use it.
  EXPECT_TRUE(Shot(save / *made.begin()).is(1, 1, kRed));
}

TEST(CoverText, AJpegBackgroundGivesTheCoverThatItsDecodedPixelsGiveAsAPng) {
  // A JPEG is drawn on and encoded while it is still being decoded; a PNG only once whole. The
  // same pixels must give the same bytes, the title among rows of every kind: above it, through
  // it, below it, and reaching the picture's edges.
  struct Case {
    // w and h are the background's size; the cases range from a 48x24 picture to a 1000x40 strip.
    uint32_t w, h;
    const char* title;
    int outline;
    bool band;
    bool beside_video;
  };
  for (const Case& c :
       {Case{640, 360, "春眠不觉晓处处闻啼鸟", 4, false, false}, Case{360, 640, "夜来风雨声", 0, false, true},
        Case{500, 300, "花落知多少床前明月光", 6, true, false}, Case{48, 24, "疑是地上霜", 3, false, false},
        Case{1000, 40, "举头望明月低头思故乡", 2, false, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // A gradient gives every row different pixels, so a mismatch in any row would show.
    Picture pattern = gradient_picture(c.w, c.h);
    TempDir as_jpeg, as_png, texts;
    // The JPEG background is saved at quality 90.
    ASSERT_TRUE(save_jpeg(pattern, as_jpeg / "bg.jpg", 90).ok());
    auto decoded = load_image(as_jpeg / "bg.jpg");
    ASSERT_TRUE(decoded.ok());
    // The PNG holds exactly the pixels that loading the JPEG gave, so both runs start from the
    // same pixels.
    ASSERT_TRUE(save_image(*decoded, as_png / "bg.png", 0).ok());
    std::string covers[2];
    // k = 0 draws on the JPEG background, k = 1 on the PNG.
    for (int k = 0; k < 2; ++k) {
      const TempDir& bg = k == 0 ? as_jpeg : as_png;
      TempDir out;
      // quality 90 replaces the base 100 from cover_args; charsPerLine 4 wraps the titles.
      Json changes{{"borderWidth", c.outline}, {"band", c.band}, {"charsPerLine", 4}, {"quality", 90}};
      fs::path cover = out / (std::string(c.title) + ".jpg");
      // The title comes from the video's stem and the cover replaces an older clip.jpg; otherwise
      // the title comes from a text file.
      if (c.beside_video) {
        out.write("clip.mp4", "video");
        out.write("clip.jpg", "an older cover");
        cover = out / "clip.jpg";
        changes.update(Json{{"source", "video"}, {"videoDir", p(out.path())}, {"saveMode", "alongside"}});
      } else {
        changes["txtPath"] = p(title_file(texts, c.title));
      }
      DriverRun run = cover_text(cover_args(bg.path(), out.path(), changes));
      ASSERT_TRUE(run.task_ok()) << run.log_text();
      ASSERT_TRUE(run.has_line("ok 制作完成：" + p(cover))) << run.log_text();
      covers[k] = read_file(cover);
    }
    // Comparing sizes first gives a short message on failure; EXPECT_TRUE on == then checks every
    // byte without printing either file.
    EXPECT_EQ(covers[0].size(), covers[1].size());
    EXPECT_TRUE(covers[0] == covers[1]);
  }
}
