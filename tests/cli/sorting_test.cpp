// Sorting media into folders, and the undo, through the real driver, with Debian's ffprobe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "support/driver_client.h"
#include "support/http_server.h"
#include "support/seven_zip.h"
#include "support/tiny_png.h"

namespace {

// Makes a real 0.2-second solid blue video of w by h pixels with the system's ffmpeg, creating its
// folder first; -y lets it overwrite a file already at the path, and -nostdin keeps ffmpeg from
// reading the test's standard input. A failed command fails the assertion in this helper.
void make_video(const fs::path& path, int w, int h) {
  fs::create_directories(path.parent_path());
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=blue:s=" + std::to_string(w) + "x" +
                    std::to_string(h) + ":d=0.2 -pix_fmt yuv420p '" + path.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Builds the classify-media request by concatenation: only the two paths go through json::quote,
// while mode is pasted in raw, so callers pass plain mode words. For example ("/s", "/d",
// "format", true, false) gives
// {"taskId":"classify-media","args":{"srcDir":"/s","saveDir":"/d","mode":"format","saveInPlace":true,"recursive":false}}.
std::string classify_args(const fs::path& src, const fs::path& save, const char* mode, bool in_place, bool recursive) {
  return R"({"taskId":"classify-media","args":{"srcDir":)" + json::quote(src.string()) + R"(,"saveDir":)" +
         json::quote(save.string()) + R"(,"mode":")" + mode + R"(","saveInPlace":)" + (in_place ? "true" : "false") +
         R"(,"recursive":)" + (recursive ? "true" : "false") + "}}";
}

// A PATH holding only what a shell needs, so no ffmpeg or ffprobe can be found.
void hide_media_tool(Driver& d) {
  // The folder is created empty under the driver's home, and PATH is set to it alone, so any later
  // run of this driver finds neither ffmpeg nor ffprobe on the path.
  fs::path bin = d.home() / "nobin";
  fs::create_directories(bin);
  d.set_env("PATH", bin.string());
}

}  // namespace

// Four inputs sorted by name give the positions in the log: a.png, b.PNG, broken.jpg and clip.mp4,
// so the unreadable broken.jpg is item 3 of 4 and stays in place while the other three move.
TEST(ClassifyMedia, ByResolutionMovesAndWritesTheHistory) {
  Driver d;
  TempDir src, dst;
  write_tiny_png(src / "a.png", 40, 30);
  write_tiny_png(src / "b.PNG", 40, 30);
  src.write("broken.jpg", "not a picture");
  make_video(src / "clip.mp4", 64, 48);
  auto run = d.call("task_classify_media", classify_args(src.path(), dst.path(), "resolution", false, false));
  // The command answers at once with a null value; whether the sort worked is read from the task's
  // events.
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":null})");
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(fs::exists(dst / "40x30/a.png"));
  EXPECT_TRUE(fs::exists(dst / "40x30/b.PNG"));
  EXPECT_TRUE(fs::exists(dst / "64x48/clip.mp4")) << run.log_text();
  EXPECT_TRUE(fs::exists(src / "broken.jpg"));
  EXPECT_TRUE(run.has_line("info 找到文件 4 个，开始分类（模式：按分辨率）"));
  EXPECT_TRUE(run.has_line("info 1/4 [40x30] → " + (dst / "40x30/a.png").string()));
  EXPECT_TRUE(run.has_line("error 3/4 无法读取分辨率：" + (src / "broken.jpg").string()));
  EXPECT_TRUE(run.has_line("info 分类完成，共处理 3 个"));
  std::string history = read_file(dst / "quarmel_classify_history.json");
  EXPECT_EQ(history.substr(0, 11), "[\n  [\n    \"");
  EXPECT_EQ(history.substr(history.size() - 6), "\n  ]\n]");
  // Three moves, each written as a two-string array with two-space indents, make 1 opening line
  // plus 4 lines per record plus 1 closing line: 14 lines joined by 13 newlines.
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 13);
  // Every log event of the run must carry the same source tag, not just the ones checked above.
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "素材分类");
}

