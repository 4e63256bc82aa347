// Watermark fission through the real driver, on pictures the tests make: where the foreground
// lands, how the pictures are numbered and counted, and what the run refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "image/image.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/pictures.h"

namespace {

struct Args {
  fs::path fg, bg, save;
  std::string fgMode = "sequence", bgCountMode = "all";
  int64_t fixedCount = 10;
  std::string position = "7";
  int64_t transparency = 0, quality = 100;

  Json record() const {
    return Json{{"fgDir", fg.string()}, {"bgDir", bg.string()},         {"saveDir", save.string()},
                {"fgMode", fgMode},     {"bgCountMode", bgCountMode},   {"fixedCount", fixedCount},
                {"position", position}, {"transparency", transparency}, {"quality", quality}};
  }
};

DriverRun run_task(const Args& a) { return Driver().run_task("task_watermark_fission", "watermark", a.record()); }

// A picture of one grey level (and alpha) saved by its extension.
fs::path grey(const fs::path& path, uint32_t w, uint32_t h, uint8_t level, uint8_t alpha = 255) {
  return write_picture(path, w, h, {level, level, level}, alpha);
}

// The grey level at (x, y) of a saved picture.
int level_at(const fs::path& path, uint32_t x, uint32_t y) {
  auto p = load_image(path);
  EXPECT_TRUE(p.ok()) << p.error();
  if (!p || x >= p->width || y >= p->height) return -1;
  return p->row(y)[x * bytes_per_pixel(p->type)];
}

// Output names as (number, foreground, background) parts.
struct Named {
  int number;
  std::string fg, bg;
};
std::vector<Named> parse_names(const fs::path& dir) {
  std::vector<Named> out;
  for (const std::string& n : entries_in(dir)) {
    const size_t a = n.find('_'), b = n.find('_', a + 1);
    out.push_back({std::stoi(n.substr(0, a)), n.substr(a + 1, b - a - 1), n.substr(b + 1)});
  }
  std::sort(out.begin(), out.end(), [](const Named& x, const Named& y) { return x.number < y.number; });
  return out;
}

}  // namespace

// A white 10 x 6 foreground on a black 40 x 30 background: the rectangle's corners and the
// pixels just outside it, for each keypad code.
TEST(WatermarkFission, PlacesTheForegroundByTheKeypadCode) {
  TempDir dir;
  Args a{dir / "fg", dir / "bg", dir / "out"};
  grey(a.fg / "logo.png", 10, 6, 255);
  grey(a.bg / "photo.png", 40, 30, 0);
  struct Case {
    std::string code;
    uint32_t x, y;
  };
  for (const Case& c : {Case{"7", 1, 1}, Case{"3", 30, 24}, Case{" 9 ", 30, 1}, Case{"2", 15, 24}, Case{"5", 15, 12},
                        Case{"0", 15, 12}, Case{"55", 15, 12}, Case{"", 15, 12}}) {
    a.position = c.code;
    a.save = dir / ("out" + c.code);
    auto run = run_task(a);
    ASSERT_TRUE(run.task_ok()) << run.log_text();
    const fs::path out = a.save / "1_logo_photo.jpg";
    const std::string where = "code '" + c.code + "'";
    for (auto [dx, dy] : {std::pair{0, 0}, {9, 0}, {0, 5}, {9, 5}})
      EXPECT_GT(level_at(out, c.x + dx, c.y + dy), 200) << where;
    EXPECT_LT(level_at(out, c.x - 1, c.y + 2), 60) << where;
    EXPECT_LT(level_at(out, c.x + 10, c.y + 2), 60) << where;
    EXPECT_LT(level_at(out, c.x + 4, c.y - 1), 60) << where;
    EXPECT_LT(level_at(out, c.x + 4, c.y + 6), 60) << where;
  }
  // A foreground wider than the background starts at 0 on that axis and is cut at the far edge:
  // its opaque left 20 columns (the rest transparent) cover the background's left 20.
  Picture wide = make_picture(50, 6, PixelType::RGBA8);
  for (uint32_t y = 0; y < 6; ++y) std::fill_n(wide.row(y), 20 * 4, uint8_t{255});
  ASSERT_TRUE(save_image(wide, a.fg / "logo.png", 100).ok());
  a.position = "3";
  a.save = dir / "wide";
  ASSERT_TRUE(run_task(a).task_ok());
  const fs::path out = a.save / "1_logo_photo.jpg";
  for (auto [x, y] : {std::pair{0u, 24u}, {19u, 29u}}) EXPECT_GT(level_at(out, x, y), 200) << x << "," << y;
  for (auto [x, y] : {std::pair{21u, 26u}, {10u, 22u}}) EXPECT_LT(level_at(out, x, y), 60) << x << "," << y;
}

