// Picture-and-text batches through the real driver with the installed fonts: titles from the
// page in cycles or from text files in order, backgrounds in path order, watermarks at keypad
// positions, title and copy placed, slanted and outlined, names and numbering, the refusals.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "cli/title_files.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/pictures.h"
#include "task_records.h"

namespace {

// Each call starts its own Driver and runs one task_batch_tuwen request with task id batch-tuwen.
DriverRun tuwen(const Json& args) { return Driver().run_task("task_batch_tuwen", "batch-tuwen", args); }

// The log lines that begin with the prefix, without it.
std::vector<std::string> lines_after(const DriverRun& run, const std::string& prefix) {
  // Lines without the prefix are skipped, so the result follows log order and only holds matching
  // lines.
  std::vector<std::string> out;
  for (const std::string& line : run.log_lines()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

// The title a saved name was made from: the name without its number and extension.
std::string title_of(const std::string& saved_path) {
  // The stem cut at the first full-width opening bracket: "T2（1）.jpg" gives "T2". A title that
  // itself holds that bracket would be cut there too.
  const std::string name = fs::path(saved_path).stem().string();
  const size_t mark = name.find("（");
  return mark == std::string::npos ? name : name.substr(0, mark);
}

}  // namespace

// With titles typed on the page, every background is used once in path order, and the titles cycle
// in shuffled rounds.
TEST(BatchTuwen, PageTitlesCycleInRandomOrderOverEveryBackgroundInPathOrder) {
  TempDir bg, save;
  std::vector<std::string> backgrounds;
  // Seven backgrounds, two in a subfolder, written in the order the log is expected to list them.
  for (const char* name : {"b1.png", "b2.png", "b3.png", "b4.png", "b5.png", "sub/b6.png", "sub/b7.png"}) {
    // write_picture returns the path it wrote; p turns it into the string the log uses.
    backgrounds.push_back(p(write_picture(bg / name, 40, 30, kBlack)));
  }
  // Blank lines, a leading space, a trailing ideographic space and a CRLF ending all trim away,
  // leaving T1, T2 and T3.
  DriverRun run = tuwen(tuwen_args(bg.path(), save.path(), Json{{"titles", "T1\n\n T2\u3000\r\nT3\n"}}));
  EXPECT_TRUE(run.task_ok());
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "图文批量");
  EXPECT_EQ(lines_after(run, "info 使用背景底图："), backgrounds);
  const std::vector<std::string> made = lines_after(run, "ok 已生成：");
  // One picture per background: 7.
  ASSERT_EQ(made.size(), 7u);
  // Each title once before any title comes again.
  std::vector<std::string> titles;
  for (const std::string& path : made) titles.push_back(title_of(path));
  const std::set<std::string> all{"T1", "T2", "T3"};
  // Covers 1–3 and 4–6 each hold all three titles; the seventh starts a new round and is not
  // checked.
  EXPECT_EQ(std::set<std::string>(titles.begin(), titles.begin() + 3), all);
  EXPECT_EQ(std::set<std::string>(titles.begin() + 3, titles.begin() + 6), all);
  // Repeated titles are numbered, never overwritten.
  std::map<std::string, int> uses;
  std::set<std::string> want;
  // The n-th repeat of a title is expected as title（n）.jpg, and the first use has no number.
  for (const std::string& t : titles) {
    const int n = uses[t]++;
    want.insert(n == 0 ? t + ".jpg" : t + "（" + std::to_string(n) + "）.jpg");
  }
  EXPECT_EQ(entries_in(save.path()), want);
  // No png folder is given, so the first line says no watermark will be added.
  EXPECT_EQ(run.log_lines().front(), "info png 目录为空，将不添加 png 水印");
  // The final line counts the seven pictures.
  EXPECT_EQ(run.log_lines().back(), "info 批量生成完成，共 7 张");
}

TEST(BatchTuwen, TextFilesGiveTitlesInOrderAndBackgroundsComeAgainWhenUsedUp) {
  TempDir bg, save, texts;
  // Two backgrounds, so five text files use b1, b2, b1, b2, b1.
  const std::string b1 = p(write_picture(bg / "1.png", 40, 30, kRed)),
                    b2 = p(write_picture(bg / "2.png", 40, 30, kBlue));
  texts.write("a.txt", "copy");
  texts.write("b.txt",
              "\xEF\xBB\xBF"
              "copy with a mark");
  const fs::path legacy = texts.write("c.txt", "\xC4\xE3\xBA\xC3");  // a legacy code page: that picture fails
  // An empty file with an upper-case extension still gives a picture.
  texts.write("d.TXT", "");
  texts.write("e.txt", "x\n\ny");
  // Files in subfolders of the text folder give no picture.
  texts.write("deep/f.txt", "not read: only the folder's own files");
  DriverRun run = tuwen(tuwen_args(bg.path(), save.path(), Json{{"titleMode", "txt"}, {"txtDir", p(texts.path())}}));
  EXPECT_TRUE(run.task_ok());
  // The undecodable file still uses a background, so five are logged.
  EXPECT_EQ(lines_after(run, "info 使用背景底图："), (std::vector<std::string>{b1, b2, b1, b2, b1}));
  // Names come from the text files' stems, and c is missing because it failed.
  EXPECT_EQ(lines_after(run, "ok 已生成："),
            (std::vector<std::string>{p(save / "a.jpg"), p(save / "b.jpg"), p(save / "d.jpg"), p(save / "e.jpg")}));
  // The error line names the file and says it is not UTF-8 text.
  EXPECT_EQ(lines_after(run, "error "), std::vector<std::string>{p(legacy) + " 不是 UTF-8 编码的文本"});
  // d.jpg took the fourth background, b2 (blue), and e.jpg the fifth, b1 (red); the corner pixel
  // is clear of any text.
  EXPECT_TRUE(Shot(save / "d.jpg").is(39, 29, kBlue));
  EXPECT_TRUE(Shot(save / "e.jpg").is(39, 29, kRed));
}

TEST(BatchTuwen, NamesFromBackgroundsOrCleanedTitlesAreNumberedWhenTaken) {
  {
    // Fewer text files than backgrounds: one picture per text file.
    TempDir bg, save, texts;
    // In path order: a.png, sub/a.jpg, z.png. Only the first two are used, both named a.
    write_picture(bg / "a.png", 20, 20, kBlack);
    write_picture(bg / "sub/a.jpg", 20, 20, kBlack);
    write_picture(bg / "z.png", 20, 20, kBlack);
    texts.write("1.txt", "");
    texts.write("2.txt", "");
    DriverRun run = tuwen(tuwen_args(bg.path(), save.path(),
                                     Json{{"titleMode", "txt"}, {"txtDir", p(texts.path())}, {"nameMode", "bg"}}));
    EXPECT_TRUE(run.task_ok());
    EXPECT_EQ(entries_in(save.path()), (std::set<std::string>{"a.jpg", "a（1）.jpg"}));
  }
  {
    const std::string long_title(100, 'x');
    TempDir bg, save;
    for (const char* name : {"1.png", "2.png", "3.png"}) write_picture(bg / name, 20, 20, kBlack);
    // Three page titles over three backgrounds: separator characters become spaces and are
    // trimmed, a title with no usable character takes the fallback, and the long title is cut.
    DriverRun run = tuwen(tuwen_args(bg.path(), save.path(), Json{{"titles", "a:b?\n***\n" + long_title}}));
    EXPECT_TRUE(run.task_ok());
    EXPECT_EQ(entries_in(save.path()),
              (std::set<std::string>{"a b.jpg", "未命名封面.jpg", std::string(80, 'x') + ".jpg"}));
  }
}

TEST(BatchTuwen, PlacesTheTitleAndEachCopyLineAtTheirCoordinates) {
  TempDir bg, save;
  write_picture(bg / "bg.png", 600, 400, kBlack);
  struct Case {
    const char* name;
    Json changes;
    uint32_t title_row;
    double title_left;  // where the red block begins, or its centre when centred
    bool centred;
  };
  // Size-40 title: row 70 is titleY 50 + 20, mid-block. top_center is expected to centre on 600 /
  // 2 = 300 whatever titleX says. Negative coordinates are expected to place the block as if at 0,
  // 0, so row 20 crosses it at column 0.
  const Case cases[] = {
      {"at x y", Json{{"titleX", 100}, {"titleY", 50}}, 70, 100, false},
      {"centred", Json{{"titlePos", "top_center"}, {"titleX", 100}, {"titleY", 50}}, 70, 300, true},
      {"below zero", Json{{"titleX", -50}, {"titleY", -50}}, 20, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    // Full blocks in red for the title and green for the copy, so each shows as a solid run of its
    // own colour.
    Json args = tuwen_args(bg.path(), out.path(),
                           Json{{"titles", "█"},
                                {"titleFont", font_record(40, "#ff0000")},
                                {"copyFont", font_record(30, "#00ff00")},
                                {"copyText", "█\n\n█\n"},
                                {"copyX", 300},
                                {"copyY", 100}});
    // The case's keys overwrite the shared ones.
    for (const auto& [k, v] : c.changes.items()) args[k] = v;
    DriverRun run = tuwen(args);
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    Shot shot(out / "█.jpg");
    auto red = shot.span_in_row(c.title_row, kRed);
    ASSERT_TRUE(red);
    if (c.centred) EXPECT_NEAR((red->first + red->second) / 2.0, c.title_left, 2);
    else EXPECT_NEAR(red->first, c.title_left, 3);
    // Copy lines one copy size apart; the empty second line draws nothing but keeps its place.
    auto first_line = shot.span_in_row(115, kGreen), empty_line = shot.span_in_row(145, kGreen),
         third_line = shot.span_in_row(175, kGreen);
    ASSERT_TRUE(first_line && third_line);
    EXPECT_FALSE(empty_line);
    EXPECT_NEAR(first_line->first, 300, 3);
    // Every copy line starts at the same x.
    EXPECT_EQ(first_line->first, third_line->first);
    // A column five pixels into the first line, to see the three lines' vertical extent.
    auto column = shot.span_in_column(first_line->first + 5, kGreen);
    ASSERT_TRUE(column);
    // All green lies between copyY 100 and 100 + 3 × 30 = 190.
    EXPECT_GE(column->first, 100u);
    EXPECT_LE(column->second, 190u);
  }
}

TEST(BatchTuwen, ASlantShiftsTheTopOfTheTitleAQuarterPixelPerRow) {
  TempDir bg;
  write_picture(bg / "bg.png", 300, 200, kBlack);
  // The vertical extent of the red block, upright and slanted.
  std::map<bool, std::pair<uint32_t, uint32_t>> left_edges;  // italic -> (near the top, near the bottom)
  std::map<bool, std::pair<uint32_t, uint32_t>> rows;
  for (bool italic : {false, true}) {
    TempDir save;
    DriverRun run = tuwen(tuwen_args(bg.path(), save.path(),
                                     Json{{"titles", "█"},
                                          {"titleX", 100},
                                          {"titleY", 50},
                                          {"titleFont", font_record(40, "#ff0000", 0, "#0000ff", italic)}}));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    Shot shot(save / "█.jpg");
    // Column 120 is 20 pixels into a block placed at titleX 100.
    auto column = shot.span_in_column(120, kRed);
    ASSERT_TRUE(column);
    rows[italic] = *column;
    // Two rows in from each end keeps the checks off the block's edge rows.
    auto top = shot.span_in_row(column->first + 2, kRed), bottom = shot.span_in_row(column->second - 2, kRed);
    ASSERT_TRUE(top && bottom);
    left_edges[italic] = {top->first, bottom->first};
  }
  // Upright: a straight edge. Slanted (size 40: a 42-row scratch, shear 10): the top row 11
  // columns right of upright, the bottom row 1; rows stay where they were.
  EXPECT_NEAR(left_edges[false].first, left_edges[false].second, 1);
  // How far the slant moved each sampled left edge.
  const int top_shift = static_cast<int>(left_edges[true].first) - static_cast<int>(left_edges[false].first);
  const int bottom_shift = static_cast<int>(left_edges[true].second) - static_cast<int>(left_edges[false].second);
  // Sample rows measured from titleY 50, the top of the block.
  const int top_row = static_cast<int>(rows[false].first) + 2 - 50,
            bottom_row = static_cast<int>(rows[false].second) - 2 - 50;
  // The shift falls a quarter pixel per row down: a row 4 below the top is expected 11 − 1 = 10
  // columns right.
  EXPECT_NEAR(top_shift, 11 - top_row / 4, 1);
  EXPECT_NEAR(bottom_shift, 11 - bottom_row / 4, 1);
  EXPECT_NEAR(rows[true].first, rows[false].first, 1);
  EXPECT_NEAR(rows[true].second, rows[false].second, 1);
}

TEST(BatchTuwen, OutlinesSurroundTheTextAndAreDrawnAtMostAHundredPixelsWide) {
  // White on grey with a black outline: no colour, so the JPEG keeps the edges sharp.
  const Colour grey{128, 128, 128};
  TempDir bg;
  // 500x60 grey leaves room on both sides for a 100-pixel outline.
  write_picture(bg / "bg.png", 500, 60, grey);
  for (uint32_t width : {0u, 3u, 4000000000u}) {
    SCOPED_TRACE(width);
    // The outline expected on screen: 0, 3, or 100 for the huge width.
    const uint32_t seen = std::min(width, 100u);
    TempDir save;
    DriverRun run = tuwen(tuwen_args(bg.path(), save.path(),
                                     Json{{"titles", "█"},
                                          {"titleX", 240},
                                          {"titleY", 20},
                                          {"titleFont", font_record(20, "#ffffff", width, "#000000")}}));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    Shot shot(save / "█.jpg");
    auto white = shot.span_in_row(30, kWhite);
    ASSERT_TRUE(white);
    if (seen > 0) {
      // One pixel inside the outline's outer edge is still black.
      EXPECT_TRUE(shot.is(white->first - seen + 1, 30, kBlack, 40));
      EXPECT_TRUE(shot.is(white->second + seen - 1, 30, kBlack, 40));
    }
    // Four pixels past the outline is grey in every case, including width 0.
    EXPECT_TRUE(shot.is(white->first - seen - 4, 30, grey, 40));
    EXPECT_TRUE(shot.is(white->second + seen + 4, 30, grey, 40));
  }
}

// Watermarks from the png folder, subfolders included, are laid centred on keypad-numbered
// positions. The checks cover the default positions, blank or unknown codes, a random pick,
// transparency, and a mark larger than the picture.
TEST(BatchTuwen, LaysWatermarksAtKeypadPositions) {
  TempDir bg, marks, two_marks, faint, large;
  write_picture(bg / "bg.png", 300, 300, kBlack);
  // Full alpha, so a laid mark shows its exact colour.
  write_picture(marks / "r.png", 30, 30, kRed, 255);
  // A mark in a subfolder of the png folder, expected to join the pool.
  write_picture(marks / "deep/g.png", 30, 30, kGreen, 255);
  write_picture(marks / "b.png", 30, 30, kBlue, 255);
  write_picture(two_marks / "r.png", 30, 30, kRed, 255);
  write_picture(two_marks / "g.png", 30, 30, kGreen, 255);
  write_picture(faint / "r.png", 30, 30, kRed, 255);
  // A mark larger than the 300x300 picture.
  write_picture(large / "g.png", 400, 400, kGreen, 255);
  // Centres of 30-pixel marks laid flush with the edges: 285 = 300 − 15; 150 is the picture's
  // centre.
  const std::pair<uint32_t, uint32_t> right_top{285, 15}, right_mid{285, 150}, right_bottom{285, 285}, left_top{15, 15},
      centre{150, 150};
  struct Case {
    const char* name;
    Json changes;
    // Pixel positions at the centre of each watermark the case expects.
    std::vector<std::pair<uint32_t, uint32_t>> covered;  // centres of the laid watermarks
    bool distinct;                                       // each a different picture
  };
  const Case cases[] = {
      {"three positions", Json{{"pngDir", p(marks.path())}}, {right_top, right_mid, right_bottom}, true},
      {"the pool read again", Json{{"pngDir", p(two_marks.path())}}, {right_top, right_mid, right_bottom}, false},
      {"no position given", Json{{"pngDir", p(marks.path())}, {"positions", " ,\u3000, "}}, {centre}, true},
      {"unknown codes centre", Json{{"pngDir", p(marks.path())}, {"positions", "x,10"}}, {centre}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir save;
    DriverRun run = tuwen(tuwen_args(bg.path(), save.path(), c.changes));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    Shot shot(save / "t.jpg");
    std::set<Colour> seen;
    for (auto [x, y] : c.covered) {
      const Colour got = shot.at(x, y);
      // Each expected spot is covered by one of the marks' colours.
      EXPECT_TRUE(shot.is(x, y, kRed) || shot.is(x, y, kGreen) || shot.is(x, y, kBlue)) << x << "," << y;
      // Records each colour to count distinct marks.
      seen.insert(shot.is(x, y, kRed) ? kRed : shot.is(x, y, kGreen) ? kGreen : got);
    }
    // With three marks in the pool, the three spots show three different pictures.
    if (c.distinct) { EXPECT_EQ(seen.size(), c.covered.size()); }
    // Nothing else is covered.
    size_t marked = 0;
    // The other sample points stay black, so no extra mark was laid.
    for (auto [x, y] : {right_top, right_mid, right_bottom, left_top, centre}) marked += !shot.is(x, y, kBlack, 40);
    EXPECT_EQ(marked, c.covered.size());
  }
  for (int k = 0; k < 3; ++k) {
    // One position drawn at random: a single watermark, in one of the two corners.
    TempDir save;
    // Codes 7 and 9 with randomPosition: one of them is drawn.
    ASSERT_TRUE(tuwen(tuwen_args(bg.path(), save.path(),
                                 Json{{"pngDir", p(marks.path())}, {"positions", "7,9"}, {"randomPosition", true}}))
                    .task_ok());
    Shot shot(save / "t.jpg");
    const bool left = !shot.is(left_top.first, left_top.second, kBlack, 40);
    const bool right = !shot.is(right_top.first, right_top.second, kBlack, 40);
    // Exactly one of the two top corners is covered.
    EXPECT_NE(left, right);
  }
  {
    // Transparency 100 keeps 155/255 of the alpha; a watermark larger than the picture lies at 0, 0.
    TempDir save;
    ASSERT_TRUE(tuwen(tuwen_args(bg.path(), save.path(),
                                 Json{{"pngDir", p(faint.path())}, {"transparency", 100}, {"positions", "5"}}))
                    .task_ok());
    // Full red at 155/255 over black gives about 155, 0, 0.
    EXPECT_TRUE(Shot(save / "t.jpg").is(150, 150, Colour{155, 0, 0}, 3));
  }
  {
    TempDir save;
    // Placed at code 3 but too large, so it starts at 0, 0 and covers the whole picture.
    ASSERT_TRUE(
        tuwen(tuwen_args(bg.path(), save.path(), Json{{"pngDir", p(large.path())}, {"positions", "3"}})).task_ok());
    Shot shot(save / "t.jpg");
    // Both the far corner and the centre show green.
    EXPECT_TRUE(shot.is(295, 295, kGreen));
    EXPECT_TRUE(shot.is(150, 150, kGreen));
  }
}

// Refusals of the whole run leave one or two lines and no output. Item errors let the run
// continue, yet the task still fails when it makes nothing.
TEST(BatchTuwen, RefusalsAndItemErrors) {
  TempDir bg, empty, root, texts;
  const std::string b = p(write_picture(bg / "bg.png", 40, 30, kBlack));
  const fs::path missing = root / "missing", save = root / "save";
  struct Case {
    Json args;
    std::vector<std::string> lines;
  };
  // Logged before the text-folder checks, so it leads those cases' lines.
  const std::string no_marks = "info png 目录为空，将不添加 png 水印";
  // The cases are: a blank save folder, given as an empty string or a space; a missing or empty
  // background folder; a text folder that is empty or missing; and page titles that are all
  // blanks, which fail per picture and finish with a count of 0.
  const Case cases[] = {
      {tuwen_args(bg.path(), ""), {"error 保存目录不能为空：未处理任何文件"}},
      {tuwen_args(bg.path(), " "), {"error 保存目录不能为空：未处理任何文件"}},
      {tuwen_args(missing, save), {"error 目录不存在：" + p(missing)}},
      {tuwen_args(empty.path(), save), {"error 背景图片目录没有素材：" + p(empty.path())}},
      {tuwen_args(bg.path(), save, Json{{"titleMode", "txt"}, {"txtDir", p(empty.path())}}),
       {no_marks, "error txt 目录没有 txt 文件：" + p(empty.path())}},
      {tuwen_args(bg.path(), save, Json{{"titleMode", "txt"}, {"txtDir", p(missing)}}),
       {no_marks, "error txt 目录没有 txt 文件：" + p(missing)}},
      {tuwen_args(bg.path(), save, Json{{"titles", " \n\u3000\n"}}),
       {no_marks, "info 使用背景底图：" + b, "error 请设置标题", "info 批量生成完成，共 0 张"}},
  };
  for (const Case& c : cases) {
    DriverRun run = tuwen(c.args);
    EXPECT_EQ(run.log_lines(), c.lines);
    EXPECT_FALSE(run.task_ok());
  }
  // No refusal wrote a picture.
  EXPECT_FALSE(fs::exists(save / "t.jpg"));

  // A font size whose text block would pass the budget of one picture is that picture's error.
  for (const char* which : {"titleFont", "copyFont"}) {
    SCOPED_TRACE(which);
    DriverRun run = tuwen(tuwen_args(bg.path(), save, Json{{which, font_record(100000)}, {"copyText", "copy"}}));
    const std::vector<std::string> lines = run.log_lines();
    // The no-watermark line, the background line, the size error, and the zero count.
    ASSERT_EQ(lines.size(), 4u) << run.log_text();
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex("error 字号 100000 过大：文字区域 \\d+x100000 超出内存上限（512 MiB）")))
        << lines[2];
    EXPECT_EQ(lines[3], "info 批量生成完成，共 0 张");
    EXPECT_FALSE(run.task_ok());
  }
  // The save folder is still empty after both runs.
  EXPECT_TRUE(entries_in(save).empty());
}

TEST(BatchTuwen, ARecordThatCannotBeReadStartsNoTask) {
  TempDir bg, save;
  Json array = Json::array();
  const Json whole = tuwen_args(bg.path(), save.path());
  for (const auto& [k, v] : whole.items()) array.push_back(v);
  // 18 of 19 values.
  array.erase(array.size() - 1);
  // titleX takes only whole numbers.
  Json fractional = tuwen_args(bg.path(), save.path(), Json{{"titleX", 10.5}});
  // A font record with 2 of its 7 values.
  Json short_font = tuwen_args(bg.path(), save.path(), Json{{"copyFont", Json::array({"微软雅黑", 20})}});
  // Wraps the args in the request body with the task id.
  auto call = [](const Json& args) { return json::dump(Json{{"taskId", "batch-tuwen"}, {"args", args}}); };
  DriverRun run =
      Driver().run({request(1, "task_batch_tuwen", call(array)), request(2, "task_batch_tuwen", call(fractional)),
                    request(3, "task_batch_tuwen", call(short_font))});
  const std::string prefix = "invalid args `args` for command `task_batch_tuwen`: ";
  // Array records are read by position, so the shortened one fails on its length.
  EXPECT_EQ(run.error_of(1), prefix + "invalid length 18, expected struct BatchTuwenArgs with 19 elements");
  EXPECT_EQ(run.error_of(2), prefix + "invalid type: floating point `10.5`, expected i32");
  EXPECT_EQ(run.error_of(3), prefix + "invalid length 2, expected struct FontSpec with 7 elements");
  // None of the three started a task.
  EXPECT_TRUE(run.events("task_done").empty());
}

// Unreadable text files each fail their own picture with an error line naming the file, while the
// readable one still makes its picture.
TEST(BatchTuwen, ACopyFileThatCannotBeReadFailsItsPictureWithALineNamingIt) {
  TempDir bg, save, texts;
  write_picture(bg / "bg.png", 40, 30, kBlack);
  texts.write("a.txt", "copy");
  std::vector<std::string> reasons;
  // Each reason is kept in the order the helper gives.
  for (const auto& [file, reason] : unreadable_title_files(texts)) reasons.push_back(reason);
  DriverRun run = tuwen(tuwen_args(bg.path(), save.path(), Json{{"titleMode", "txt"}, {"txtDir", p(texts.path())}}));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  // The task's error lines match the reasons in that same order.
  EXPECT_EQ(lines_after(run, "error "), reasons);
  // Only the readable a.txt made a picture.
  EXPECT_EQ(lines_after(run, "ok 已生成："), std::vector<std::string>{p(save / "a.jpg")});
  // The count leaves out the failed pictures.
  EXPECT_EQ(run.log_lines().back(), "info 批量生成完成，共 1 张");
  EXPECT_EQ(entries_in(save.path()), std::set<std::string>{"a.jpg"});
}
