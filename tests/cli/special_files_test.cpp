// Entries that are not regular files (FIFOs) where pictures, videos or settings are read,
// through the real driver: every reader refuses them at once and every run ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/driver_client.h"
#include "support/tiny_png.h"
#include "task_records.h"

namespace {

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

std::string task_call(const char* task_id, Json args) {
  return json::dump(Json{{"taskId", task_id}, {"args", std::move(args)}});
}

}  // namespace

TEST(SpecialFiles, AFifoNamedLikeAPictureIsRefusedByEveryTaskThatReadsIt) {
  TempDir src, out;
  write_tiny_png(src / "a.png", 8, 6);
  const fs::path fifo = src / "f.jpg";
  make_fifo(fifo);
  make_fifo(src / "v.mp4");
  const std::string f = fifo.string();
  const std::string s = src.path().string(), o = out.path().string();
  const Json all_in_one = process_all_args(src.path(), out.path(), Json{{"spotEnabled", true}, {"spotPath", f}});
  struct Case {
    const char* cmd;
    std::string args;
    std::vector<std::string> lines;
  } cases[] = {
      {"task_strip",
       task_call("t", {{"srcDir", s}, {"saveDir", o}, {"recursive", false}, {"overwrite", true}, {"quality", 90}}),
       {"error 载入图片失败 " + f + "：不是普通文件"}},
      {"task_repair",
       task_call("t", {{"srcDir", s}, {"recursive", false}}),
       {"error 无法解码（文件可能已损坏）：" + f}},
      {"task_resize",
       task_call("t", {{"srcDir", s}, {"saveDir", o}, {"width", 4}, {"height", 4}, {"quality", 90}}),
       {"error 读取尺寸失败：" + f}},
      {"task_process_all",
       task_call("t", all_in_one),
       {"info 斑点/水印图未找到或读取失败，将跳过叠加", "error 载入图片失败 " + f + "：不是普通文件"}},
      {"task_classify_orient",
       task_call("t", {{"srcDir", s}, {"saveDir", o}, {"deleteOriginal", false}}),
       {"error 2/2 无法读取尺寸：" + f}},
      {"task_classify_media",
       task_call("t",
                 {{"srcDir", s}, {"saveDir", o}, {"mode", "resolution"}, {"saveInPlace", false}, {"recursive", false}}),
       {"error 2/3 无法读取分辨率：" + f, "error 3/3 无法读取分辨率：" + (src / "v.mp4").string()}},
  };
  for (const Case& c : cases) {
    Driver d;
    d.limit_time(30);
    auto run = d.run({request(1, c.cmd, c.args)});
    EXPECT_EQ(run.exit_code, 0) << c.cmd << " did not end";
    ASSERT_EQ(run.events("task_done").size(), 1u) << c.cmd << "\n" << run.log_text();
    EXPECT_EQ(run.events("task_done")[0]["ok"], true) << c.cmd << ": the real picture still counts";
    for (const std::string& line : c.lines)
      EXPECT_TRUE(run.has_line(line)) << c.cmd << " lacks " << line << "\n" << run.log_text();
    EXPECT_TRUE(fs::exists(fs::symlink_status(fifo))) << c.cmd;
  }
}

TEST(SpecialFiles, AFifoInPlaceOfTheSettingsFileReadsAsTheDefaults) {
  Driver d;
  d.limit_time(30);
  make_fifo(d.config_dir() / "settings.json");
  auto run = d.call("get_settings");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.answer(1)["value"]["threadCount"], 4);
}