// White at alpha 200 over black: 0 draws it as it is, 50 at half its alpha, 100 (and above)
// not at all.
TEST(WatermarkFission, TransparencyRunsFromAsDrawnToInvisible) {
  TempDir dir;
  Args a{dir / "fg", dir / "bg", dir / "out"};
  grey(a.fg / "logo.png", 32, 32, 255, 200);
  grey(a.bg / "photo.bmp", 32, 32, 0);
  for (auto [t, want] : {std::pair{0, 200}, {50, 100}, {100, 0}, {250, 0}}) {
    a.transparency = t;
    a.save = dir / ("t" + std::to_string(t));
    ASSERT_TRUE(run_task(a).task_ok());
    EXPECT_NEAR(level_at(a.save / "1_logo_photo.jpg", 16, 16), want, 2) << "transparency " << t;
  }
}

TEST(WatermarkFission, EveryForegroundMeetsEveryDrawOfTheBackgrounds) {
  TempDir dir;
  Args a{dir / "fg", dir / "bg", dir / "out"};
  for (const char* n : {"a", "b", "sub/c"}) grey(a.fg / (std::string(n) + ".png"), 4, 4, 255);
  grey(a.fg / "skip.jpg", 4, 4, 255);
  for (const char* n : {"p.png", "q.jpg", "r.webp", "s.PNG"}) grey(a.bg / n, 8, 8, 0);
  auto run = run_task(a);
  EXPECT_TRUE(run.task_ok());
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"info 前景 3 张 × 每个前景使用 4 张背景 = 预计 12 张",
                                                       "info 全部完成，共制作 12 张"}));
  const auto made = parse_names(a.save);
  ASSERT_EQ(made.size(), 12u);
  const std::set<std::string> backgrounds{"p.jpg", "q.jpg", "r.jpg", "s.jpg"};
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(made[i].fg, std::string(1, "abc"[i / 4])) << "foregrounds in path order";
    EXPECT_TRUE(backgrounds.count(made[i].bg)) << made[i].bg;
  }
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "图片加水印");

  // Random order still takes each foreground once.
  a.fgMode = "random";
  a.save = dir / "random";
  ASSERT_TRUE(run_task(a).task_ok());
  std::map<std::string, int> per_fg;
  for (const Named& n : parse_names(a.save)) ++per_fg[n.fg];
  EXPECT_EQ(per_fg, (std::map<std::string, int>{{"a", 4}, {"b", 4}, {"c", 4}}));
}

// "fixed": no background twice in the run; the foregrounds left when they run out get one line each.
TEST(WatermarkFission, FixedCountUsesEachBackgroundOnce) {
  TempDir dir;
  Args a{dir / "fg", dir / "bg", dir / "out"};
  for (const char* n : {"a", "b", "c", "d"}) grey(a.fg / (std::string(n) + ".png"), 4, 4, 255);
  for (const char* n : {"1", "2", "3", "4", "5"}) grey(a.bg / (std::string(n) + ".png"), 8, 8, 0);
  a.bgCountMode = "fixed";
  a.fixedCount = 2;
  auto run = run_task(a);
  EXPECT_TRUE(run.task_ok());
  const std::string exhausted = "info 背景图已用完，如需更多可重新开始（可能重复使用相同背景）";
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"info 前景 4 张 × 每个前景使用 2 张背景 = 预计 8 张", exhausted,
                                                       exhausted, "info 全部完成，共制作 5 张"}));
  std::map<std::string, int> per_fg;
  std::set<std::string> used;
  for (const Named& n : parse_names(a.save)) ++per_fg[n.fg], used.insert(n.bg);
  EXPECT_EQ(per_fg, (std::map<std::string, int>{{"a", 2}, {"b", 2}, {"c", 1}}));
  EXPECT_EQ(used.size(), 5u);

  a.fixedCount = 0;
  a.save = dir / "zero";
  run = run_task(a);
  EXPECT_TRUE(run.has_line("info 前景 4 张 × 每个前景使用 1 张背景 = 预计 4 张"));
  EXPECT_EQ(entries_in(a.save).size(), 4u);
}