TEST(ClassifyMedia, AMoveRemovesThePartialCopiesThatCutOffMovesLeft) {
  Driver d;
  TempDir src, dst;
  write_tiny_png(src / "a.png", 40, 30);
  // Each entry is planted in the destination's size folder before the run, and its stays flag is
  // checked afterwards. Only an old, unlocked file whose name is the program's own pattern is
  // expected to be removed.
  struct Entry {
    const char* name;
    bool old;   // last written an hour ago
    bool held;  // another process holds it
    bool stays;
  } entries[] = {
      {".quarmel-0123456789ab.tmp", true, false, false},  // a move cut off mid-copy
      {".quarmel-aaaaaaaaaaaa.tmp", true, true, true},    // a copy still being written
      {".quarmel-bbbbbbbbbbbb.tmp", false, false, true},  // a save between its write and its rename
      {".quarmel-other.tmp", true, false, true},          // not a name the program gives
      {"notes.tmp", true, false, true},
  };
  std::vector<int> holds;
  for (const auto& e : entries) {
    const fs::path p = dst.write(std::string("40x30/") + e.name, "partial");
    // Backdating by an hour puts the file past the sweep's minimum age; the young entry keeps its
    // fresh time and must survive.
    if (e.old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    if (e.held) {
      // O_CLOEXEC keeps the descriptor out of the driver process, so the exclusive flock belongs
      // to the test alone; the locks are kept until after the run and released at the close below.
      holds.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(holds.back(), LOCK_EX), 0);
    }
  }
  auto run = d.call("task_classify_media", classify_args(src.path(), dst.path(), "resolution", false, false));
  for (int fd : holds) ::close(fd);
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  EXPECT_TRUE(fs::exists(dst / "40x30/a.png"));
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dst / "40x30" / e.name), e.stays) << e.name;
}

