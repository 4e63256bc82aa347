// Fission through the real driver: groups named by titles, stickers centred on random bases,
// used bases kept, moved or deleted, rescans that never take the run's own files, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "image/image.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/pictures.h"

namespace {

Json fission_args(const fs::path& bases, const fs::path& stickers, const fs::path& save,
                  const Json& changes = Json::object()) {
  Json a{{"baseDir", p(bases)}, {"pngDir", p(stickers)},  {"saveDir", p(save)}, {"titles", ""}, {"qtyMode", "titles"},
         {"fixedQty", 10},      {"baseHandling", "none"}, {"moveDir", ""},      {"quality", 90}};
  for (const auto& [k, v] : changes.items()) a[k] = v;
  return a;
}

DriverRun fission(const Json& args) { return Driver().run_task("task_fission", "fission", args); }

// How far a channel of a saved sticker or base may stand from the colour written.
constexpr int kTolerance = 12;

}  // namespace

TEST(Fission, MakesAGroupPerTitleWithEveryStickerCentredOnARandomBase) {
  TempDir bases, stickers, save;
  write_png(bases / "b1.png", 40, 30, kBlue);
  write_png(bases / "b2.png", 40, 30, kGreen);
  write_png(stickers / "a.png", 10, 10, kRed);
  write_png(stickers / "deep/a.png", 10, 10, kRed);  // the same stem: numbered in the group
  write_png(stickers / "wide.png", 60, 10, kRed);    // wider than the base: laid at x = 0
  DriverRun run =
      fission(fission_args(bases.path(), stickers.path(), save.path(), Json{{"titles", "T1\n\n \u3000T2  \r\n"}}));
  EXPECT_EQ(run.log_lines(),
            (std::vector<std::string>{"info 读取到标题库数量：2", "info 需要裂变数量：2", "info 开始裂变第1组图文",
                                      "info 第1组制作完成：T1", "info ------------------------",
                                      "info 开始裂变第2组图文", "info 第2组制作完成：T2",
                                      "info ------------------------", "info 制作任务完成，请检查是否制作成功"}));
  EXPECT_TRUE(run.task_ok());
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "图文裂变");
  EXPECT_EQ(entries_in(save.path()), (std::set<std::string>{"T1", "T2"}));
  for (const char* group : {"T1", "T2"}) {
    const fs::path dir = save / group;
    EXPECT_EQ(entries_in(dir), (std::set<std::string>{"a.jpg", "a（1）.jpg", "wide.jpg"})) << group;
    // Two bases for three stickers: the pool is read again for the third, so both colours show.
    std::set<std::string> base_colours;
    for (const char* name : {"a.jpg", "a（1）.jpg", "wide.jpg"}) {
      auto corner = colour_at(dir / name, 1, 1);
      EXPECT_TRUE(near(corner, kBlue, kTolerance) || near(corner, kGreen, kTolerance)) << name;
      base_colours.insert(near(corner, kBlue, kTolerance) ? "blue" : "green");
    }
    EXPECT_EQ(base_colours.size(), 2u) << group;
    EXPECT_TRUE(near(colour_at(dir / "a.jpg", 20, 15), kRed, kTolerance));  // (40 - 10) / 2 = 15, (30 - 10) / 2 = 10
    EXPECT_FALSE(near(colour_at(dir / "a.jpg", 12, 15), kRed, kTolerance));
    EXPECT_TRUE(near(colour_at(dir / "wide.jpg", 2, 15), kRed, kTolerance));  // x = 0, y = 10
    EXPECT_FALSE(near(colour_at(dir / "wide.jpg", 2, 5), kRed, kTolerance));
  }
  EXPECT_EQ(entries_in(bases.path()), (std::set<std::string>{"b1.png", "b2.png"}));
}

