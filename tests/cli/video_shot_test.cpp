// Frames from videos through the real driver: Debian's ffmpeg on tiny videos the tests make, and
// a recording stand-in for ffmpeg where the exact command line or a failure of ffmpeg matters.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "limited_fs.h"
#include "support/driver_client.h"
#include "support/folders.h"

namespace {

// A 2-second 64x48 video at 10 frames per second, made once and copied where a test needs it.
void put_video(const fs::path& path) {
  // The sample lives in a folder kept for the whole test process; the lambda below runs only on
  // the first call, so every later call just copies the finished file.
  static const TempDir made;
  static const fs::path sample = [] {
    fs::path p = made / "sample.mp4";
    // The lavfi testsrc input makes 2 s at 10 frames per second, 20 frames of 64x48. The single
    // quotes keep spaces in the temporary path from splitting the shell command.
    std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -pix_fmt yuv420p '" + p.string() + "'";
    // A failed encode is recorded as a test failure but the path is still returned, so the copy
    // below then throws for the missing sample.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return p;
  }();
  // Creating parent folders lets callers place videos under nested names such as "sub/...".
  fs::create_directories(path.parent_path());
  // With default options, copy_file throws if the target already exists, so each destination name
  // must be new.
  fs::copy_file(sample, path);
}

std::string shot_args(const std::string& task, const fs::path& videos, const fs::path& save, const std::string& mode,
                      double interval, double at) {
  // All five fields are always sent; a request that leaves one out has to be written by hand, as
  // in Refusals.
  Json args = {{"videoDir", videos.string()},
               {"saveDir", save.string()},
               {"mode", mode},
               {"intervalSec", interval},
               {"atSec", at}};
  return Json{{"taskId", task}, {"args", args}}.dump();
}

// Only the first three bytes are compared; the rest of the file is not decoded.
bool is_jpeg(const fs::path& p) { return read_file(p).starts_with("\xFF\xD8\xFF"); }

// The process has ended (a zombie that nobody reaped yet counts as ended).
bool process_ended(pid_t pid) {
  // Once the process has been reaped, its /proc entry is gone, and that counts as ended too.
  const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!fs::exists(stat)) return true;
  const std::string text = read_file(stat);
  // The command name sits in parentheses and may itself contain ')', so the last ')' is searched;
  // the state letter follows it after one space.
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// A stand-in ffmpeg, configured in the settings: it records its arguments, one a line, in
// "{STUB_DIR}/{input file name}.args"; an input named "*bad*" writes its last argument, then
// fails with two lines on standard error, "*quiet*" ends with 0 and writes nothing, any other
// writes its last argument.
fs::path stub_ffmpeg(Driver& d, const TempDir& dir) {
  // The loop takes the argument after "-i" as the input and the final argument as the output path.
  // The args file is named after the input's base name, so each video needs a distinct name.
  fs::path stub = dir.write("stub/ffmpeg",
                            "#!/bin/sh\n"
                            "for a; do [ \"$prev\" = -i ] && input=$a; prev=$a; last=$a; done\n"
                            "printf '%s\\n' \"$@\" > \"$STUB_DIR/${input##*/}.args\"\n"
                            "case \"$input\" in\n"
                            "  *bad*) printf x > \"$last\"; printf 'Input #0\\r\\nlast words\\r\\n' >&2; exit 3 ;;\n"
                            "  *quiet*) exit 0 ;;\n"
                            "esac\n"
                            "printf x > \"$last\"\n");
  // The script must be executable, or starting it fails as in WithoutARunnableFfmpeg.
  fs::permissions(stub, fs::perms::owner_exec, fs::perm_options::add);
  fs::create_directories(dir / "calls");
  // The script reads STUB_DIR from its environment, so the driver has to pass this variable on to
  // ffmpeg.
  d.set_env("STUB_DIR", (dir / "calls").string());
  // The settings file points the program at the stub instead of an ffmpeg found on PATH.
  d.home().write("config/com.orvendi.quarmel/settings.json", Json{{"ffmpegPath", stub.string()}}.dump());
  return stub;
}

}  // namespace