// The history is a save like any other: the folder it goes to is swept first, whether that is the
// save folder or, sorting in place, the source folder.
TEST(ClassifyMedia, TheHistorysFolderIsSweptBeforeTheHistoryIsWritten) {
  // Two cases put the history in different folders: resolution mode saves it into the save folder,
  // and in-place format mode saves it into the source folder.
  struct Case {
    const char* mode;
    bool in_place;
  } cases[] = {{"resolution", false}, {"format", true}};
  const char* const left = ".quarmel-0123456789ab.tmp";  // a save cut off before its rename
  // These names differ from the program's pattern only in letter case or in the leading dot; they
  // must keep their bytes, so the sweep matches the exact pattern.
  const char* const users[] = {".quarmel-0123456789AB.tmp", "quarmel-0123456789ab.tmp"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Driver d;
    // The picture-only inputs need no probe, so hiding the tool keeps the run from trying to
    // prepare one.
    hide_media_tool(d);
    TempDir src, dst;
    write_tiny_png(src / "a.png", 40, 30);
    // A reference that picks whichever temporary folder should receive the history in this case.
    const TempDir& history_folder = c.in_place ? src : dst;
    for (const char* name : {left, users[0], users[1]}) {
      fs::last_write_time(history_folder.write(name, "partial"),
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    auto run = d.call("task_classify_media", classify_args(src.path(), dst.path(), c.mode, c.in_place, false));
    EXPECT_TRUE(run.task_ok()) << run.log_text();
    EXPECT_TRUE(fs::exists(history_folder / "quarmel_classify_history.json"));
    EXPECT_FALSE(fs::exists(history_folder / left));
    for (const char* name : users) EXPECT_EQ(read_file(history_folder / name), "partial") << name;
  }
}

TEST(ClassifyMedia, ByFormatNeverLooksForTheMediaTool) {
  Driver d;
  hide_media_tool(d);
  TempDir src;
  write_tiny_png(src / "sub/a.png", 10, 20);
  src.write("sub/bad.webp", "garbage");
  src.write("sub/movie.MKV", "not really a video");
  // In-place, recursive sorting ignores the empty save folder: each file is sorted inside its own
  // folder, "sub". The readable PNG goes by its size, while the garbage webp and the upper-case
  // MKV go by their lower-cased extension.
  auto run = d.call("task_classify_media", classify_args(src.path(), "", "format", true, true));
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(fs::exists(src / "sub/10x20/a.png"));
  EXPECT_TRUE(fs::exists(src / "sub/webp/bad.webp"));
  EXPECT_TRUE(fs::exists(src / "sub/mkv/movie.MKV"));
  EXPECT_TRUE(fs::exists(src / "quarmel_classify_history.json"));
  // No log line may contain the word used by the tool-preparation messages, so format mode never
  // tries to find or install the probe.
  EXPECT_EQ(run.log_text().find("组件"), std::string::npos) << run.log_text();
}

TEST(ClassifyMedia, WithoutProbeVideosStayAndTheFailureIsLogged) {
  Driver d;
  hide_media_tool(d);
  TempDir src, dst;
  make_video(src / "v.mp4", 32, 32);
  // With no probe on PATH, resolution mode tries to prepare the tool, fails, and the video cannot
  // be measured.
  auto run = d.call("task_classify_media", classify_args(src.path(), dst.path(), "resolution", false, false));
  EXPECT_FALSE(run.task_ok());
  EXPECT_TRUE(fs::exists(src / "v.mp4"));
  EXPECT_TRUE(run.has_line("info 正在准备视频处理组件，请稍候…")) << run.log_text();
  EXPECT_TRUE(run.has_line("error 组件安装失败")) << run.log_text();
  EXPECT_TRUE(run.has_line("error 1/1 无法读取分辨率：" + (src / "v.mp4").string()));
  // With nothing moved, no history file is written and the task is reported as failed.
  EXPECT_FALSE(fs::exists(dst / "quarmel_classify_history.json"));
}

TEST(ClassifyMedia, AHistoryThatCannotBeSavedEndsTheRunAsFailed) {
  Driver d;
  hide_media_tool(d);
  TempDir src, dst;
  write_tiny_png(src / "a.png", 4, 4);
  // A folder at the history's name makes the final save fail with EISDIR, after the picture has
  // already moved.
  fs::create_directories(dst / "quarmel_classify_history.json");  // the history's name is taken by a folder
  auto run = d.call("task_classify_media", classify_args(src.path(), dst.path(), "format", false, false));
  EXPECT_FALSE(run.task_ok());
  EXPECT_TRUE(fs::exists(dst / "4x4/a.png"));
  EXPECT_TRUE(run.has_line("error 保存分类记录失败：Is a directory (os error 21)")) << run.log_text();
  EXPECT_TRUE(run.has_line("info 分类完成，共处理 1 个"));
  // Only two entries may remain in the save folder, "4x4" and the folder at the history's name; a
  // third would be a temporary file the failed save left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dst.path()), fs::directory_iterator()), 2)
      << "a temporary file stayed";
}

TEST(ClassifyMedia, InstallsTheMediaToolWhenNoneIsFound) {
  Driver d;
  fs::path app = d.own_program_folder();
  TempDir src, dst, pack, out;
  // The video is made before the PATH is hidden; make_video runs ffmpeg in the test's own process,
  // not through the driver.
  make_video(src / "v.mp4", 32, 48);
  hide_media_tool(d);
  fs::create_directories(pack / "ffmpeg");
  fs::copy_file("/usr/bin/ffmpeg", pack / "ffmpeg/ffmpeg.exe");
  fs::copy_file("/usr/bin/ffprobe", pack / "ffmpeg/ffprobe.exe");
  // The archive holds ffmpeg/ffmpeg.exe and ffmpeg/ffprobe.exe, copies of the system binaries. It
  // is served from a loopback server, and the two variables give the driver its address and its
  // expected SHA-256.
  make_7z(pack.path(), out / "ffmpeg.7z");
  LoopbackServer server;
  server.on("/ffmpeg.7z", LoopbackServer::ok(read_file(out / "ffmpeg.7z")));
  d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", server.url("/ffmpeg.7z"));
  d.set_env("QUARMEL_FFMPEG_ARCHIVE_SHA256", sha256_of(out / "ffmpeg.7z"));
  auto run = d.call("task_classify_media", classify_args(src.path(), dst.path(), "resolution", false, false));
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(fs::exists(dst / "32x48/v.mp4")) << run.log_text();
  auto lines = run.log_lines();
  // Takes at most the first six log lines, so a shorter log still compares and shows in the
  // failure what did appear.
  std::vector<std::string> preparation(lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 6));
  EXPECT_EQ(preparation,
            (std::vector<std::string>{"info 找到文件 1 个，开始分类（模式：按分辨率）",
                                      "info 正在准备视频处理组件，请稍候…", "info 正在准备组件…",
                                      "info 正在下载组件，请稍候…", "info 正在解压组件…", "info 组件已就绪"}));
  // After installing, the probe lies under bin/ffmpeg in the driver's own program folder.
  EXPECT_TRUE(fs::is_regular_file(app / "bin/ffmpeg/ffprobe.exe"));
}

// In byte order "Photo.PNG" sorts before "a.png" and "z.png", so the list positions are 0, 1 and
// 2. Photo clashes and becomes "Photo（0）.png" with its extension lower-cased; z would become
// "z（2）.png", which is already taken, so its move fails and its source stays.
TEST(ClassifyMedia, ClashesGetTheListPositionAndNeverReplace) {
  Driver d;
  TempDir src, dst;
  write_tiny_png(src / "a.png", 8, 8);
  write_tiny_png(src / "Photo.PNG", 8, 8);
  write_tiny_png(src / "z.png", 8, 8);
  dst.write("8x8/Photo.PNG", "existing");
  dst.write("8x8/z.png", "existing");
  dst.write("8x8/z（2）.png", "existing too");
  auto run = d.call("task_classify_media", classify_args(src.path(), dst.path(), "resolution", false, false));
  EXPECT_TRUE(fs::exists(dst / "8x8/Photo（0）.png")) << run.log_text();
  EXPECT_EQ(read_file(dst / "8x8/z（2）.png"), "existing too");
  EXPECT_TRUE(fs::exists(src / "z.png"));
  EXPECT_NE(run.log_text().find("error 移动失败 " + (src / "z.png").string() + "："), std::string::npos)
      << run.log_text();
}

// Format mode sorts the two pictures by size, into 5x5 and 6x5. The undo restores the newer record
// first, so the first restore line is for b.png, then it removes the history.
TEST(UndoClassify, RestoresNewestFirstAndDeletesTheHistory) {
  Driver d;
  TempDir src, dst;
  write_tiny_png(src / "a.png", 5, 5);
  write_tiny_png(src / "b.png", 6, 5);
  auto sorted = d.call("task_classify_media", classify_args(src.path(), dst.path(), "format", false, false));
  ASSERT_TRUE(sorted.task_ok());
  fs::path history = dst / "quarmel_classify_history.json";
  auto run = d.call("task_undo_classify",
                    R"({"taskId":"undo-classify","args":{"historyFile":)" + json::quote(history.string()) + "}}");
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(fs::exists(src / "a.png"));
  EXPECT_TRUE(fs::exists(src / "b.png"));
  EXPECT_FALSE(fs::exists(history));
  auto lines = run.log_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "info 检测到历史记录 2 条，开始恢复");
  EXPECT_EQ(lines[1], "info 数据：" + (dst / "6x5/b.png").string() + "    恢复至：" + (src / "b.png").string());
  EXPECT_EQ(lines.back(), "info 记录已全部恢复，历史记录文件已清除");
}

