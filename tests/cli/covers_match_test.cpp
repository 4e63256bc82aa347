// Cover match through the real driver: covers placed beside fake videos under their names, the
// pool's passes, used-up covers, failures and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/driver_client.h"
#include "support/folders.h"

namespace {

// Runs one cover-match task in a fresh driver with the four fields as its named argument record;
// the returned run carries the log lines and events the checks below read.
DriverRun match(const fs::path& covers, const fs::path& videos, bool recursive, bool delete_used) {
  return Driver().run_task(
      "task_cover_match", "cover-match",
      Json{{"coverDir", p(covers)}, {"videoDir", p(videos)}, {"recursive", recursive}, {"deleteUsed", delete_used}});
}

}  // namespace

TEST(CoverMatch, MovesEachCoverBesideAVideoUnderItsNameAndKeepsWhatIsThere) {
  TempDir covers, videos;
  covers.write("c1.jpg", "cover one");
  covers.write("deep/PHOTO.PNG", "cover two");  // covers are always read with subfolders
  videos.write("v1.mp4", "video");
  videos.write("v2.mp4", "video");
  videos.write("v2.jpg", "the video's own picture");
  videos.write("v2.PNG", "another of its own");
  videos.write("sub/v3.mp4", "video");  // only with recursive
  // Not recursive and moving used covers: only v1 and v2 at the top count as videos, and both
  // covers leave the cover folder.
  DriverRun run = match(covers.path(), videos.path(), false, true);
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{
                                 "info 封面 2 张，视频 2 个",
                                 "info 1/2 已匹配封面：" + p(videos / "v1.mp4"),
                                 "info 2/2 已匹配封面：" + p(videos / "v2.mp4"),
                                 "info 匹配完成，共 2 个",
                             }));
  EXPECT_TRUE(run.task_ok());
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "封面匹配");
  // Each cover keeps its own extension as spelled; v2's pictures stay and the new one is numbered.
  std::set<std::string> placed = files_in(videos.path());
  // Which cover goes to which video is not fixed, so the expected set follows from whether v1 got
  // the jpg. If it did, v2 gets the PNG and, since v2.PNG is taken, the numbered v2（1）.PNG.
  // Otherwise v1.PNG and v2（1）.jpg.
  const bool one_first = placed.count("v1.jpg") > 0;
  const std::set<std::string> want =
      one_first ? std::set<std::string>{"v1.mp4", "v2.mp4", "v2.jpg", "v2.PNG", "v1.jpg", "v2（1）.PNG"}
                : std::set<std::string>{"v1.mp4", "v2.mp4", "v2.jpg", "v2.PNG", "v1.PNG", "v2（1）.jpg"};
  EXPECT_EQ(placed, want);
  EXPECT_EQ(read_file(videos / "v2.jpg"), "the video's own picture");
  EXPECT_EQ(read_file(videos / "v2.PNG"), "another of its own");
  EXPECT_EQ(read_file(videos / (one_first ? "v1.jpg" : "v1.PNG")), one_first ? "cover one" : "cover two");
  // With the next check this shows no cover is left at either depth after the move.
  EXPECT_TRUE(files_in(covers.path()).empty());
  EXPECT_TRUE(files_in(covers / "deep").empty());
  // sub/v3.mp4 gets no cover because the run was not recursive.
  EXPECT_EQ(files_in(videos / "sub"), std::set<std::string>{"v3.mp4"});
}

