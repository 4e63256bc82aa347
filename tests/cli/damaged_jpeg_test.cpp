// JPEG backgrounds whose decoding fails once its rows have come, through the real driver, in the
// tasks that draw on a picture and encode it while it is still being decoded.
#include <gtest/gtest.h>

#include "image/image.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/pictures.h"

// The background is a whole JPEG followed by a second frame: its every row decodes, then the
// decoder fails on the second frame's header. That picture is an error line and leaves no file
// (neither the picture nor a temporary one); the next background still makes its picture.
TEST(DamagedJpeg, ABackgroundThatFailsAfterItsRowsIsAnErrorLineAndLeavesNoFile) {
  struct Case {
    const char* task;
    const char* task_id;
    std::function<Json(const TempDir&)> args;
    std::string made;  // the one picture the good background makes
    std::string closing;
  };
  const Case cases[] = {
      {"task_cover_text", "cover-text",
       [](const TempDir& dir) {
         return Json{{"bgDir", p(dir / "bg")}, {"source", "txt"},
                     {"videoDir", ""},         {"txtPath", p(dir.write("titles.txt", "第一\n第二\n"))},
                     {"saveMode", "dir"},      {"saveDir", p(dir / "out")},
                     {"fontName", "微软雅黑"}, {"bold", false},
                     {"fontColor", "#ffffff"}, {"borderColor", "#000000"},
                     {"borderWidth", 2},       {"charsPerLine", 10},
                     {"band", true},           {"bandAlpha", 70},
                     {"randomBg", false},      {"quality", 90}};
       },
       "第二.jpg", "info 处理结束，共 1 张"},
      {"task_watermark_fission", "watermark",
       [](const TempDir& dir) {
         write_picture(dir / "fg" / "logo.png", 60, 40, kWhite, 200);
         return Json{{"fgDir", p(dir / "fg")}, {"bgDir", p(dir / "bg")}, {"saveDir", p(dir / "out")},
                     {"fgMode", "sequence"},   {"bgCountMode", "fixed"}, {"fixedCount", 2},
                     {"position", "5"},        {"transparency", 30},     {"quality", 90}};
       },
       "1_logo_b_good.jpg", "info 全部完成：成功制作 1 张，失败 1 张（详见上方日志）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    TempDir dir;
    ASSERT_TRUE(save_jpeg(gradient_picture(600, 400), dir / "bg" / "b_good.jpg", 90).ok());
    const std::string jpeg = read_file(dir / "bg" / "b_good.jpg");
    const fs::path bad = dir.write("bg/a_bad.jpg", jpeg.substr(0, jpeg.size() - 2) + jpeg.substr(2));
    fs::create_directories(dir / "out");
    Driver driver;
    driver.limit_time(60);
    const DriverRun run = driver.run_task(c.task, c.task_id, c.args(dir));
    ASSERT_EQ(run.exit_code, 0) << run.log_text();
    const std::vector<std::string> lines = run.log_lines();
    const std::string error = "error 载入图片失败 " + p(bad) + "：";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(error, 0) == 0; }),
              1)
        << run.log_text();
    EXPECT_EQ(lines.back(), c.closing);
    EXPECT_EQ(entries_in(dir / "out"), std::set<std::string>{c.made});
    EXPECT_EQ(entries_in(dir / "bg"), (std::set<std::string>{"a_bad.jpg", "b_good.jpg"}));
  }
}