TEST(UndoClassify, UntrustedRecordsAreSkippedAndTheFileIsKept) {
  Driver d;
  TempDir t;
  t.write("sorted/ok.png", "x");
  t.write("outside/x.png", "x");
  t.write("sorted/keep.png", "x");
  t.write("sorted/other.jpg", "x");
  // Only the first record can be restored. The others point outside the history's folder, name a
  // relative target, change the extension from .jpg to .sh, or go through "..". The skipped
  // records keep the history file byte for byte.
  std::vector<std::pair<std::string, std::string>> records = {
      {(t / "back/ok.png").string(), (t / "sorted/ok.png").string()},
      {(t / "back/x.png").string(), (t / "outside/x.png").string()},
      {"relative/keep.png", (t / "sorted/keep.png").string()},
      {(t / "back/other.sh").string(), (t / "sorted/other.jpg").string()},
      {(t / "back/../evil.png").string(), (t / "sorted/keep.png").string()},
  };
  Json history = Json::array();
  for (auto& [from, to] : records) history.push_back(Json::array({from, to}));
  // The target folder for ok.png must already exist, because a restore does not create folders, as
  // the next test shows.
  fs::create_directories(t / "back");
  fs::path file = t.write("sorted/quarmel_classify_history.json", history.dump());
  auto run =
      d.call("task_undo_classify", R"({"taskId":"u","args":{"historyFile":)" + json::quote(file.string()) + "}}");
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(fs::exists(t / "back/ok.png"));
  EXPECT_TRUE(fs::exists(t / "outside/x.png"));
  EXPECT_TRUE(fs::exists(t / "sorted/keep.png"));
  EXPECT_TRUE(fs::exists(t / "sorted/other.jpg"));
  EXPECT_EQ(read_file(file), history.dump());
  EXPECT_TRUE(run.has_line("info 恢复结束：成功 1 条，剩余记录保留在原文件中")) << run.log_text();
  int untrusted = 0;
  for (const auto& l : run.log_lines()) untrusted += l.rfind("error 跳过（记录不可信）", 0) == 0;
  EXPECT_EQ(untrusted, 4);
}