TEST(WatermarkFission, RefusesMissingOrEmptyFoldersBeforeWriting) {
  TempDir dir;
  Args a{dir / "fg", dir / "bg", dir / "out"};
  grey(a.bg / "p.png", 8, 8, 0);
  auto run = run_task(a);
  EXPECT_FALSE(run.task_ok());
  EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 目录不存在：" + a.fg.string()});

  grey(a.fg / "photo.jpg", 4, 4, 255);
  run = run_task(a);
  EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 前景目录 " + a.fg.string() + " 读取不到 png 图片"});
  grey(a.fg / "logo.png", 4, 4, 255);
  a.bg = dir / "empty-bg";
  fs::create_directories(a.bg);
  run = run_task(a);
  EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 背景目录 " + a.bg.string() + " 读取不到背景图"});
  EXPECT_FALSE(run.task_ok());
  EXPECT_FALSE(fs::exists(a.save));

  // An empty save folder would put the pictures in the working folder.
  a.bg = dir / "bg";
  a.save = "";
  run = run_task(a);
  EXPECT_FALSE(run.task_ok());
  EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 保存目录不能为空：未处理任何文件"});
}

TEST(WatermarkFission, TheRecordIsReadStrictly) {
  TempDir dir;
  Driver d;
  auto run = d.run({request(1, "task_watermark_fission", R"({"taskId":"watermark","args":{"fgDir":"a"}})"),
                    request(2, "task_watermark_fission",
                            R"({"taskId":"watermark","args":["a","b","c","sequence","all",-1,"7",0,90]})"),
                    request(3, "task_watermark_fission", R"({"taskId":"watermark","args":["a","b","c","sequence"]})"),
                    request(4, "task_watermark_fission",
                            R"({"taskId":"watermark","args":[)" + json::quote((dir / "none").string()) +
                                R"(,"b","c","sequence","all",1,"7",0,90]})")});
  const std::string prefix = "invalid args `args` for command `task_watermark_fission`: ";
  EXPECT_EQ(run.error_of(1), prefix + "missing field `bgDir`");
  EXPECT_EQ(run.error_of(2), prefix + "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(run.error_of(3), prefix + "invalid length 4, expected struct WatermarkFissionArgs with 9 elements");
  EXPECT_EQ(run.raw_answer(4), R"({"id":4,"ok":true,"value":null})");
  EXPECT_TRUE(run.has_line("error 目录不存在：" + (dir / "none").string()));
}

// Pictures of the run replace files of their names, through a new file renamed into place; a
// name that is one of the run's own inputs is that picture's error line.
TEST(WatermarkFission, ReplacesOnlyFilesThatAreNotItsInputs) {
  TempDir dir;
  Args a{dir / "fg", dir / "bg", dir / "out"};
  grey(a.fg / "logo.png", 4, 4, 255);
  grey(a.bg / "p.jpg", 8, 8, 0);
  const std::string photo = read_file(a.bg / "p.jpg");
  // An earlier picture of that name, hard-linked elsewhere: the link keeps the old bytes.
  dir.write("kept.jpg", "earlier picture");
  fs::create_directories(a.save);
  fs::create_hard_link(dir / "kept.jpg", a.save / "1_logo_p.jpg");
  auto run = run_task(a);
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  EXPECT_EQ(read_file(dir / "kept.jpg"), "earlier picture");
  EXPECT_EQ(level_at(a.save / "1_logo_p.jpg", 6, 6), 0);

  // The background itself at the output's name (a link of it there) is never written over.
  fs::remove(a.save / "1_logo_p.jpg");
  fs::create_hard_link(a.bg / "p.jpg", a.save / "1_logo_p.jpg");
  run = run_task(a);
  EXPECT_FALSE(run.task_ok());
  EXPECT_EQ(read_file(a.bg / "p.jpg"), photo);
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"info 前景 1 张 × 每个前景使用 1 张背景 = 预计 1 张",
                                                       "error 保存失败 " + (a.save / "1_logo_p.jpg").string() +
                                                           "：这是本任务的素材文件，不覆盖",
                                                       "info 全部完成：成功制作 0 张，失败 1 张（详见上方日志）"}));
}

// A background whose white canvas would pass 512 MiB (a grey 12000 x 12000 picture decodes to
// 137 MiB but needs 549 MiB as RGBA) is that attempt's error line.
TEST(WatermarkFission, ACanvasPastTheBudgetIsTheAttemptsError) {
  TempDir dir;
  Args a{dir / "fg", dir / "bg", dir / "out"};
  grey(a.fg / "logo.png", 4, 4, 255);
  Picture huge = make_picture(12000, 12000, PixelType::L8);
  fs::create_directories(a.bg);
  ASSERT_TRUE(save_image(huge, a.bg / "huge.png", 90).ok());
  grey(a.bg / "small.png", 8, 8, 0);
  a.bgCountMode = "fixed";
  a.fixedCount = 2;
  auto run = run_task(a);
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  EXPECT_TRUE(run.has_line("error " + (a.bg / "huge.png").string() + "：画布尺寸 12000x12000 超出内存上限（512 MiB）"))
      << run.log_text();
  EXPECT_TRUE(run.has_line("info 全部完成：成功制作 1 张，失败 1 张（详见上方日志）"));
}

