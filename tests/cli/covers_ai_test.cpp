// AI covers through the real driver: one cover per title over backgrounds taken in order or at
// random, cut to the cover size, named by the title; previews of the first and every fifth
// cover; the refusals before the first cover and the failures of single covers.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>

#include "cli/title_files.h"
#include "image/image.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/pictures.h"
#include "util/base64.h"

namespace {

const Colour kGrey{128, 128, 128};

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A picture whose top `split` rows are one colour and the rest another.
void write_two_band_png(const fs::path& path, uint32_t w, uint32_t h, uint32_t split, Colour top, Colour bottom) {
  Picture pic = make_picture(w, h, PixelType::RGB8);
  for (uint32_t y = 0; y < h; ++y) {
    const Colour& c = y < split ? top : bottom;
    for (uint32_t x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) pic.row(y)[x * 3 + k] = static_cast<uint8_t>(c[k]);
    }
  }
  ASSERT_TRUE(save_image(pic, path, 90).ok());
}

// Every key with a value that makes a small run over one background folder; `changes` overrides.
Json cover_args(const fs::path& bgs, const fs::path& save, const Json& changes = Json::object()) {
  Json a{{"bgDir", p(bgs)}, {"bgUse", "seq"},      {"titleSource", "fixed"}, {"videoDir", ""},
         {"txtPath", ""},   {"fixedText", "标题"}, {"theme", "1"},           {"effect", ""},
         {"font", "bold"},  {"textWidth", 0.5},    {"topRatio", 0.5},        {"wrapChars", 0},
         {"width", 64},     {"height", 32},        {"sizeFromBg", false},    {"outFormat", "jpg"},
         {"quality", 92},   {"saveDir", p(save)},  {"livePreview", false}};
  for (const auto& [k, v] : changes.items()) a[k] = v;
  return a;
}

DriverRun covers(const Json& args) { return Driver().run_task("task_ai_cover", "cover-ai", args); }

// How many pixels of the picture stand far from the colour: the drawn text.
size_t pixels_off(const Picture& pic, Colour colour) {
  size_t n = 0;
  for (uint32_t y = 0; y < pic.height; ++y) {
    for (uint32_t x = 0; x < pic.width; ++x) n += near(colour_at(pic, x, y), colour) ? 0 : 1;
  }
  return n;
}

std::vector<std::string> lines_of_level(const DriverRun& run, std::string_view level) {
  std::vector<std::string> out;
  for (const std::string& l : run.log_lines()) {
    if (l.rfind(std::string(level) + " ", 0) == 0) out.push_back(l);
  }
  return out;
}

}  // namespace

TEST(AiCover, MakesOneCoverPerTitleOverBackgroundsInOrder) {
  TempDir bgs, save;
  write_png(bgs / "1.png", 64, 32, kRed);
  write_png(bgs / "2.png", 64, 32, kBlue);
  write_png(bgs / "3.png", 64, 32, kGreen);
  write_png(bgs / "sub/4.png", 64, 32, kGrey);  // the folder's own pictures only
  bgs.write("notes.txt", "no picture");
  DriverRun run = covers(cover_args(bgs.path(), save.path(),
                                    Json{{"fixedText", "一\n\n\u3000二 \n三\n四\n五\n六\n七"}, {"theme", " 12 "}}));
  std::vector<std::string> want{"info 待生成 7 张封面（背景 3 张，12，特效 跟随主题）"};
  const std::array<const char*, 7> titles{"一", "二", "三", "四", "五", "六", "七"};
  for (size_t k = 0; k < titles.size(); ++k) {
    want.push_back("ok [" + std::to_string(k + 1) + "/7] 已生成：" + p(save / (std::string(titles[k]) + ".jpg")));
  }
  want.push_back("info AI 封面生成结束：成功 7 张，失败 0 张");
  EXPECT_EQ(run.log_lines(), want);
  EXPECT_TRUE(run.task_ok());
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "AI封面");
  EXPECT_TRUE(run.events("preview").empty());
  // Backgrounds 1 2 3 1 2 3 1, each used as it is (already the cover's size), the title over it.
  const std::array<Colour, 3> order{kRed, kBlue, kGreen};
  for (size_t k = 0; k < titles.size(); ++k) {
    Picture cover = load_picture(save / (std::string(titles[k]) + ".jpg"));
    EXPECT_EQ(cover.width, 64u);
    EXPECT_EQ(cover.height, 32u);
    EXPECT_TRUE(near(colour_at(cover, 1, 1), order[k % 3])) << titles[k];
    EXPECT_GT(pixels_off(cover, order[k % 3]), 20u) << titles[k] << ": no text drawn";
  }
}