TEST(UndoClassify, NeverFollowsALinkBelowTheHistoryFolderNorMakesAFolderForARecord) {
  Driver d;
  TempDir t;
  write_tiny_png(t / "private/p.png", 3, 3);
  write_tiny_png(t / "private/q.png", 3, 3);
  write_tiny_png(t / "sorted/3x3/r.png", 3, 3);
  fs::create_directories(t / "anywhere");
  // A folder link below the history's folder points into private, and q.png in 3x3 is itself a
  // link; restoring through either would take the user's private files.
  fs::create_directory_symlink(t / "private", t / "sorted/link");
  fs::create_symlink(t / "private/q.png", t / "sorted/3x3/q.png");
  // The first two records reach files through links and are skipped; the third is a plain file
  // whose target folder "anywhere/gone" is missing, so its restore fails with ENOENT instead of
  // creating the folder.
  const std::vector<std::pair<fs::path, fs::path>> records = {
      {t / "anywhere/p.png", t / "sorted/link/p.png"},
      {t / "anywhere/q.png", t / "sorted/3x3/q.png"},
      {t / "anywhere/gone/r.png", t / "sorted/3x3/r.png"},
  };
  Json history = Json::array();
  for (const auto& [from, to] : records) history.push_back(Json::array({from.string(), to.string()}));
  fs::path file = t.write("sorted/quarmel_classify_history.json", history.dump());
  auto run =
      d.call("task_undo_classify", R"({"taskId":"u","args":{"historyFile":)" + json::quote(file.string()) + "}}");
  EXPECT_FALSE(run.task_ok());
  // Only the two link records must show the skip line, written as saved file, arrow, then original
  // place.
  for (const auto& [from, to] : std::vector(records.begin(), records.begin() + 2)) {
    EXPECT_TRUE(run.has_line("error 跳过（记录不可信）：" + to.string() + " → " + from.string())) << run.log_text();
  }
  EXPECT_TRUE(
      run.has_line("error 恢复失败 " + (t / "sorted/3x3/r.png").string() + "：No such file or directory (os error 2)"))
      << run.log_text();
  // Nothing may arrive in "anywhere", and the link and the plain file stay where they were.
  EXPECT_TRUE(fs::is_empty(t / "anywhere"));
  EXPECT_TRUE(fs::exists(t / "private/p.png"));
  EXPECT_TRUE(fs::exists(t / "private/q.png"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t / "sorted/3x3/q.png")));
  EXPECT_TRUE(fs::exists(t / "sorted/3x3/r.png"));
}

// A history that cannot be taken is refused before anything moves, with its reason in the
// words the other readers use: past its bound (unread), or not UTF-8.
TEST(UndoClassify, AHistoryThatCannotBeTakenIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
    std::function<std::string(const fs::path& file)> reason;  // after "读取分类记录失败："
  };
  const Case cases[] = {
      {"above its bound", [](const fs::path& file) { fs::resize_file(file, (uint64_t{64} << 20) + 1); },
       [](const fs::path& file) { return "读取文件失败 " + file.string() + "：文件过大"; }},
      {"not UTF-8",
       [](const fs::path& file) { std::ofstream(file, std::ios::binary) << "[[\"/a/\xB1\xEA.png\", \"/b.png\"]]"; },
       [](const fs::path& file) { return file.string() + " 不是 UTF-8 编码的文本"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    TempDir t;
    // The file is created empty first so that each case's make can fill or resize a file that
    // already exists.
    const fs::path file = t.write("quarmel_classify_history.json", "");
    c.make(file);
    auto run =
        d.call("task_undo_classify", R"({"taskId":"u","args":{"historyFile":)" + json::quote(file.string()) + "}}");
    EXPECT_FALSE(run.task_ok());
    // The refusal must be the only log line, so no record was read and nothing moved.
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{"error 读取分类记录失败：" + c.reason(file)});
  }
}