TEST(CoverMatch, CopiesUseEveryCoverOncePerPassAndSubfoldersOnlyWhenAsked) {
  TempDir covers, videos;
  for (const char* c : {"a", "b"}) covers.write(std::string(c) + ".jpg", c);
  for (const char* v : {"1.mp4", "2.mp4", "sub/3.mp4", "sub/4.mp4", "sub/5.mp4"}) videos.write(v, "video");
  // Recursive, so the three videos in sub count too and five are matched; deleteUsed is false, so
  // covers are copied and can come again.
  DriverRun run = match(covers.path(), videos.path(), true, false);
  EXPECT_TRUE(run.task_ok());
  EXPECT_EQ(run.log_lines().back(), "info 匹配完成，共 5 个");
  auto cover_of = [&](const char* name) { return read_file(videos / name); };
  // The pool is used up before a cover comes again: 1 and 2 share a pass, so do 3 and 4.
  EXPECT_NE(cover_of("1.jpg"), cover_of("2.jpg"));
  EXPECT_NE(cover_of("sub/3.jpg"), cover_of("sub/4.jpg"));
  // 5.mp4 opens a third pass, so only that it got some cover is checked, not which one.
  EXPECT_TRUE(fs::exists(videos / "sub/5.jpg"));
  // Copying leaves both covers in the cover folder.
  EXPECT_EQ(files_in(covers.path()), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

TEST(CoverMatch, MovedCoversRunOutAndAFailedCoverIsNotPutBack) {
  TempDir covers, videos;
  covers.write("a.jpg", "a");
  // The link points at a file that does not exist, so it is listed as a cover but copying it
  // fails.
  fs::create_symlink(covers / "gone.jpg", covers / "b.jpg");  // listed, but nothing to copy
  for (const char* v : {"1.mp4", "2.mp4", "3.mp4"}) videos.write(v, "video");
  DriverRun copied = match(covers.path(), videos.path(), false, false);
  // The broken cover fails once for its video; the next videos draw again from a fresh pass.
  std::vector<std::string> lines = copied.log_lines();
  // Five lines: the count line, one line per video, then the completion line; so lines[k] below is
  // the line of video k.
  ASSERT_EQ(lines.size(), 5u);
  int failed = 0;
  for (int k = 1; k <= 3; ++k) {
    const std::string video = p(videos / (std::to_string(k) + ".mp4"));
    const std::string& line = lines[k];
    // A failed video still has its own line, and the counter k/3 on the success lines counts every
    // video, failed or not.
    const bool broke = line.starts_with("error 匹配失败 " + video + "：");
    failed += broke;
    if (!broke) { EXPECT_EQ(line, "info " + std::to_string(k) + "/3 已匹配封面：" + video); }
  }
  EXPECT_GE(failed, 1);  // the broken cover is drawn in the first pass
  // A failed copy does not fail the task.
  EXPECT_TRUE(copied.task_ok());
  // Removes the broken link and the pictures the first run placed, so the second run starts from
  // one real cover and three bare videos.
  fs::remove(covers / "b.jpg");
  for (const auto& e : fs::directory_iterator(videos.path())) {
    if (e.path().extension() == ".jpg") fs::remove(e.path());
  }

  // Moving the single cover: after video 1 takes it the pool is empty and cannot refill, so the
  // run stops with the used-up line and reports one match, still as a success.
  DriverRun moved = match(covers.path(), videos.path(), false, true);
  EXPECT_EQ(moved.log_lines(), (std::vector<std::string>{
                                   "info 封面 1 张，视频 3 个",
                                   "info 1/3 已匹配封面：" + p(videos / "1.mp4"),
                                   "info 封面已用完",
                                   "info 匹配完成，共 1 个",
                               }));
  EXPECT_TRUE(moved.task_ok());
}

TEST(CoverMatch, RefusesMissingFoldersEmptyFoldersAndIncompleteRecords) {
  TempDir covers, videos, empty;
  covers.write("a.jpg");
  videos.write("v.mp4");
  // A path under an empty folder that is never created.
  const fs::path missing = empty / "missing";
  struct Case {
    fs::path covers, videos;
    std::string line;
  };
  // Each case ends in one error line. The third case has both folders empty yet reports the
  // covers, so the cover folder is checked for pictures before the video folder for videos.
  const Case cases[] = {
      {missing, videos.path(), "error 目录不存在：" + p(missing)},
      {covers.path(), missing, "error 目录不存在：" + p(missing)},
      {empty.path(), empty.path(), "error 封面目录读取不到 jpg/png：" + p(empty.path())},
      {covers.path(), empty.path(), "error 视频目录读取不到 mp4：" + p(empty.path())},
  };
  for (const Case& c : cases) {
    DriverRun run = match(c.covers, c.videos, false, true);
    EXPECT_EQ(run.log_lines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(run.task_ok());
  }
  // No refused run moved the cover, though deleteUsed was true.
  EXPECT_TRUE(fs::exists(covers / "a.jpg"));

  // Raw requests: a record lacking deleteUsed, and args as a three-element array where the record
  // has four fields; both are rejected at parsing with an error in the answer.
  DriverRun bad = Driver().run(
      {request(1, "task_cover_match", R"({"taskId":"c","args":{"coverDir":"a","videoDir":"b","recursive":true}})"),
       request(2, "task_cover_match", R"({"taskId":"c","args":["a","b",true]})")});
  EXPECT_EQ(bad.answer(1)["error"], "invalid args `args` for command `task_cover_match`: missing field `deleteUsed`");
  EXPECT_EQ(bad.answer(2)["error"],
            "invalid args `args` for command `task_cover_match`: invalid length 3, expected struct CoverMatchArgs with "
            "4 elements");
  // Parsing failed before any task started, so no task_done event is sent.
  EXPECT_TRUE(bad.events("task_done").empty());
}

TEST(CoverMatch, CoversPlacedInTheCoverFolderAndAVideosOwnPictureAreNeverTaken) {
  // The video folder inside the cover folder, and the two as one folder.
  for (const char* under : {"videos", ""}) {
    SCOPED_TRACE(under);
    TempDir covers;
    covers.write("c1.jpg", "cover one");
    covers.write("c2.png", "cover two");
    const fs::path videos = covers / under;
    for (const char* v : {"v1.mp4", "v2.mp4", "v3.mp4", "v4.mp4", "v5.mp4"})
      covers.write(p(fs::path(under) / v), "video");
    // v1.jpg already belongs to v1; when the folders are one it also sits among the covers, yet
    // the count line below still says two covers.
    covers.write(p(fs::path(under) / "v1.jpg"), "v1's own picture");
    // Five videos and two moved covers: three videos go without a cover and the run still
    // succeeds.
    DriverRun run = match(covers.path(), videos, false, true);
    EXPECT_EQ(run.log_lines(), (std::vector<std::string>{
                                   "info 封面 2 张，视频 5 个",
                                   "info 1/5 已匹配封面：" + p(videos / "v1.mp4"),
                                   "info 2/5 已匹配封面：" + p(videos / "v2.mp4"),
                                   "info 封面已用完",
                                   "info 匹配完成，共 2 个",
                               }));
    EXPECT_TRUE(run.task_ok());
    std::set<std::string> pictures;
    // Only pictures are kept; when the two folders are one the covers were moved out of it, so
    // only v1's own picture and the two placed covers remain.
    for (const std::string& name : files_in(videos)) {
      if (!name.ends_with(".mp4")) pictures.insert(name);
    }
    // If v2 got cover two, v1 got cover one as a jpg and, v1.jpg being taken, the numbered
    // v1（1）.jpg; otherwise v1.png and v2.jpg.
    const bool one_first = read_file(videos / "v2.png") == "cover two";
    const std::set<std::string> want = one_first ? std::set<std::string>{"v1.jpg", "v1（1）.jpg", "v2.png"}
                                                 : std::set<std::string>{"v1.jpg", "v1.png", "v2.jpg"};
    EXPECT_EQ(pictures, want);
    EXPECT_EQ(read_file(videos / "v1.jpg"), "v1's own picture");
  }
}

TEST(CoverMatch, APictureBesideAnyVideoUnderItsStemIsNeverTakenListedOrNot) {
  // One folder for covers and videos, subfolders not read for videos: the pictures of the
  // unlisted sub/clip.mp4 and of film.MKV (not an MP4) are still those videos' covers.
  TempDir dir;
  dir.write("c.jpg", "the cover");
  dir.write("v.mp4", "video");
  dir.write("sub/clip.mp4", "video");
  dir.write("sub/clip.jpg", "clip's own picture");
  dir.write("film.MKV", "video");
  dir.write("film（1）.png", "film's own picture");
  // Of the three pictures only c.jpg is free, and only v.mp4 is read as a video, which gives one
  // cover and one video in the count line.
  DriverRun run = match(dir.path(), dir.path(), false, true);
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{
                                 "info 封面 1 张，视频 1 个",
                                 "info 1/1 已匹配封面：" + p(dir / "v.mp4"),
                                 "info 匹配完成，共 1 个",
                             }));
  // The cover moved to v.jpg, while the pictures beside sub/clip.mp4 and film.MKV kept their
  // contents.
  EXPECT_EQ(read_file(dir / "v.jpg"), "the cover");
  EXPECT_EQ(read_file(dir / "sub/clip.jpg"), "clip's own picture");
  EXPECT_EQ(read_file(dir / "film（1）.png"), "film's own picture");
}