TEST(VideoShot, FramesAtIntervalsNamedAfterEachVideo) {
  Driver d;
  TempDir src, out;
  put_video(src / "clip.mp4");
  // An upper-case extension in a subfolder still counts as a video, while notes.txt does not: the
  // log reports 2 videos.
  put_video(src / "sub/50%d off.MKV");  // "%" is literal in the names, never a picture number
  src.write("notes.txt");
  // The save folder does not exist yet and is nested, so the run must create every level of it.
  fs::path save = out / "new/deep";
  // Interval 0.5 s on a 2 s video gives 2 frames per second, 4 pictures per video, numbered _1 to
  // _4 after the video's stem.
  auto run = d.call("task_video_shot", shot_args("video-shot", src.path(), save, "interval", 0.5, 0));
  // The command's own answer carries no value; success is reported separately by the task's
  // events.
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":null})");
  EXPECT_TRUE(run.task_ok());
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{
                                 "info 找到 2 个视频，使用 ffmpeg：ffmpeg",
                                 "info 1/2 截取视频封面：" + (src / "clip.mp4").string(),
                                 "info 2/2 截取视频封面：" + (src / "sub/50%d off.MKV").string(),
                                 "info 截取图片完毕，成功 2 个视频",
                             }));
  EXPECT_EQ(entries_in(save),
            (std::set<std::string>{"clip_1.jpg", "clip_2.jpg", "clip_3.jpg", "clip_4.jpg", "50%d off_1.jpg",
                                   "50%d off_2.jpg", "50%d off_3.jpg", "50%d off_4.jpg"}));
  EXPECT_TRUE(is_jpeg(save / "50%d off_4.jpg"));
  for (const Json& e : run.events("log")) EXPECT_EQ(e["source"], "视频截图");
}

TEST(VideoShot, OneFrameAtASecondAndNoneBeyondTheEnd) {
  Driver d;
  TempDir src, save;
  put_video(src / "-lead.mp4");
  put_video(src / "5%d.mp4");
  // Mode "at" at 1.9 s, inside the 2 s video, gives one picture named after the stem alone, with
  // no number.
  auto at = d.call("task_video_shot", shot_args("video-shot", src.path(), save.path(), "at", 3, 1.9));
  EXPECT_TRUE(at.task_ok()) << at.log_text();
  EXPECT_EQ(entries_in(save.path()), (std::set<std::string>{"-lead.jpg", "5%d.jpg"}));
  EXPECT_TRUE(is_jpeg(save / "5%d.jpg"));

  // Past the end ffmpeg ends with 0 but writes nothing: the pictures of the first run do not
  // count as written by this one.
  auto beyond = d.call("task_video_shot", shot_args("video-shot", src.path(), save.path(), "at", 3, 7));
  // The task fails because none of its videos produced a picture.
  EXPECT_FALSE(beyond.task_ok());
  // The reason logged for each video is ffmpeg's own last line of standard error.
  const std::string why = "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)";
  EXPECT_EQ(beyond.log_lines(), (std::vector<std::string>{
                                    "info 找到 2 个视频，使用 ffmpeg：ffmpeg",
                                    "error ffmpeg 未生成图片 " + (src / "-lead.mp4").string() + "：" + why,
                                    "error ffmpeg 未生成图片 " + (src / "5%d.mp4").string() + "：" + why,
                                    "info 截取图片完毕，成功 0 个视频",
                                }));
}