TEST(AiCover, CutsEachBackgroundToTheCoverSizeOrKeepsItsOwnSize) {
  TempDir bgs, save;
  // 40 x 80, red above blue at half height: scaled by 3 to 120 x 240 and cut from top 90, so
  // the cover's upper half is red and its lower half blue.
  write_two_band_png(bgs / "tall.png", 40, 80, 40, kRed, kBlue);
  {
    DriverRun run = covers(cover_args(bgs.path(), save.path(),
                                      Json{{"width", 120}, {"height", 60}, {"fixedText", "a"}, {"textWidth", 0.1}}));
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    Picture cover = load_picture(save / "a.jpg");
    EXPECT_EQ(cover.width, 120u);
    EXPECT_EQ(cover.height, 60u);
    EXPECT_TRUE(near(colour_at(cover, 2, 2), kRed));
    EXPECT_TRUE(near(colour_at(cover, 2, 27), kRed));
    EXPECT_TRUE(near(colour_at(cover, 2, 33), kBlue));
    EXPECT_TRUE(near(colour_at(cover, 2, 57), kBlue));
  }
  struct Case {
    const char* name;
    Json changes;
    uint32_t w, h;
  };
  const std::vector<Case> cases{
      {"own size", Json{{"sizeFromBg", true}}, 40, 80},
      {"sides below 16 raised", Json{{"width", 0}, {"height", 5}}, 16, 16},
      {"sides above 20000 lowered", Json{{"width", 16}, {"height", 30000}}, 16, 20000},
  };
  for (const Case& c : cases) {
    TempDir out;
    Json changes = c.changes;
    changes["fixedText"] = "b";
    DriverRun run = covers(cover_args(bgs.path(), out.path(), changes));
    ASSERT_TRUE(run.task_ok()) << c.name << "\n" << run.log_text();
    Picture cover = load_picture(out / "b.jpg");
    EXPECT_EQ(cover.width, c.w) << c.name;
    EXPECT_EQ(cover.height, c.h) << c.name;
  }
}

TEST(AiCover, AVeryTallBackgroundIsCutBeforeItIsScaled) {
  // Covering 8000 x 16 takes this strip to 8000 x 16000000 pixels: far past 512 MiB when the
  // whole strip is scaled, a few hundred KiB when only the part inside the cover is.
  TempDir bgs, save;
  write_png(bgs / "strip.png", 2, 4000, kGreen);
  DriverRun run =
      covers(cover_args(bgs.path(), save.path(), Json{{"width", 8000}, {"height", 16}, {"outFormat", "png"}}));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  Picture cover = load_picture(save / "标题.png");
  EXPECT_EQ(cover.width, 8000u);
  EXPECT_EQ(cover.height, 16u);
  EXPECT_TRUE(near(colour_at(cover, 3, 3), kGreen));
}

TEST(AiCover, TakesTitlesFromATitleFileVideoNamesOrTypedText) {
  TempDir bgs, src;
  write_png(bgs / "bg.png", 32, 16, kGrey);
  src.write("titles.txt", "\xEF\xBB\xBF甲\r\n\r\n  乙\u3000\n甲\na/b:c?\n...\n");
  src.write("videos/片一.mp4", "v");
  src.write("videos/Two.part.MKV", "v");
  src.write("videos/cover.jpg", "not a video");
  src.write("videos/deep/three.mp4", "not in the folder itself");
  struct Case {
    const char* name;
    Json changes;
    std::set<std::string> files;
  };
  const std::vector<Case> cases{
      // Equal titles are numbered; a name of forbidden characters or dots only falls back.
      {"txt",
       Json{{"titleSource", "txt"}, {"txtPath", p(src / "titles.txt")}},
       {"甲.jpg", "乙.jpg", "甲（1）.jpg", "a b c.jpg", "封面.jpg"}},
      {"video",
       Json{{"titleSource", "video"}, {"videoDir", p(src / "videos")}, {"outFormat", "PNG"}},
       {"Two.part.png", "片一.png"}},
      {"fixed",
       Json{{"titleSource", "anything else"}, {"fixedText", " 丙 \n\n丁"}, {"outFormat", "jpeg"}},
       {"丙.jpg", "丁.jpg"}},
  };
  for (const Case& c : cases) {
    TempDir save;
    DriverRun run = covers(cover_args(bgs.path(), save.path(), c.changes));
    EXPECT_TRUE(run.task_ok()) << c.name << "\n" << run.log_text();
    EXPECT_EQ(entries_in(save.path()), c.files) << c.name;
    EXPECT_EQ(lines_of_level(run, "ok").size(), c.files.size()) << c.name;
  }
}