TEST(Fission, NamesGroupFoldersFromCleanedTitlesAndNumbersTakenNames) {
  TempDir bases, stickers, save;
  write_png(bases / "b.png", 8, 8, kBlue);
  write_png(stickers / "s.png", 2, 2, kRed);
  fs::create_directories(save / "X");
  DriverRun run = fission(fission_args(bases.path(), stickers.path(), save.path(),
                                       Json{{"titles", "a/b:c\nX\nX\n..."}, {"qtyMode", "fixed"}, {"fixedQty", 5}}));
  EXPECT_TRUE(run.task_ok());
  std::vector<std::string> ends;
  for (const std::string& line : run.log_lines()) {
    if (line.find("组制作完成：") != std::string::npos) ends.push_back(line);
  }
  ASSERT_EQ(ends.size(), 5u);
  EXPECT_EQ(ends[0], "info 第1组制作完成：a/b:c");
  EXPECT_EQ(ends[3], "info 第4组制作完成：...");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ends[4], m, std::regex("info 第5组制作完成：(未命名_[a-z]{8})"))) << ends[4];
  EXPECT_EQ(entries_in(save.path()), (std::set<std::string>{"a b c", "X", "X_1", "X_2", "未命名", m[1].str()}));
  EXPECT_TRUE(entries_in(save / "X").empty());  // the folder that was there is left alone
  EXPECT_TRUE(fs::exists(save / "X_2/s.jpg"));
}

TEST(Fission, DeletesOrMovesUsedBasesAndRescansNeverTakeThemAgain) {
  {
    TempDir bases, stickers, save;
    write_png(bases / "b1.png", 8, 8, kBlue);
    write_png(bases / "b2.png", 8, 8, kGreen);
    for (const char* s : {"s1.png", "s2.png", "s3.png"}) write_png(stickers / s, 2, 2, kRed);
    DriverRun run = fission(fission_args(bases.path(), stickers.path(), save.path(), Json{{"baseHandling", "delete"}}));
    std::vector<std::string> lines = run.log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "info 制作任务结束，共制作 2 张，失败 1 张，请检查是否制作成功");
    EXPECT_TRUE(run.task_ok());  // two pictures were written
    EXPECT_TRUE(entries_in(bases.path()).empty());
  }
  {
    // Moved beside themselves: into the used folder inside each base's own folder, which the
    // rescan for the second group skips.
    TempDir bases, stickers, save;
    write_png(bases / "b1.png", 8, 8, kBlue);
    write_png(bases / "sub/b2.png", 8, 8, kGreen);
    for (const char* s : {"s1.png", "s2.png"}) write_png(stickers / s, 2, 2, kRed);
    DriverRun run = fission(fission_args(bases.path(), stickers.path(), save.path(),
                                         Json{{"baseHandling", "move"}, {"qtyMode", "fixed"}, {"fixedQty", 2}}));
    EXPECT_EQ(run.log_lines().back(), "info 制作任务结束，共制作 2 张，失败 2 张，请检查是否制作成功");
    EXPECT_TRUE(run.task_ok());  // the first group was done
    EXPECT_EQ(entries_in(bases / "已使用背景图"), std::set<std::string>{"b1.png"});
    EXPECT_EQ(entries_in(bases / "sub/已使用背景图"), std::set<std::string>{"b2.png"});
  }
  {
    // Into a folder of the user's choice, where a file of the same name stays.
    TempDir bases, stickers, save, used;
    write_png(bases / "b.png", 8, 8, kBlue);
    write_png(stickers / "s.png", 2, 2, kRed);
    used.write("b.png", "kept");
    DriverRun run = fission(fission_args(bases.path(), stickers.path(), save.path(),
                                         Json{{"baseHandling", "move"}, {"moveDir", p(used.path())}, {"titles", "t"}}));
    EXPECT_TRUE(run.task_ok());
    EXPECT_EQ(entries_in(used.path()), (std::set<std::string>{"b.png", "b（1）.png"}));
    EXPECT_EQ(read_file(used / "b.png"), "kept");
    EXPECT_TRUE(entries_in(bases.path()).empty());
  }
  {
    // "move" and "delete" are compared exactly: anything else keeps the base.
    TempDir bases, stickers, save;
    write_png(bases / "b.png", 8, 8, kBlue);
    write_png(stickers / "s.png", 2, 2, kRed);
    EXPECT_TRUE(
        fission(fission_args(bases.path(), stickers.path(), save.path(), Json{{"baseHandling", "delete "}})).task_ok());
    EXPECT_TRUE(
        fission(fission_args(bases.path(), stickers.path(), save.path(), Json{{"baseHandling", "Move"}})).task_ok());
    EXPECT_EQ(entries_in(bases.path()), std::set<std::string>{"b.png"});
  }
}