TEST(VideoShot, RelativeFoldersThatBeginWithADash) {
  Driver d;
  TempDir cwd;
  put_video(cwd / "-clips/a.mp4");
  d.run_in(cwd.path());
  // "Interval" is not an exact mode name, so the first request takes the default path: one frame
  // from the start with no seek, which is why it still yields a.jpg although atSec 5 lies past the
  // end. The second, interval 3 s on 2 s, yields a single numbered picture, a_1.jpg.
  auto run = d.run({
      request(1, "task_video_shot", shot_args("first", "-clips", "-out", "Interval", 3, 5)),
      request(2, "task_video_shot", shot_args("series", "-clips", "-out", "interval", 3, 5)),
  });
  // Paths are relative to the driver's working folder, and a leading dash must not be taken as an
  // ffmpeg option.
  EXPECT_TRUE(run.has_line("info 1/1 截取视频封面：-clips/a.mp4")) << run.log_text();
  auto done = run.events("task_done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_TRUE(done[0]["ok"] == true && done[1]["ok"] == true) << run.log_text();
  EXPECT_EQ(entries_in(cwd / "-out"), (std::set<std::string>{"a.jpg", "a_1.jpg"}));
}

TEST(VideoShot, CommandLinePerMode) {
  Driver d;
  TempDir t;
  stub_ffmpeg(d, t);
  struct Case {
    const char* mode;
    double interval, at;
    const char* save;
    std::vector<std::string> before_input, after_input;
  };
  const Case cases[] = {
      {"at", 3, 5.9, "out", {"-ss", "5"}, {"-frames:v", "1", "-update", "1", "{save}/{tmp}/f.jpg"}},
      {"at", 3, 0, "out", {"-ss", "0"}, {"-frames:v", "1", "-update", "1", "{save}/{tmp}/f.jpg"}},
      {"at", 3, -1.5, "out", {"-ss", "-1"}, {"-frames:v", "1", "-update", "1", "{save}/{tmp}/f.jpg"}},
      {"interval", 3, 5, "out", {}, {"-vf", "fps=1/3", "{save}/{tmp}/f_%d.jpg"}},
      {"interval", 0.25, 5, "out", {}, {"-vf", "fps=1/0.25", "{save}/{tmp}/f_%d.jpg"}},
      {"interval", 2.5, 5, "50%", {}, {"-vf", "fps=1/2.5", "{save}%/{tmp}/f_%d.jpg"}},
      {"interval", 0, 5, "out", {}, {"-vf", "fps=1/0.1", "{save}/{tmp}/f_%d.jpg"}},
      {"interval", -2, 5, "out", {}, {"-vf", "fps=1/0.1", "{save}/{tmp}/f_%d.jpg"}},
      {"interval", 1e21, 5, "out", {}, {"-vf", "fps=1/1000000000000000000000", "{save}/{tmp}/f_%d.jpg"}},
      {"", 3, 5, "out", {}, {"-frames:v", "1", "-update", "1", "{save}/{tmp}/f.jpg"}},
  };
  std::vector<std::string> requests;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own source folder and video name v{i}, so each stub call writes a
    // separate args file.
    put_video(t / ("src" + std::to_string(i)) / ("v" + std::to_string(i) + ".mp4"));
    requests.push_back(request(static_cast<int>(i), "task_video_shot",
                               shot_args("t" + std::to_string(i), t / ("src" + std::to_string(i)), t / cases[i].save,
                                         cases[i].mode, cases[i].interval, cases[i].at)));
  }
  auto run = d.run(requests);
  // All tasks must be done before their args files are read.
  ASSERT_EQ(run.events("task_done").size(), std::size(cases)) << run.log_text();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i), video = "v" + n + ".mp4";
    // "-y" always comes first, then options for the input, then "-i" and the video, then output
    // options ending in the output path.
    std::string expected = "-y\n";
    for (const auto& a : cases[i].before_input) expected += a + "\n";
    expected += "-i\n" + (t / ("src" + n) / video).string() + "\n";
    for (std::string a : cases[i].after_input) {
      // "{save}" stands for the absolute save folder, which is only known once the temporary
      // folder exists.
      if (auto at = a.find("{save}"); at != std::string::npos) a.replace(at, 6, (t / cases[i].save).string());
      if (auto at = a.find("{i}"); at != std::string::npos) a.replace(at, 3, n);
      expected += a + "\n";
    }
    // ffmpeg writes into a fresh temporary folder in the save folder, under short names.
    const std::regex temp_folder(R"(/\.quarmel-[0-9a-f]{12}\.tmp/)");
    EXPECT_EQ(std::regex_replace(read_file(t / "calls" / (video + ".args")), temp_folder, "/{tmp}/"), expected)
        << "case " << i;
  }
}

TEST(VideoShot, AFailedVideoCostsOnlyItself) {
  Driver d;
  TempDir t, src;
  fs::path stub = stub_ffmpeg(d, t);
  // Through the stub, b_bad.mp4 exits 3 after writing a file, c_quiet.mp4 exits 0 writing nothing,
  // and a.mp4 and d.mp4 succeed.
  for (const char* name : {"a.mp4", "b_bad.mp4", "c_quiet.mp4", "d.mp4"}) put_video(src / name);
  auto run = d.call("task_video_shot", shot_args("video-shot", src.path(), t / "out", "at", 3, 1));
  // One video's failure does not fail the task while others succeed: 2 of 4 succeed.
  EXPECT_TRUE(run.task_ok());
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{
                                 "info 找到 4 个视频，使用 ffmpeg：" + stub.string(),
                                 "info 1/4 截取视频封面：" + (src / "a.mp4").string(),
                                 "error ffmpeg 失败 " + (src / "b_bad.mp4").string() + "：last words",
                                 "error ffmpeg 未生成图片 " + (src / "c_quiet.mp4").string() + "：",
                                 "info 4/4 截取视频封面：" + (src / "d.mp4").string(),
                                 "info 截取图片完毕，成功 2 个视频",
                             }));
  // What the failed run wrote does not stay, and neither does the temporary folder.
  EXPECT_EQ(entries_in(t / "out"), (std::set<std::string>{"a.jpg", "d.jpg"}));
}