TEST(UndoClassify, MissingOrUnreadableHistory) {
  Driver d;
  TempDir t;
  fs::create_directories(t / "folder.json");
  auto run =
      d.run({request(1, "task_undo_classify",
                     R"({"taskId":"u","args":{"historyFile":)" + json::quote((t / "none.json").string()) + "}}"),
             request(2, "task_undo_classify",
                     R"({"taskId":"v","args":{"historyFile":)" + json::quote((t / "folder.json").string()) + "}}"),
             request(3, "task_undo_classify", R"({"taskId":"w","args":{}})")});
  EXPECT_TRUE(run.has_line("error 找不到分类记录文件：" + (t / "none.json").string()));
  EXPECT_NE(run.log_text().find("error 读取分类记录失败："), std::string::npos) << run.log_text();
  EXPECT_EQ(run.answer(3)["error"],
            "invalid args `args` for command `task_undo_classify`: missing field `historyFile`");
  EXPECT_EQ(run.events("task_done").size(), 2u);
}

TEST(ClassifyOrient, CopiesIntoShapeFoldersWithNumberedNames) {
  Driver d;
  TempDir src, dst;
  write_tiny_png(src / "a.png", 10, 10);
  write_tiny_png(src / "b.png", 20, 10);
  write_tiny_png(src / "sub/IMG.PNG", 10, 20);
  // The portrait folder already holds "3_IMG.PNG", so the third picture's numbered name must get a
  // suffix.
  dst.write("竖屏/3_IMG.PNG", "taken");
  // deleteOriginal false makes this a copy: each output name is prefixed by its 1-based position
  // (a 1, b 2, sub/IMG 3), chosen by shape: 10x10 square, 20x10 wide, 10x20 tall.
  std::string args = R"({"taskId":"classify-orient","args":{"srcDir":)" + json::quote(src.path().string()) +
                     R"(,"saveDir":)" + json::quote(dst.path().string()) + R"(,"deleteOriginal":false}})";
  auto run = d.call("task_classify_orient", args);
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(fs::exists(dst / "正方形/1_a.png"));
  EXPECT_TRUE(fs::exists(dst / "横屏/2_b.png"));
  // The clash gives "3_IMG（2）.PNG", keeping the extension's case, and the source a.png must still
  // exist.
  EXPECT_TRUE(fs::exists(dst / "竖屏/3_IMG（2）.PNG")) << run.log_text();
  EXPECT_TRUE(fs::exists(src / "a.png"));
  EXPECT_TRUE(run.has_line("info 分类完成，共 3 张"));
}

TEST(ClassifyDate, MovesIntoDayFoldersByModificationTime) {
  Driver d;
  // TZ is set only on this driver, so the day folder comes from the driver's local time of each
  // file's modification time.
  d.set_env("TZ", "UTC");
  TempDir src, dst;
  fs::path a = src.write("a.jpg", "x"), clip = src.write("sub/clip.MP4", "y");
  dst.write("2024-05-31/clip.MP4", "taken");
  // 2024-05-31 23:00 UTC
  auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1717196400}});
  // Both files get the same moment; clip.MP4 is in a subfolder and clashes with the planted file,
  // so it becomes "clip（1）.MP4".
  fs::last_write_time(a, when);
  fs::last_write_time(clip, when);
  std::string args = R"({"taskId":"classify-date","args":{"srcDir":)" + json::quote(src.path().string()) +
                     R"(,"saveDir":)" + json::quote(dst.path().string()) + "}}";
  auto run = d.call("task_classify_date", args);
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(fs::exists(dst / "2024-05-31/a.jpg")) << run.log_text();
  EXPECT_TRUE(fs::exists(dst / "2024-05-31/clip（1）.MP4")) << run.log_text();
  EXPECT_TRUE(run.has_line("info 分类完成"));
  // East of UTC the same moment is the next day.
  Driver east;
  // At UTC+8 the same moment is 07:00 the next morning, so the day folder is 2024-06-01.
  east.set_env("TZ", "Asia/Shanghai");
  TempDir src2, dst2;
  fs::path b = src2.write("b.png", "x");
  fs::last_write_time(b, when);
  east.call("task_classify_date", R"({"taskId":"d","args":{"srcDir":)" + json::quote(src2.path().string()) +
                                      R"(,"saveDir":)" + json::quote(dst2.path().string()) + "}}");
  EXPECT_TRUE(fs::exists(dst2 / "2024-06-01/b.png"));
}