TEST(Fission, NeverTakesItsOwnPicturesForBases) {
  // The save folder inside the base folder, or the base folder itself: the second group's
  // rescan finds the first group's picture and must leave it alone.
  for (const char* save_name : {"out", ""}) {
    TempDir bases, stickers;
    write_png(bases / "b.png", 8, 8, kBlue);
    write_png(stickers / "s.png", 2, 2, kRed);
    const fs::path save = *save_name ? bases / save_name : bases.path();
    DriverRun run = fission(
        fission_args(bases.path(), stickers.path(), save, Json{{"baseHandling", "delete"}, {"titles", "g1\ng2"}}));
    EXPECT_EQ(run.log_lines().back(), "info 制作任务结束，共制作 1 张，失败 1 张，请检查是否制作成功") << save_name;
    EXPECT_TRUE(run.task_ok()) << save_name;
    EXPECT_TRUE(fs::exists(save / "g1/s.jpg")) << save_name;
    EXPECT_FALSE(fs::exists(bases / "b.png")) << save_name;
  }
}

TEST(Fission, RefusesBeforeWritingAnything) {
  TempDir bases, stickers, empty, root;
  write_png(bases / "b.png", 8, 8, kBlue);
  write_png(stickers / "s.png", 2, 2, kRed);
  const fs::path missing = root / "missing", save = root / "save";
  struct Case {
    Json args;
    std::string line;
  };
  const Case cases[] = {
      {fission_args(bases.path(), stickers.path(), ""), "error 保存目录不能为空：未处理任何文件"},
      {fission_args(bases.path(), stickers.path(), "  "), "error 保存目录不能为空：未处理任何文件"},
      {fission_args(missing, stickers.path(), save), "error 目录不存在：" + p(missing)},
      {fission_args(empty.path(), stickers.path(), save), "error 底图目录 " + p(empty.path()) + " 读取不到底图"},
      {fission_args(bases.path(), empty.path(), save), "error 贴图目录 " + p(empty.path()) + " 读取不到贴图"},
  };
  for (const Case& c : cases) {
    DriverRun run = fission(c.args);
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(run.task_ok());
  }
  EXPECT_EQ(entries_in(root.path()), std::set<std::string>{});

  DriverRun bad =
      Driver().run({request(1, "task_fission", R"({"taskId":"f","args":{"baseDir":"a","pngDir":"b","saveDir":"c"}})"),
                    request(2, "task_fission", R"({"taskId":"f","args":["a","b","c","","titles",1,"none","",-1]})")});
  EXPECT_EQ(bad.answer(1)["error"], "invalid args `args` for command `task_fission`: missing field `titles`");
  EXPECT_EQ(bad.answer(2)["error"],
            "invalid args `args` for command `task_fission`: invalid value: integer `-1`, expected u32");
  EXPECT_TRUE(bad.events("task_done").empty());
}

TEST(Fission, ABaseWhoseCanvasPassesTheBudgetIsThatPicturesErrorLine) {
  TempDir bases, stickers, save;
  // 11586 x 11586 grey pixels decode within the limit; their RGBA canvas would not.
  Picture big = make_picture(11586, 11586, PixelType::L8);
  ASSERT_TRUE(save_image(big, bases / "big.png", 90).ok());
  big = Picture{};
  write_png(stickers / "s.png", 2, 2, kRed);
  DriverRun run = fission(
      fission_args(bases.path(), stickers.path(), save.path(), Json{{"baseHandling", "delete"}, {"titles", "g"}}));
  const std::vector<std::string> lines = run.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "error " + p(bases / "big.png") + "：画布尺寸 11586x11586 超出内存上限（512 MiB）"),
            lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_FALSE(run.task_ok());  // nothing was written
  EXPECT_TRUE(run.has_line("error 第1组未制作出图片：g"));
  EXPECT_TRUE(fs::exists(bases / "big.png"));  // nothing saved, so the base is not deleted
  EXPECT_TRUE(entries_in(save / "g").empty());
}