// Pictures that could not be made count as failed in the closing line: a background or a
// foreground that cannot be read; a run that wrote nothing ends with task_done false.
TEST(WatermarkFission, UnreadablePicturesCountAsFailed) {
  struct Case {
    const char* what;
    std::vector<std::string> good_bgs;
    bool bad_fg;
    std::string closing;
    bool ok;
  };
  const Case cases[] = {
      {"one of three backgrounds",
       {"p.png", "q.png"},
       false,
       "info 全部完成：成功制作 2 张，失败 1 张（详见上方日志）",
       true},
      {"the only background", {}, false, "info 全部完成：成功制作 0 张，失败 1 张（详见上方日志）", false},
      {"the only foreground",
       {"p.png", "q.png"},
       true,
       "info 全部完成：成功制作 0 张，失败 1 张（详见上方日志）",
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Args a{dir / "fg", dir / "bg", dir / "out"};
    if (c.bad_fg) {
      dir.write("fg/logo.png", "not a picture");
    } else {
      grey(a.fg / "logo.png", 4, 4, 255);
    }
    for (const std::string& n : c.good_bgs) grey(a.bg / n, 8, 8, 0);
    dir.write("bg/bad.png", "not a picture");
    a.bgCountMode = "fixed";
    a.fixedCount = 3;
    auto run = run_task(a);
    EXPECT_EQ(run.log_lines().back(), c.closing) << c.what << "\n" << run.log_text();
    EXPECT_EQ(run.task_ok(), c.ok) << c.what;
  }
}

// A JPEG background is drawn on and encoded while it is still being decoded; a PNG only once
// whole. The same pixels must give the same bytes, the foreground on rows of every kind: at the
// top, through the middle, reaching the bottom, past the background's edges, and taller than
// many of the decoder's bands.
TEST(WatermarkFission, AJpegBackgroundGivesThePictureThatItsDecodedPixelsGiveAsAPng) {
  struct Case {
    uint32_t w, h;
    const char* position;
    uint32_t transparency;
    uint32_t fg_w, fg_h;
    PixelType fg_type;
  };
  for (const Case& c :
       {Case{640, 360, "7", 0, 120, 40, PixelType::RGBA8}, Case{360, 640, "3", 30, 90, 70, PixelType::LA8},
        Case{300, 500, "5", 100, 60, 450, PixelType::RGBA8}, Case{48, 24, "9", 30, 100, 50, PixelType::RGBA8},
        Case{1000, 40, "2", 0, 30, 20, PixelType::RGB8}, Case{200, 333, "4", 60, 40, 333, PixelType::RGBA8}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + c.position);
    Picture pattern = gradient_picture(c.w, c.h);
    // Every sample of the foreground differs from its neighbours', alpha included.
    Picture fg = make_picture(c.fg_w, c.fg_h, c.fg_type);
    for (size_t i = 0; i < fg.data.size(); ++i) fg.data[i] = static_cast<uint8_t>(i * 37 + i / fg.stride() * 11);
    TempDir dir;
    ASSERT_TRUE(save_image(fg, dir / "fg" / "logo.png", 0).ok());
    ASSERT_TRUE(save_jpeg(pattern, dir / "jpeg" / "bg.jpg", 90).ok());
    auto decoded = load_image(dir / "jpeg" / "bg.jpg");
    ASSERT_TRUE(decoded.ok());
    ASSERT_TRUE(save_image(*decoded, dir / "png" / "bg.png", 0).ok());
    std::string made[2];
    for (int k = 0; k < 2; ++k) {
      Args a{dir / "fg", dir / (k == 0 ? "jpeg" : "png"), dir / ("out" + std::to_string(k))};
      a.position = c.position;
      a.transparency = c.transparency;
      a.quality = 85;
      auto run = run_task(a);
      ASSERT_TRUE(run.task_ok()) << run.log_text();
      made[k] = read_file(a.save / "1_logo_bg.jpg");
    }
    EXPECT_EQ(made[0].size(), made[1].size());
    EXPECT_TRUE(made[0] == made[1]);
  }
}