TEST(ClassifyMedia, VideoSizeFromTheProbeBesideTheConfiguredFfmpeg) {
  Driver d;
  TempDir tools, src, dst;
  fs::path ffmpeg = tools.write("ffmpeg.exe", "#!/bin/sh\nexit 0\n");
  // The probe is a shell script that prints 1280x720 for any file; only it is made executable,
  // because the size comes from the probe found beside the configured ffmpeg path.
  fs::path probe = tools.write("ffprobe.exe", "#!/bin/sh\necho 1280x720\n");
  fs::permissions(probe, fs::perms::owner_all);
  src.write("a.MOV", "fake");
  auto run =
      d.run({request(1, "save_settings", R"({"settings":{"ffmpegPath":)" + json::quote(ffmpeg.string()) + "}}"),
             request(2, "task_classify_media", classify_args(src.path(), dst.path(), "resolution", false, false))});
  EXPECT_TRUE(run.task_ok());
  EXPECT_TRUE(fs::exists(dst / "1280x720/a.MOV")) << run.log_text();
}

TEST(ClassifyMedia, InPlaceSortingCanBeUndone) {
  Driver d;
  TempDir src;
  write_tiny_png(src / "x/a.png", 3, 4);
  write_tiny_png(src / "y/b.png", 3, 4);
  // In-place, recursive sorting puts each picture into a 3x4 folder inside its own folder and
  // writes the history at the source root.
  ASSERT_TRUE(d.call("task_classify_media", classify_args(src.path(), "", "resolution", true, true)).task_ok());
  EXPECT_TRUE(fs::exists(src / "x/3x4/a.png"));
  EXPECT_TRUE(fs::exists(src / "y/3x4/b.png"));
  fs::path history = src / "quarmel_classify_history.json";
  auto undo = d.call("task_undo_classify",
                     R"({"taskId":"undo-classify","args":{"historyFile":)" + json::quote(history.string()) + "}}");
  EXPECT_TRUE(undo.task_ok()) << undo.log_text();
  EXPECT_TRUE(fs::exists(src / "x/a.png"));
  EXPECT_TRUE(fs::exists(src / "y/b.png"));
  EXPECT_FALSE(fs::exists(history));
}

TEST(ClassifyMedia, RefusesWhatCouldNotBeUndone) {
  Driver d;
  TempDir src, dst;
  write_tiny_png(src / "ok.png", 2, 2);
  // The file name holds byte 0xFF, which is never valid UTF-8, so it cannot be written into a
  // UTF-8 history.
  write_tiny_png(src.path() / fs::path("bad\xFF.png"), 2, 2);
  // The first request's save folder is whitespace only and is refused before anything moves; the
  // second sorts for real but leaves the file whose path cannot be recorded.
  auto run = d.run({request(1, "task_classify_media", classify_args(src.path(), "  ", "format", false, false)),
                    request(2, "task_classify_media", classify_args(src.path(), dst.path(), "format", false, false))});
  EXPECT_TRUE(run.has_line("error 保存目录不能为空：未移动任何文件")) << run.log_text();
  EXPECT_TRUE(fs::exists(src.path() / fs::path("bad\xFF.png")));
  EXPECT_TRUE(fs::exists(dst / "2x2/ok.png"));
  EXPECT_NE(run.log_text().find("路径含无法记录的字符，未移动"), std::string::npos) << run.log_text();
}

TEST(ClassifyOrient, MoveModeAndEmptyDestination) {
  Driver d;
  TempDir src, dst;
  write_tiny_png(src / "p.png", 3, 9);
  auto args = [&](const std::string& save) {
    return R"({"taskId":"o","args":{"srcDir":)" + json::quote(src.path().string()) + R"(,"saveDir":)" +
           json::quote(save) + R"(,"deleteOriginal":true}})";
  };
  // The empty save folder is refused first; the second request moves the 3x9 picture into the
  // portrait folder as "1_p.png" and removes the source.
  auto run = d.run(
      {request(1, "task_classify_orient", args("")), request(2, "task_classify_orient", args(dst.path().string()))});
  EXPECT_TRUE(run.has_line("error 保存目录不能为空：未处理任何文件")) << run.log_text();
  EXPECT_TRUE(fs::exists(dst / "竖屏/1_p.png"));
  EXPECT_FALSE(fs::exists(src / "p.png"));
}