TEST(Fission, AMovedBaseKeepsItsNameWhenNoFileThereHasIt) {
  // A picture whose save fails (a base wider than JPEG allows) leaves its name reserved in the
  // group folder without a file there; the base "a.jpg" then moved into that folder must still
  // be "a.jpg". The bases are drawn at random: runs where "a.jpg" goes with sticker "a.png"
  // (its picture then takes the name first) show nothing, so the run is repeated.
  bool seen = false;
  for (int attempt = 0; attempt < 12 && !seen; ++attempt) {
    TempDir bases, stickers, save;
    write_png(bases / "wide.png", 65536, 1, kBlue);
    const fs::path base = write_picture(bases / "a.jpg", 8, 8, kGreen);
    const std::string base_bytes = read_file(base);
    write_png(stickers / "a.png", 2, 2, kRed);
    write_png(stickers / "b.png", 2, 2, kRed);
    const fs::path group = save / "G";
    DriverRun run = fission(fission_args(bases.path(), stickers.path(), save.path(),
                                         Json{{"titles", "G"}, {"baseHandling", "move"}, {"moveDir", p(group)}}));
    const std::vector<std::string> lines = run.log_lines();
    seen = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind("error 保存失败 " + p(group / "a.jpg"), 0) == 0;
    });
    if (!seen) continue;
    EXPECT_EQ(entries_in(group), (std::set<std::string>{"a.jpg", "b.jpg"})) << run.log_text();
    EXPECT_EQ(read_file(group / "a.jpg"), base_bytes);
  }
}

TEST(Fission, NeverTakesAStickerForABase) {
  // The sticker folder inside the base folder, or the base folder itself: the stickers stay out
  // of the first scan and of every rescan, and are neither deleted nor moved.
  for (const char* handling : {"delete", "move"}) {
    {
      TempDir bases, save;
      write_png(bases / "b.png", 8, 8, kBlue);
      write_png(bases / "stickers/s.png", 2, 2, kRed);
      const std::string sticker_bytes = read_file(bases / "stickers/s.png");
      DriverRun run = fission(fission_args(bases.path(), bases / "stickers", save.path(),
                                           Json{{"baseHandling", handling}, {"titles", "g1\ng2"}}));
      EXPECT_EQ(run.log_lines().back(), "info 制作任务结束，共制作 1 张，失败 1 张，请检查是否制作成功") << handling;
      EXPECT_TRUE(run.task_ok()) << handling;
      EXPECT_EQ(entries_in(bases / "stickers"), std::set<std::string>{"s.png"}) << handling;
      EXPECT_EQ(read_file(bases / "stickers/s.png"), sticker_bytes) << handling;
      EXPECT_EQ(entries_in(save / "g1"), std::set<std::string>{"s.jpg"}) << handling;
      EXPECT_FALSE(fs::exists(bases / "b.png")) << handling;
    }
    {
      TempDir both, save;
      write_png(both / "b.png", 8, 8, kBlue);
      write_png(both / "s.png", 2, 2, kRed);
      DriverRun run = fission(fission_args(both.path(), both.path(), save.path(), Json{{"baseHandling", handling}}));
      EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 底图目录 " + p(both.path()) + " 读取不到底图"})
          << handling;
      EXPECT_FALSE(run.task_ok()) << handling;
      EXPECT_EQ(entries_in(both.path()), (std::set<std::string>{"b.png", "s.png"})) << handling;
    }
  }
}

TEST(Fission, ASkippedStickerIsNamedAndLeavesItsBaseAndAGroupWithoutPicturesIsAnError) {
  TempDir bases, stickers, save;
  write_png(bases / "b.png", 8, 8, kBlue);
  stickers.write("bad.png", "not a picture");
  DriverRun run = fission(
      fission_args(bases.path(), stickers.path(), save.path(), Json{{"baseHandling", "delete"}, {"titles", "g"}}));
  const std::vector<std::string> lines = run.log_lines();
  ASSERT_EQ(lines.size(), 7u) << run.log_text();
  EXPECT_EQ(lines[3].rfind("error 载入图片失败 " + p(stickers / "bad.png") + "：", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find("，跳过该贴图"), std::string::npos) << lines[3];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"error 第1组未制作出图片：g", "info ------------------------",
                                      "info 制作任务结束，共制作 0 张，失败 1 张，请检查是否制作成功"}));
  EXPECT_FALSE(run.task_ok());
  EXPECT_TRUE(fs::exists(bases / "b.png"));  // no picture was written with it
  EXPECT_FALSE(fs::exists(save / "g"));      // the run's empty group folder is removed
}