TEST(AiCover, PreviewsTheFirstCoverAndEveryFifth) {
  TempDir bgs;
  write_png(bgs / "a.png", 1000, 500, kBlue);
  write_png(bgs / "b.png", 1000, 500, kGreen);
  std::string twelve;
  for (int k = 1; k <= 12; ++k) twelve += "t" + std::to_string(k) + "\n";
  {
    TempDir save;
    DriverRun run = covers(cover_args(
        bgs.path(), save.path(), Json{{"fixedText", twelve}, {"livePreview", true}, {"width", 1000}, {"height", 500}}));
    EXPECT_TRUE(run.task_ok());
    std::vector<Json> previews = run.events("preview");
    ASSERT_EQ(previews.size(), 3u);                                 // items 1, 5, 10
    const std::array<Colour, 3> backgrounds{kBlue, kBlue, kGreen};  // items 1, 5, 10 of a b a b ...
    for (size_t i = 0; i < previews.size(); ++i) {
      EXPECT_EQ(previews[i]["taskId"], "cover-ai");
      const std::string url = previews[i]["dataUrl"].get<std::string>();
      const std::string head = "data:image/jpeg;base64,";
      ASSERT_EQ(url.rfind(head, 0), 0u);
      auto bytes = base64_decode(std::string_view(url).substr(head.size()));
      ASSERT_TRUE(bytes);
      const fs::path shot = save / ("preview" + std::to_string(i) + ".jpg");
      write_file(shot, *bytes);
      Picture pic = load_picture(shot);
      EXPECT_EQ(pic.width, 480u);  // the longest side shrunk to 480
      EXPECT_EQ(pic.height, 240u);
      EXPECT_TRUE(near(colour_at(pic, 2, 2), backgrounds[i])) << i;
    }
  }
  {
    // Item 1's background cannot be opened, item 11's neither (1 and 11 take the same of five
    // backgrounds): the first preview comes with item 5, and the cadence is not shifted.
    TempDir five, save;
    five.write("0.png", "not a picture");
    for (const char* name : {"1.png", "2.png", "3.png", "4.png"}) write_png(five / name, 40, 20, kRed);
    DriverRun run = covers(cover_args(
        five.path(), save.path(), Json{{"fixedText", twelve}, {"livePreview", true}, {"width", 40}, {"height", 20}}));
    EXPECT_TRUE(run.task_ok());
    EXPECT_EQ(run.events("preview").size(), 2u);  // items 5 and 10
    const std::vector<std::string> errors = lines_of_level(run, "error");
    ASSERT_EQ(errors.size(), 3u);  // items 1, 6, 11
    EXPECT_EQ(errors[0].rfind("error [1/12] 载入图片失败 " + p(five / "0.png") + "：", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("error [6/12] ", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("error [11/12] ", 0), 0u) << errors[2];
    EXPECT_EQ(run.log_lines().back(), "info AI 封面生成结束：成功 9 张，失败 3 张");
  }
}

TEST(AiCover, RefusesBeforeTheFirstCover) {
  TempDir bgs, empty, src;
  write_png(bgs / "bg.png", 32, 16, kGrey);
  src.write("videos/readme.txt", "no video");
  const fs::path missing = src / "missing";
  struct Case {
    const char* name;
    Json changes;
    std::string line;  // the only log line
  };
  const std::vector<Case> cases{
      // Without a save folder the covers would land in the program's current folder.
      {"empty save folder", Json{{"saveDir", ""}}, "error 保存目录不能为空：未处理任何文件"},
      {"blank save folder", Json{{"saveDir", " \u3000 "}}, "error 保存目录不能为空：未处理任何文件"},
      {"title file unreadable", Json{{"titleSource", "txt"}, {"txtPath", p(missing)}},
       "error 读取标题文件失败：读取文件失败 " + p(missing) + "："},
      {"video folder missing", Json{{"titleSource", "video"}, {"videoDir", p(missing)}},
       "error 目录不存在：" + p(missing)},
      // The titles are looked at first, so an empty background folder is not named.
      {"no video", Json{{"titleSource", "video"}, {"videoDir", p(src / "videos")}, {"bgDir", p(empty.path())}},
       "error 没有读取到任何标题文字，请检查素材目录 / 标题文件 / 固定文字"},
      {"blank typed text", Json{{"fixedText", " \n\u3000\n"}},
       "error 没有读取到任何标题文字，请检查素材目录 / 标题文件 / 固定文字"},
      {"background folder missing", Json{{"bgDir", p(missing)}}, "error 目录不存在：" + p(missing)},
      {"no background", Json{{"bgDir", p(src / "videos")}}, "error 背景图片目录没有图片：" + p(src / "videos")},
  };
  for (const Case& c : cases) {
    TempDir save;
    Json args = cover_args(bgs.path(), save.path(), c.changes);
    DriverRun run = covers(args);
    ASSERT_EQ(run.log_lines().size(), 1u) << c.name << "\n" << run.log_text();
    EXPECT_EQ(run.log_lines()[0].rfind(c.line, 0), 0u) << c.name << ": " << run.log_lines()[0];
    EXPECT_FALSE(run.task_ok()) << c.name;
    EXPECT_TRUE(entries_in(save.path()).empty()) << c.name;
  }
  // A record that cannot be read starts nothing.
  Json no_preview = cover_args(bgs.path(), empty.path());
  no_preview.erase("livePreview");
  Json short_array = Json::array({p(bgs.path()), "seq"});
  Json negative = cover_args(bgs.path(), empty.path(), Json{{"width", -1}});
  const std::vector<std::pair<Json, std::string>> records{
      {no_preview, "missing field `livePreview`"},
      {short_array, "struct AiCoverArgs with 19 elements"},
      {negative, "invalid value"},
  };
  for (const auto& [args, text] : records) {
    DriverRun run = covers(args);
    EXPECT_NE(run.error_of(1).find(text), std::string::npos) << run.error_of(1);
    EXPECT_TRUE(run.events("task_done").empty());
  }
}

TEST(AiCover, ACoverThatCannotBeMadeIsOneErrorLineAndTheRunGoesOn) {
  TempDir bgs, save;
  write_png(bgs / "bg.png", 32, 16, kGrey);
  struct Case {
    const char* name;
    Json changes;
    std::string error;  // the first item's line
  };
  const std::vector<Case> cases{
      // 20000 x 20000 RGBA takes 1.6 GB: refused before anything is allocated.
      {"canvas past the budget", Json{{"width", 20000}, {"height", 20000}},
       "error [1/2] 画布尺寸 20000x20000 超出内存上限（512 MiB）"},
      {"unknown theme", Json{{"theme", "99"}}, "error [1/2] 「x」文字渲染失败：主题编号 99 超出范围 1~88"},
      {"unknown effect", Json{{"effect", "sparkle"}}, "error [1/2] 「x」文字渲染失败：未知效果: sparkle"},
  };
  for (const Case& c : cases) {
    Json changes = c.changes;
    changes["fixedText"] = "x\ny";
    DriverRun run = covers(cover_args(bgs.path(), save.path(), changes));
    std::vector<std::string> lines = run.log_lines();
    ASSERT_EQ(lines.size(), 4u) << c.name << "\n" << run.log_text();
    EXPECT_EQ(lines[1], c.error) << c.name;
    EXPECT_EQ(lines[2].rfind("error [2/2] ", 0), 0u) << c.name;
    EXPECT_EQ(lines[3], "info AI 封面生成结束：成功 0 张，失败 2 张") << c.name;
    EXPECT_FALSE(run.task_ok()) << c.name;
  }
  EXPECT_TRUE(entries_in(save.path()).empty());
  // A save folder that is a file: each cover fails to save, and the first is still previewed.
  const fs::path file = save.write("taken", "a file");
  DriverRun run = covers(cover_args(bgs.path(), file, Json{{"livePreview", true}}));
  EXPECT_EQ(lines_of_level(run, "error").size(), 1u) << run.log_text();
  EXPECT_EQ(run.events("preview").size(), 1u);
  EXPECT_FALSE(run.task_ok());
}

TEST(AiCover, RandomBackgroundsMayComeAgainAtOnce) {
  TempDir bgs, save;
  write_png(bgs / "a.png", 16, 16, kRed);
  write_png(bgs / "b.png", 16, 16, kBlue);
  std::string titles;
  for (int k = 0; k < 24; ++k) titles += std::to_string(k) + "\n";
  DriverRun run = covers(cover_args(bgs.path(), save.path(),
                                    Json{{"bgUse", "rand"}, {"fixedText", titles}, {"width", 16}, {"height", 16}}));
  ASSERT_TRUE(run.task_ok()) << run.log_text();
  // Taken in order the colours would alternate; drawn at random, some cover repeats the one
  // before it (all 23 pairs differing has odds of 1 in 4 million).
  std::string colours;
  for (int k = 0; k < 24; ++k)
    colours += near(colour_at(load_picture(save / (std::to_string(k) + ".jpg")), 0, 0), kRed) ? 'r' : 'b';
  const bool repeats = colours.find("rr") != std::string::npos || colours.find("bb") != std::string::npos;
  EXPECT_TRUE(repeats) << colours;
}

TEST(AiCover, AStopEndsTheRunAfterTheCoverInHandWithTheSummary) {
  TempDir bgs, save;
  write_png(bgs / "bg.png", 64, 32, kGrey);
  const int total = 300;
  std::string titles;
  for (int k = 0; k < total; ++k) titles += "t" + std::to_string(k) + "\n";
  LiveDriver driver;
  driver.start("cover-ai", "task_ai_cover", cover_args(bgs.path(), save.path(), Json{{"fixedText", titles}}));
  // The stop is asked for once three covers are made.
  driver.wait_for_lines("AI封面", "ok ", 3);
  driver.stop("cover-ai");
  ASSERT_EQ(driver.close().exit_code, 0);
  const LiveDriver::Task run = driver.task("AI封面", "cover-ai");
  const std::vector<std::string>& lines = run.lines;
  const size_t made = entries_in(save.path()).size();
  EXPECT_GE(made, 3u);
  EXPECT_LT(made, static_cast<size_t>(total));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "info 任务已停止");
  EXPECT_EQ(lines.back(), "info AI 封面生成结束：成功 " + std::to_string(made) + " 张，失败 0 张");
  EXPECT_EQ(lines.size(), made + 3);  // the announcement, a line per cover, the stop, the summary
  EXPECT_EQ(run.times_done, 1u);
  EXPECT_TRUE(run.ok);
}

TEST(AiCover, RefusesATitleFileTooLargeNotUtf8OrNotARegularFileBeforeWritingAnything) {
  TempDir bgs, src;
  write_png(bgs / "bg.png", 32, 16, kGrey);
  for (const auto& [file, reason] : unreadable_title_files(src)) {
    TempDir save;
    DriverRun run = covers(cover_args(bgs.path(), save.path(), Json{{"titleSource", "txt"}, {"txtPath", p(file)}}));
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 读取标题文件失败：" + reason});
    EXPECT_FALSE(run.task_ok());
    EXPECT_TRUE(entries_in(save.path()).empty());
  }
}

TEST(AiCover, ATitlePastAThousandCharactersIsThatCoversErrorLine) {
  TempDir bgs, save;
  write_png(bgs / "bg.png", 32, 16, kGrey);
  std::string long_title;
  for (int k = 0; k < 1001; ++k) long_title += "长";
  DriverRun run = covers(cover_args(bgs.path(), save.path(), Json{{"fixedText", "甲\n" + long_title + "\n乙"}}));
  const std::vector<std::string> lines = run.log_lines();
  ASSERT_EQ(lines.size(), 5u) << run.log_text();
  EXPECT_EQ(lines[1], "ok [1/3] 已生成：" + p(save / "甲.jpg"));
  EXPECT_EQ(lines[2], "error [2/3] 标题过长（1001 个字，最多 1000 个字）：「" + long_title.substr(0, 20 * 3) + "…」");
  EXPECT_EQ(lines[3], "ok [3/3] 已生成：" + p(save / "乙.jpg"));
  EXPECT_EQ(lines[4], "info AI 封面生成结束：成功 2 张，失败 1 张");
  EXPECT_EQ(entries_in(save.path()), (std::set<std::string>{"甲.jpg", "乙.jpg"}));
}

TEST(AiCover, InTurnATitleThatFailsStillTakesItsBackground) {
  // Backgrounds red, blue, green; the second title is refused as too long, and the third and
  // fourth covers must still take the third and the first background.
  TempDir bgs, save;
  write_png(bgs / "1.png", 64, 32, kRed);
  write_png(bgs / "2.png", 64, 32, kBlue);
  write_png(bgs / "3.png", 64, 32, kGreen);
  std::string long_title;
  for (int k = 0; k < 1001; ++k) long_title += "长";
  DriverRun run = covers(cover_args(bgs.path(), save.path(), Json{{"fixedText", "甲\n" + long_title + "\n乙\n丙"}}));
  EXPECT_EQ(run.log_lines().back(), "info AI 封面生成结束：成功 3 张，失败 1 张");
  const std::pair<const char*, Colour> want[] = {{"甲", kRed}, {"乙", kGreen}, {"丙", kRed}};
  for (const auto& [title, colour] : want) {
    EXPECT_TRUE(near(colour_at(load_picture(save / (std::string(title) + ".jpg")), 1, 1), colour)) << title;
  }
}