TEST(VideoShot, PicturesNeverReplaceWhatIsThere) {
  struct Case {
    const char* name;
    std::string mode;
    std::vector<std::string> videos;            // relative to the video folder
    std::string save;                           // relative to the video folder
    std::map<std::string, std::string> before;  // pictures already in the save folder
    std::set<std::string> after;                // every entry of the save folder afterwards
  } cases[] = {
      {"the user's picture and a second video with the same stem",
       "at",
       {"a.mp4", "sub/a.mp4"},
       "../out",
       {{"a.jpg", "mine"}},
       {"a.jpg", "a（1）.jpg", "a（2）.jpg"}},
      {"a cover placed beside the video", "", {"a.mp4"}, ".", {{"a.jpg", "cover"}}, {"a.jpg", "a（1）.jpg", "a.mp4"}},
      {"every picture of a series",
       "interval",
       {"a.mp4", "sub/a.mp4"},
       "../out",
       {{"a_2.jpg", "mine"}},
       {"a_1.jpg", "a_2.jpg", "a_3.jpg", "a_4.jpg", "a_2（1）.jpg", "a_1（1）.jpg", "a_2（2）.jpg", "a_3（1）.jpg",
        "a_4（1）.jpg"}},
  };
  for (const auto& c : cases) {
    Driver d;
    TempDir t;
    for (const auto& v : c.videos) put_video(t / "src" / v);
    // lexically_normal resolves "../out" and "." so that the entries and contents checks use a
    // plain path.
    const fs::path save = (t / "src" / c.save).lexically_normal();
    // TempDir::write takes a path relative to its root, hence the conversion.
    for (const auto& [name, content] : c.before) t.write(fs::relative(save / name, t.path()).string(), content);
    auto run = d.call("task_video_shot", shot_args("video-shot", t / "src", save, c.mode, 0.5, 1));
    EXPECT_TRUE(run.task_ok()) << c.name << "\n" << run.log_text();
    EXPECT_EQ(entries_in(save), c.after) << c.name;
    // Pictures that were already there keep their exact contents.
    for (const auto& [name, content] : c.before) EXPECT_EQ(read_file(save / name), content) << c.name;
    for (const auto& name : c.after) {
      // Only pictures this run wrote are checked for the JPEG start; the video and the
      // pre-existing files are skipped.
      if (!c.before.count(name) && name.ends_with(".jpg")) {
        EXPECT_TRUE(is_jpeg(save / name)) << c.name << " " << name;
      }
    }
  }
}

TEST(VideoShot, NamesAtTheByteLimitStillGetTheirPictures) {
  // Downloaders cut names at 255 bytes; the pictures' names are cut between characters instead.
  std::string chars;
  // Each character is 3 bytes in UTF-8: 83 of them make 249 bytes.
  for (int i = 0; i < 83; ++i) chars += "视";
  // The full stem "a"+chars+"b" is 251 bytes, and with "_4.jpg" it would be 257, over 255. 83
  // characters still give 256, so 82 are kept: 1+246+6 = 253. The cut falls between characters,
  // never inside one.
  const std::string cut = "a" + chars.substr(0, 82 * 3);  // 247 bytes: "_4.jpg" still fits
  struct Case {
    std::string video;  // 255 bytes
    std::string mode;
    std::set<std::string> pictures;
  } cases[] = {
      {"a" + chars + "b.mp4", "interval", {cut + "_1.jpg", cut + "_2.jpg", cut + "_3.jpg", cut + "_4.jpg"}},
      {"a" + chars + "bc.ts", "at", {"a" + chars + "b.jpg"}},
  };
  for (const auto& c : cases) {
    // Both names are 1+249+5 = 255 bytes.
    ASSERT_EQ(c.video.size(), 255u);
    Driver d;
    TempDir src, save;
    put_video(src / c.video);
    auto run = d.call("task_video_shot", shot_args("video-shot", src.path(), save.path(), c.mode, 0.5, 1));
    EXPECT_TRUE(run.task_ok()) << c.mode << "\n" << run.log_text();
    EXPECT_EQ(entries_in(save.path()), c.pictures) << c.mode;
    for (const auto& name : c.pictures) EXPECT_TRUE(is_jpeg(save / name)) << name;
  }
}