TEST(Fission, AnUnreadableBaseLeavesTheDrawAndCountsAsFailed) {
  // One sticker per group over four groups: the two bases are drawn in the first two groups; the
  // rescans for the last two must not find the unreadable one again.
  TempDir bases, stickers, save;
  write_png(bases / "good.png", 8, 8, kBlue);
  bases.write("bad.png", "not a picture");
  write_png(stickers / "s.png", 2, 2, kRed);
  DriverRun run =
      fission(fission_args(bases.path(), stickers.path(), save.path(), Json{{"qtyMode", "fixed"}, {"fixedQty", 4}}));
  size_t bad_lines = 0, empty_groups = 0;
  for (const std::string& line : run.log_lines()) {
    if (line.find(p(bases / "bad.png")) != std::string::npos) ++bad_lines;
    if (line.find("组未制作出图片：") != std::string::npos) ++empty_groups;
  }
  EXPECT_EQ(bad_lines, 1u) << run.log_text();
  EXPECT_EQ(empty_groups, 1u) << run.log_text();
  EXPECT_EQ(run.log_lines().back(), "info 制作任务结束，共制作 3 张，失败 1 张，请检查是否制作成功");
  EXPECT_TRUE(run.task_ok());
}

TEST(Fission, RunningOutOfBasesSaysWhichGroupFellShortAndClosesWithTheCounts) {
  // Three stickers per group, bases deleted after use: group 1 takes three, and group 2 gets
  // what is left (one base or none); group 3 is never begun.
  struct Case {
    int bases;
    std::string group_two_line;
    std::string closing;
    std::set<std::string> folders;
  };
  const Case cases[] = {
      {4,
       "error 第2组只制作出 1 张（共 3 张贴图）：g2",
       "info 制作任务结束，共制作 4 张，失败 2 张，请检查是否制作成功",
       {"g1", "g2"}},
      {3, "error 第2组未制作出图片：g2", "info 制作任务结束，共制作 3 张，失败 3 张，请检查是否制作成功", {"g1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bases);
    TempDir bases, stickers, save;
    for (int k = 0; k < c.bases; ++k) write_png(bases / ("b" + std::to_string(k) + ".png"), 8, 8, kBlue);
    for (const char* s : {"s1.png", "s2.png", "s3.png"}) write_png(stickers / s, 2, 2, kRed);
    DriverRun run = fission(fission_args(bases.path(), stickers.path(), save.path(),
                                         Json{{"baseHandling", "delete"}, {"titles", "g1\ng2\ng3"}}));
    EXPECT_EQ(run.log_lines(),
              (std::vector<std::string>{"info 读取到标题库数量：3", "info 需要裂变数量：3", "info 开始裂变第1组图文",
                                        "info 第1组制作完成：g1", "info ------------------------",
                                        "info 开始裂变第2组图文", "error 背景图片数量不足", c.group_two_line,
                                        "info ------------------------", c.closing}));
    EXPECT_TRUE(run.task_ok());
    EXPECT_EQ(entries_in(save.path()), c.folders);
  }
}

TEST(Fission, AUsedBaseWithALongNameTakesAFittedNumberedName) {
  // 83 three-byte characters and ".png" make 253 bytes; with "（1）" the name must be cut to
  // 81 characters to stay within 255 bytes. Unmoved, the base would be found again by group 2.
  std::string stem;
  for (int k = 0; k < 83; ++k) stem += "图";
  const std::string name = stem + ".png";
  TempDir bases, stickers, save, used;
  write_png(bases / name, 8, 8, kBlue);
  const std::string base_bytes = read_file(bases / name);
  write_png(stickers / "s.png", 2, 2, kRed);
  used.write(name, "kept");
  DriverRun run =
      fission(fission_args(bases.path(), stickers.path(), save.path(),
                           Json{{"baseHandling", "move"}, {"moveDir", p(used.path())}, {"titles", "g1\ng2"}}));
  EXPECT_EQ(run.log_text().find("移动底图失败"), std::string::npos) << run.log_text();
  EXPECT_TRUE(entries_in(bases.path()).empty());
  const std::string fitted = stem.substr(0, 81 * 3) + "（1）.png";
  EXPECT_EQ(entries_in(used.path()), (std::set<std::string>{name, fitted}));
  EXPECT_EQ(read_file(used / fitted), base_bytes);
  EXPECT_EQ(read_file(used / name), "kept");
  EXPECT_EQ(entries_in(save.path()), std::set<std::string>{"g1"});
}