TEST(VideoShot, AKilledRunEndsFfmpegAndALaterRunRemovesWhatItLeft) {
  TempDir t;
  put_video(t / "src/a.mp4");
  put_video(t / "src2/b.mp4");
  const fs::path save = t / "out";
  // An ffmpeg that writes its picture, notes its own process and its parent's, then waits: for
  // ever ("hang"), or until "release" appears ("hold").
  fs::path stub = t.write("stub/ffmpeg",
                          "#!/bin/sh\n"
                          "for a; do last=$a; done\n"
                          "printf x > \"$last\"\n"
                          "echo \"$$ $PPID\" > \"$STUB_DIR/$STUB_MODE.tmp\"\n"
                          "mv \"$STUB_DIR/$STUB_MODE.tmp\" \"$STUB_DIR/$STUB_MODE.pid\"\n"
                          "if [ \"$STUB_MODE\" = hold ]; then\n"
                          "  while [ ! -e \"$STUB_DIR/release\" ]; do sleep 0.05; done\n"
                          "  exit 0\n"
                          "fi\n"
                          "exec sleep 300\n");
  fs::permissions(stub, fs::perms::owner_exec, fs::perm_options::add);
  // Every driver in this test uses the same stub, with the mode passed in its environment, and
  // gets 60 s before it is ended.
  auto waiting_driver = [&](Driver& d, const std::string& mode) {
    d.set_env("STUB_DIR", t.path().string());
    d.set_env("STUB_MODE", mode);
    d.home().write("config/com.orvendi.quarmel/settings.json", Json{{"ffmpegPath", stub.string()}}.dump());
    d.limit_time(60);
  };
  // Waits up to 30 s for the stub's note: its process and its parent's.
  auto noted = [&](const std::string& mode) {
    const fs::path note = t / (mode + ".pid");
    // 600 tries of 50 ms give 30 s. The stub writes a temporary file and renames it, so a note
    // that exists is always complete.
    for (int i = 0; i < 600 && !fs::exists(note); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::pair<pid_t, pid_t> pids{0, 0};
    // A missing note leaves both pids at 0, which the callers treat as "not started".
    std::istringstream(fs::exists(note) ? read_file(note) : "") >> pids.first >> pids.second;
    return pids;
  };
  auto temporary_folders = [&] {
    std::set<std::string> out;
    for (const auto& name : entries_in(save)) {
      if (name.starts_with(".quarmel-")) out.insert(name);
    }
    return out;
  };

  // The driver is killed while ffmpeg runs: ffmpeg ends with it, its folder stays behind.
  Driver killed;
  waiting_driver(killed, "hang");
  std::thread killer([&] {
    // The stub's parent is the process that started it; SIGKILL gives that process no chance to
    // clean up.
    if (const auto [ffmpeg, driver] = noted("hang"); driver > 0) ::kill(driver, SIGKILL);
  });
  auto killed_run = killed.call("task_video_shot", shot_args("shot", t / "src", save, "at", 3, 1));
  killer.join();
  // A killed driver ends with a non-zero status.
  EXPECT_NE(killed_run.exit_code, 0);
  const pid_t ffmpeg = noted("hang").first;
  ASSERT_GT(ffmpeg, 0);
  bool gone = false;
  // Up to 100 checks 50 ms apart, 5 s in all.
  for (int i = 0; i < 100 && !(gone = process_ended(ffmpeg)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A survivor is killed so that no stray process outlives the test.
  if (!gone) ::kill(ffmpeg, SIGKILL);
  EXPECT_TRUE(gone) << "ffmpeg outlived the program";
  const std::set<std::string> left = temporary_folders();
  // The killed run must leave exactly one temporary folder behind.
  ASSERT_EQ(left.size(), 1u);

  // Another run is grabbing into the same folder and holds its temporary folder meanwhile.
  Driver holding;
  waiting_driver(holding, "hold");
  auto held_run = std::async(std::launch::async, [&] {
    return holding.call("task_video_shot", shot_args("shot", t / "src", save, "at", 3, 1));
  });
  // The note means the held run's ffmpeg has started, so its temporary folder already exists.
  ASSERT_GT(noted("hold").first, 0);
  std::set<std::string> held = temporary_folders();
  // Taking away the killed run's folder leaves only the one the held run made.
  for (const auto& name : left) held.erase(name);
  ASSERT_EQ(held.size(), 1u);
  for (const auto& name : temporary_folders()) {
    // Both folders are dated an hour back, so the later run can tell them apart only by the hold,
    // not by their age.
    fs::last_write_time(save / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  // A later run with Debian's ffmpeg removes what the killed run left, not the held folder.
  Driver later;
  // No settings and no stub environment: this driver uses the ffmpeg found on PATH.
  auto later_run = later.call("task_video_shot", shot_args("shot", t / "src2", save, "at", 3, 1));
  EXPECT_TRUE(later_run.task_ok()) << later_run.log_text();
  // The sweep removed the killed run's folder and kept the held one.
  EXPECT_EQ(temporary_folders(), held);

  // The file ends the held stub's wait, and it exits 0.
  t.write("release");
  auto holding_run = held_run.get();
  EXPECT_TRUE(holding_run.task_ok()) << holding_run.log_text();
  // a.jpg comes from the held run and b.jpg from the later one; the killed run added nothing.
  EXPECT_EQ(entries_in(save), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

// Where the file system gives no locks, each grab goes on without a hold of its temporary
// folder, and the sweep, which cannot tell a folder in use from one left behind, takes nothing.
TEST(VideoShot, GrabsWhereTheFileSystemGivesNoLocks) {
  Driver d;
  // The test is skipped where the driver cannot be run with locks denied.
  if (!through_limited_fs(d, {"--no-locks"})) GTEST_SKIP() << "system calls cannot be filtered here";
  TempDir src, out;
  put_video(src / "a.mp4");
  // A leftover folder with a name of the program's pattern, aged an hour, as a killed run would
  // leave it.
  const fs::path left = out.write(".quarmel-0123456789ab.tmp/f.jpg", "x").parent_path();
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto run = d.call("task_video_shot", shot_args("shot", src.path(), out.path(), "at", 3, 1));
  EXPECT_TRUE(run.task_ok()) << run.log_text();
  // With no locks, the sweep keeps even this aged folder.
  EXPECT_EQ(entries_in(out.path()), (std::set<std::string>{".quarmel-0123456789ab.tmp", "a.jpg"}));
}

TEST(VideoShot, EntriesThatAreNotFilesArePassedOver) {
  Driver d;
  TempDir src, out;
  // Opening a FIFO for reading blocks until a writer comes, so ffmpeg would never end on it.
  ASSERT_EQ(::mkfifo((src / "a.mp4").c_str(), 0600), 0);  // would hold ffmpeg forever
  put_video(src / "b.mp4");
  // If the FIFO were passed to ffmpeg, the time limit would end the run instead of hanging the
  // test.
  d.limit_time(60);
  auto run = d.call("task_video_shot", shot_args("video-shot", src.path(), out.path(), "at", 3, 1));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.task_ok());
  // The FIFO is not counted, so only one video is found.
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{
                                 "info 找到 1 个视频，使用 ffmpeg：ffmpeg",
                                 "info 1/1 截取视频封面：" + (src / "b.mp4").string(),
                                 "info 截取图片完毕，成功 1 个视频",
                             }));
}

TEST(VideoShot, AStopEndsTheRunningFfmpegWithWhatItStarted) {
  Driver d;
  TempDir t, src;
  // An ffmpeg that writes part of its picture, starts a helper and never ends.
  fs::path stub = t.write("stub/ffmpeg",
                          "#!/bin/sh\n"
                          "for a; do last=$a; done\n"
                          "printf x > \"$last\"\n"
                          "/bin/sleep 300 &\n"
                          "echo $! > \"$STUB_DIR/helper.pid\"\n"
                          "exec /bin/sleep 300\n");
  fs::permissions(stub, fs::perms::owner_exec, fs::perm_options::add);
  d.set_env("STUB_DIR", t.path().string());
  d.home().write("config/com.orvendi.quarmel/settings.json", Json{{"ffmpegPath", stub.string()}}.dump());
  put_video(src / "a.mp4"), put_video(src / "b.mp4");
  d.limit_time(60);
  auto run = d.run_in_turn({request(1, "task_video_shot", shot_args("shot", src.path(), t / "out", "at", 3, 1)),
                            request(2, "stop_task", R"({"taskId":"shot"})")},
                           2);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(run.task_ok());
  // Once stopped, no further video is started and no progress line is logged for either.
  EXPECT_EQ(run.log_lines(), (std::vector<std::string>{"info 找到 2 个视频，使用 ffmpeg：" + stub.string(),
                                                       "info 任务已停止", "info 截取图片完毕，成功 0 个视频"}));
  // The partial picture and the temporary folder are both removed.
  EXPECT_EQ(entries_in(t / "out"), std::set<std::string>{});
  const pid_t helper = std::stoi(read_file(t / "helper.pid"));
  bool gone = false;
  // Up to 100 checks 50 ms apart, 5 s in all.
  for (int i = 0; i < 100 && !(gone = process_ended(helper)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "ffmpeg's helper outlived the stop";
}

TEST(VideoShot, Refusals) {
  Driver d;
  TempDir t;
  t.write("pictures/a.jpg");
  fs::path missing = t / "missing";
  auto run = d.run({
      request(1, "task_video_shot", shot_args("t1", missing, t / "out1", "at", 3, 5)),
      request(2, "task_video_shot", shot_args("t2", t / "pictures", t / "out2", "at", 3, 5)),
      request(3, "task_video_shot",
              R"({"taskId":"t3","args":{"videoDir":"a","saveDir":"b","mode":"at","intervalSec":3}})"),
      request(4, "task_video_shot", R"({"taskId":"t4","args":["a","b","at",3,"5"]})"),
  });
  EXPECT_TRUE(run.has_line("error 目录不存在：" + missing.string())) << run.log_text();
  EXPECT_TRUE(run.has_line("error 视频目录读取不到视频文件：" + (t / "pictures").string()));
  // A refused task does not create its save folder.
  EXPECT_FALSE(fs::exists(t / "out2"));
  const std::string bad_args = "invalid args `args` for command `task_video_shot`: ";
  EXPECT_EQ(run.error_of(3), bad_args + "missing field `atSec`");
  EXPECT_EQ(run.error_of(4), bad_args + R"(invalid type: string "5", expected f64)");
  auto done = run.events("task_done");
  // Only the two tasks that started report task_done; both failed.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_TRUE(done[0]["ok"] == false && done[1]["ok"] == false);
}

TEST(VideoShot, WithoutARunnableFfmpeg) {
  TempDir t;
  put_video(t / "src/a.mp4");
  {
    Driver d;  // nothing to find: no setting, no component folder, nothing on PATH
    fs::create_directories(d.home() / "nobin");
    // With PATH on an empty folder, no ffmpeg can be found there.
    d.set_env("PATH", (d.home() / "nobin").string());
    auto run = d.call("task_video_shot", shot_args("video-shot", t / "src", t / "out", "at", 3, 5));
    EXPECT_FALSE(run.task_ok());
    EXPECT_EQ(run.log_lines().back(),
              "error 视频处理组件未就绪，请检查网络后重试（仅视频功能需要它，其它功能不受影响）");
  }
  {
    Driver d;  // a configured ffmpeg that cannot be started
    // The empty file has no execute permission, so starting it fails with EACCES, error 13.
    fs::path not_a_program = t.write("ffmpeg.exe", "");
    d.home().write("config/com.orvendi.quarmel/settings.json", Json{{"ffmpegPath", not_a_program.string()}}.dump());
    auto run = d.call("task_video_shot", shot_args("video-shot", t / "src", t / "out", "at", 3, 5));
    EXPECT_FALSE(run.task_ok());
    EXPECT_TRUE(run.has_line("error ffmpeg 启动失败：Permission denied (os error 13)")) << run.log_text();
    // The run still ends with its summary line, counting 0 successes.
    EXPECT_TRUE(run.has_line("info 截取图片完毕，成功 0 个视频"));
  }
}
