// Finding ffmpeg and ffprobe (configured path, registry-named component folder, PATH), and
// installing the component from an archive that a loopback server hands out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "limited_fs.h"
#include "support/driver_client.h"
#include "support/folders.h"
#include "support/http_server.h"
#include "support/seven_zip.h"

namespace {

// Points PATH at an empty folder under the driver's home, so PATH lookup finds neither program; a
// test may still put a program into that folder.
void hide_media_tool(Driver& d) {
  fs::create_directories(d.home() / "nobin");
  d.set_env("PATH", (d.home() / "nobin").string());
}

// Collects the status texts the driver sends on the installation's event channel, in the order
// they were sent.
std::vector<std::string> install_events(const DriverRun& run) {
  std::vector<std::string> out;
  for (const Json& e : run.events("quarmel://ffmpeg")) out.push_back(e.get<std::string>());
  return out;
}

// Packs the files (relative path, content) into an archive that the server hands out at
// "/ffmpeg.7z", and points the driver's archive variables at it. Returns the archive's size.
size_t serve_archive(Driver& d, LoopbackServer& server, const std::vector<std::pair<std::string, std::string>>& files) {
  // Files are laid out under src and packed into out; the archive's SHA-256 is published beside
  // its URL so the driver can check the download.
  TempDir src, out;
  for (const auto& [path, content] : files) src.write(path, content);
  make_7z(src.path(), out / "ffmpeg.7z");
  std::string bytes = read_file(out / "ffmpeg.7z");
  server.on("/ffmpeg.7z", LoopbackServer::ok(bytes));
  d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", server.url("/ffmpeg.7z"));
  d.set_env("QUARMEL_FFMPEG_ARCHIVE_SHA256", sha256_of(out / "ffmpeg.7z"));
  // The size lets a test serve a cut-off copy of exactly half the archive.
  return bytes.size();
}

}  // namespace

TEST(DetectFfmpeg, ConfiguredPathThenPathLookup) {
  Driver d;
  TempDir t;
  fs::path configured = t.write("x/ffmpeg.exe");
  // Request 1 names an existing file, 2 gives null, 3 gives a number of the wrong type, and 4 asks
  // for the overall status, all in one run.
  auto run = d.run({
      request(1, "detect_ffmpeg", R"({"settingsFfmpeg":)" + json::quote(configured.string()) + "}"),
      request(2, "detect_ffmpeg", R"({"settingsFfmpeg":null})"),
      request(3, "detect_ffmpeg", R"({"settingsFfmpeg":5})"),
      request(4, "ffmpeg_status"),
  });
  EXPECT_EQ(run.raw_answer(1),
            R"({"id":1,"ok":true,"value":{"found":true,"path":)" + json::quote(configured.string()) + "}}");
  // With no configured path the driver falls back to PATH and reports a label rather than a full
  // path.
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":{"found":true,"path":"ffmpeg（PATH）"}})");
  EXPECT_EQ(run.answer(3)["error"],
            "invalid args `settingsFfmpeg` for command `detect_ffmpeg`: invalid type: integer `5`, expected a string");
  // Found on PATH, both programs are reported by bare name.
  EXPECT_EQ(run.raw_answer(4), R"({"id":4,"ok":true,"value":{"ffmpeg":"ffmpeg","ffprobe":"ffprobe","ok":true}})");
}

TEST(DetectFfmpeg, NothingFoundWithoutPath) {
  Driver d;
  hide_media_tool(d);
  // A path of only spaces counts as not configured, and with PATH emptied nothing is found and the
  // status is not ok.
  auto run = d.run({request(1, "detect_ffmpeg", R"({"settingsFfmpeg":"  "})"), request(2, "ffmpeg_status")});
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":{"found":false,"path":""}})");
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":{"ffmpeg":"","ffprobe":"","ok":false}})");
}

TEST(FfmpegStatus, ComponentFolderNamedInTheRegistry) {
  Driver d;
  hide_media_tool(d);
  TempDir t;
  t.write("ff/ffmpeg.exe"), t.write("ff/ffprobe.exe");
  // The stored value wraps the folder in spaces, quotes and two trailing NUL bytes; the driver
  // must strip all of them to reach the folder.
  std::string value = " \"" + (t / "ff").string() + "\" " + std::string(2, '\0');
  // The registry value is kept as a file under the config folder's registry tree.
  d.home().write("config/com.orvendi.quarmel/registry/SOFTWARE/rorodizaz/ffmpeg.sz", value);
  auto run = d.call("ffmpeg_status");
  Json expected = Json::object();
  expected["ffmpeg"] = (t / "ff/ffmpeg.exe").string();
  expected["ffprobe"] = (t / "ff/ffprobe.exe").string();
  expected["ok"] = true;
  EXPECT_EQ(run.answer(1)["value"], expected);
}

TEST(FfmpegStatus, ConfiguredFfmpegWithoutFfprobe) {
  Driver d;
  hide_media_tool(d);
  TempDir t;
  fs::path ffmpeg = t.write("x/ffmpeg.exe");
  // Settings saved earlier in the same run are read by the later status request; ffmpeg alone is
  // not enough for ok.
  auto run = d.run({request(1, "save_settings", R"({"settings":{"ffmpegPath":)" + json::quote(ffmpeg.string()) + "}}"),
                    request(2, "ffmpeg_status")});
  EXPECT_EQ(run.raw_answer(2),
            R"({"id":2,"ok":true,"value":{"ffmpeg":)" + json::quote(ffmpeg.string()) + R"(,"ffprobe":"","ok":false}})");
}

TEST(FfmpegStatus, FfprobeBesideAConfiguredFfmpegUnderEitherName) {
  struct Case {
    const char* ffmpeg;
    std::vector<const char*> beside;
    const char* ffprobe;
  } cases[] = {
      {"ffmpeg", {"ffprobe"}, "ffprobe"},
      {"ffmpeg", {"ffprobe.exe"}, "ffprobe.exe"},
      {"ffmpeg", {"ffprobe", "ffprobe.exe"}, "ffprobe"},
      {"ffmpeg.exe", {"ffprobe.exe"}, "ffprobe.exe"},
      {"ffmpeg.exe", {"ffprobe"}, "ffprobe"},
      {"ffmpeg.exe", {"ffprobe", "ffprobe.exe"}, "ffprobe.exe"},
  };
  // When both ffprobe names exist, the one whose extension matches ffmpeg's wins; with only one
  // present, that one is used whatever ffmpeg's name.
  for (const auto& c : cases) {
    Driver d;
    hide_media_tool(d);
    TempDir t;
    fs::path ffmpeg = t.write(std::string("x/") + c.ffmpeg);
    for (const char* name : c.beside) t.write(std::string("x/") + name);
    // The setting is written straight into settings.json rather than through save_settings.
    d.home().write("config/com.orvendi.quarmel/settings.json", Json{{"ffmpegPath", ffmpeg.string()}}.dump());
    auto run = d.call("ffmpeg_status");
    Json expected = Json::object();
    expected["ffmpeg"] = ffmpeg.string();
    expected["ffprobe"] = (t / "x" / c.ffprobe).string();
    expected["ok"] = true;
    EXPECT_EQ(run.answer(1)["value"], expected) << c.ffmpeg << " beside " << c.beside.size();
  }
}

TEST(FfmpegStatus, AProbeThatNeverEndsIsKilledAfterTenSeconds) {
  Driver d;
  hide_media_tool(d);
  // The only ffmpeg on PATH hangs, and so does what it starts, holding the output open.
  fs::path hang = d.home().write("nobin/ffmpeg", "#!/bin/sh\n/bin/sleep 120 &\nexec /bin/sleep 120\n");
  fs::permissions(hang, fs::perms::owner_exec, fs::perm_options::add);
  // The 60-second run limit lies well above the ten-second kill, so a pass shows the probe was
  // given up on rather than the whole run timing out.
  d.limit_time(60);
  auto run = d.call("ffmpeg_status");
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":{"ffmpeg":"","ffprobe":"","ok":false}})");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(InstallFfmpeg, UnpacksTheComponentFolderIntoBinOnceAndFindsItThere) {
  Driver d;
  fs::path app = d.own_program_folder();
  LoopbackServer server;
  serve_archive(d, server, {{"ffmpeg-7/ffmpeg.exe", "m"}, {"ffmpeg-7/ffprobe.exe", "p"}, {"README", "r"}});
  // Two installations at once: the second waits for the first and finds what it installed.
  auto run = d.run({request(1, "install_ffmpeg"), request(2, "install_ffmpeg")});
  fs::path dir = app / "bin/ffmpeg-7";
  for (int id : {1, 2}) {
    Json value = run.answer(id)["value"];
    EXPECT_EQ(value.dump(), Json({{"dir", dir.string()},
                                  {"ffmpeg", (dir / "ffmpeg.exe").string()},
                                  {"ffprobe", (dir / "ffprobe.exe").string()},
                                  {"ok", true}})
                                .dump());
  }
  // One download and one unpack, then "ready" twice, once for each request.
  EXPECT_EQ(install_events(run), (std::vector<std::string>{"正在准备组件…", "正在下载组件，请稍候…", "正在解压组件…",
                                                           "组件已就绪", "组件已就绪"}));
  // The second installation took the first one's result, so the archive was fetched only once.
  EXPECT_EQ(server.hits("/ffmpeg.7z"), 1);
  // Only the component folder is copied into bin; the README beside it in the archive is left out.
  EXPECT_EQ(paths_below(app / "bin"),
            (std::vector<std::string>{"ffmpeg-7", "ffmpeg-7/ffmpeg.exe", "ffmpeg-7/ffprobe.exe"}));
  // The installed folder is recorded as the registry value that ComponentFolderNamedInTheRegistry
  // reads.
  EXPECT_EQ(read_file(d.config_dir() / "registry/SOFTWARE/rorodizaz/ffmpeg.sz"), dir.string());
  // The download's work folder is removed once the installation ends.
  EXPECT_EQ(paths_below(d.home() / "data/quarmel/temp"), std::vector<std::string>{});

  // Without the registry value the component one folder down in "bin" is still found.
  fs::remove(d.config_dir() / "registry/SOFTWARE/rorodizaz/ffmpeg.sz");
  hide_media_tool(d);
  // install_ffmpeg finds the existing component without downloading, so only the ready event is
  // sent and the hit count stays at 1.
  auto again = d.run({request(1, "install_ffmpeg"), request(2, "ffmpeg_status")});
  EXPECT_EQ(again.answer(1)["value"]["dir"], dir.string());
  EXPECT_EQ(install_events(again), std::vector<std::string>{"组件已就绪"});
  EXPECT_EQ(again.answer(2)["value"]["ffmpeg"], (dir / "ffmpeg.exe").string());
  EXPECT_EQ(server.hits("/ffmpeg.7z"), 1);
}

TEST(InstallFfmpeg, ProgramsAtTheArchiveTopGoIntoBinWithProgressAndARefusedRegistry) {
  Driver d;
  fs::path app = d.own_program_folder();
  LoopbackServer server;
  std::string noise;
  // Fills 1.5 MiB with bytes from a fixed integer recurrence, so the packed archive stays large
  // enough that the download reports progress before it ends.
  for (uint32_t x = 1; noise.size() < 1536 * 1024;) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  // The programs under this system's own names.
  size_t size = serve_archive(d, server, {{"ffmpeg", "m"}, {"ffprobe", "p"}, {"doc/noise.bin", noise}});
  // A file where the registry folder should be makes writing the value fail with error 20; the
  // event reports it but the installation still succeeds.
  d.home().write("config/com.orvendi.quarmel/registry", "a file where the registry's folder belongs");
  server.on("/latest", LoopbackServer::redirect("/ffmpeg.7z"));  // followed on this machine
  // The padded URL must be trimmed, and the digest set by serve_archive still matches the archive
  // the redirect leads to.
  d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", " " + server.url("/latest") + " ");
  auto run = d.call("install_ffmpeg");
  EXPECT_EQ(run.answer(1)["value"]["dir"], (app / "bin").string());
  char progress[64];
  // The progress text shows 1.0 MB received out of the archive size in MB to one decimal; a
  // 1,600,000-byte archive, for example, gives 1600000 / 1048576 = 1.53, printed as 1.5.
  std::snprintf(progress, sizeof progress, "正在下载组件：1.0 / %.1f MB", static_cast<double>(size) / 1048576);
  EXPECT_EQ(install_events(run),
            (std::vector<std::string>{"正在准备组件…", "正在下载组件，请稍候…", progress, "正在解压组件…",
                                      "注册表写入失败（不影响使用）：打开注册表键失败（错误码 20）", "组件已就绪"}));
  EXPECT_EQ(run.answer(1)["value"]["ffprobe"], (app / "bin/ffprobe").string());
  // With the programs at the archive's top, all of the archive goes straight into bin, its doc
  // folder included.
  EXPECT_EQ(paths_below(app / "bin"), (std::vector<std::string>{"doc", "doc/noise.bin", "ffmpeg", "ffprobe"}));
}

TEST(InstallFfmpeg, FailuresLeaveNothingThatCountsAsInstalled) {
  // The archive content most cases serve: both programs one folder down, under ff.
  const std::vector<std::pair<std::string, std::string>> good = {{"ff/ffmpeg.exe", "m"}, {"ff/ffprobe.exe", "p"}};
  struct Case {
    const char* name;
    std::function<void(Driver&, LoopbackServer&)> setup;
    std::string answer;
    std::string last_event;
  } cases[] = {
      {"no archive source", [](Driver&, LoopbackServer&) {}, "组件安装失败", "正在准备组件…"},
      {"an address without its digest",
       [](Driver& d, LoopbackServer& s) { d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", s.url("/ffmpeg.7z")); },
       "组件安装失败", "正在准备组件…"},
      {"a missing archive",
       [&](Driver& d, LoopbackServer& s) {
         serve_archive(d, s, good);
         // The archive is served, but the URL points at a path the server does not know, so the
         // download cannot complete.
         d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", s.url("/nothing.7z"));
       },
       "组件安装失败：下载未完成", "正在下载组件，请稍候…"},
      {"a work folder base that is a link",
       [&](Driver& d, LoopbackServer& s) {
         serve_archive(d, s, good);
         fs::create_directories(d.home() / "data/quarmel"), fs::create_directories(d.home() / "elsewhere");
         // The work-folder base is a link to a real folder; the driver refuses it with ENOTDIR
         // instead of working through the link.
         fs::create_directory_symlink(d.home() / "elsewhere", d.home() / "data/quarmel/temp");
       },
       "组件安装失败：临时目录创建失败（Not a directory (os error 20)）", "正在准备组件…"},
      {"a transfer broken off halfway",
       [&](Driver& d, LoopbackServer& s) {
         size_t size = serve_archive(d, s, good);
         // The reply announces the full size but sends only half of it, so the transfer ends
         // short.
         s.on("/ffmpeg.7z", LoopbackServer::with_length(std::string(size / 2, '7'), size));
       },
       "组件安装失败：下载未完成", "正在下载组件，请稍候…"},
      {"plain http away from this machine",
       [&](Driver& d, LoopbackServer& s) {
         serve_archive(d, s, good);
         // A plain http address off this machine ends as an incomplete download even though a
         // matching digest is set.
         d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", "http://example.invalid/ffmpeg.7z");
       },
       "组件安装失败：下载未完成", "正在下载组件，请稍候…"},
      {"another digest",
       [&](Driver& d, LoopbackServer& s) {
         serve_archive(d, s, good);
         // Sixty-four 'a' characters form a well-formed digest that does not match the archive, so
         // the check fails after the download.
         d.set_env("QUARMEL_FFMPEG_ARCHIVE_SHA256", std::string(64, 'a'));
       },
       "组件安装失败：组件校验失败", "正在下载组件，请稍候…"},
      {"a corrupt archive",
       [](Driver& d, LoopbackServer& s) {
         TempDir t;
         // Bytes that are not a valid archive, served under their own correct digest so that only
         // unpacking can fail.
         fs::path bad = t.write("ffmpeg.7z", "7z\xBC\xAF\x27\x1C not really");
         s.on("/ffmpeg.7z", LoopbackServer::ok(read_file(bad)));
         d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", s.url("/ffmpeg.7z"));
         d.set_env("QUARMEL_FFMPEG_ARCHIVE_SHA256", sha256_of(bad));
       },
       "组件安装失败：解压失败（退出码 2）", "正在解压组件…"},
      {"a link leaving the folder",
       [&](Driver& d, LoopbackServer& s) {
         TempDir src, out;
         src.write("ff/ffmpeg.exe", "m"), src.write("ff/ffprobe.exe", "p");
         // The link points four levels up, out of the unpack folder; unpacking must fail and
         // nothing may appear at outside under home.
         fs::create_symlink("../../../../outside", src / "ff/zz-link");
         make_7z(src.path(), out / "ffmpeg.7z");
         s.on("/ffmpeg.7z", LoopbackServer::ok(read_file(out / "ffmpeg.7z")));
         d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", s.url("/ffmpeg.7z"));
         d.set_env("QUARMEL_FFMPEG_ARCHIVE_SHA256", sha256_of(out / "ffmpeg.7z"));
       },
       "组件安装失败：解压失败（退出码 2）", "正在解压组件…"},
      {"programs two folders down",
       [](Driver& d, LoopbackServer& s) {
         // Programs are searched for only one folder deep after unpacking, so a/b is too far.
         serve_archive(d, s, {{"a/b/ffmpeg.exe", "m"}, {"a/b/ffprobe.exe", "p"}});
       },
       "组件安装失败：解压后未找到 ffmpeg", "正在解压组件…"},
      {"a file where bin belongs",
       [&](Driver& d, LoopbackServer& s) {
         serve_archive(d, s, good);
         // bin exists as a file, so creating the component folder under it fails with ENOTDIR.
         d.home().write("app/bin", "not a folder");
       },
       "组件安装失败：目录创建失败（Not a directory (os error 20)）", "正在解压组件…"},
  };
  // After each failure the work folders are gone, bin is empty if it exists at all, and nothing
  // was written outside through a link.
  for (const auto& c : cases) {
    Driver d;
    fs::path app = d.own_program_folder();
    LoopbackServer server;
    c.setup(d, server);
    auto run = d.call("install_ffmpeg");
    EXPECT_EQ(run.answer(1)["error"], c.answer) << c.name;
    auto events = install_events(run);
    // The last event shows how far the installation got before it failed.
    EXPECT_EQ(events.empty() ? "" : events.back(), c.last_event) << c.name;
    EXPECT_EQ(paths_below(d.home() / "data/quarmel/temp"), std::vector<std::string>{}) << c.name;
    if (fs::is_directory(app / "bin")) { EXPECT_EQ(paths_below(app / "bin"), std::vector<std::string>{}) << c.name; }
    EXPECT_FALSE(fs::exists(d.home() / "outside")) << c.name;
  }
}

TEST(InstallFfmpeg, RemovesWhatCutOffInstallationsLeftAndNothingElse) {
  Driver d;
  fs::path app = d.own_program_folder();
  LoopbackServer server;
  serve_archive(d, server, {{"ff/ffmpeg.exe", "m"}, {"ff/ffprobe.exe", "p"}});
  const fs::path temp = d.home() / "data/quarmel/temp";
  // Leftovers of cut-off installations: a work folder named like the driver's download folders and
  // an unpack folder under bin; both must be removed.
  d.home().write("data/quarmel/temp/ffmpeg_ab12cd34/ffmpeg.7z", std::string(1 << 20, '7'));
  d.home().write("data/quarmel/temp/ffmpeg_ab12cd34/7zr.exe", "x");
  d.home().write("app/bin/.unpack_zz99yy88/files/ff/ffmpeg.exe", "m");
  // A file of the user's in the temp base, which must be kept.
  d.home().write("data/quarmel/temp/notes.txt", "the user's");
  // A link with a work folder's name, to a folder of the user's.
  d.home().write("elsewhere/keep.txt", "keep");
  fs::create_directory_symlink(d.home() / "elsewhere", temp / "ffmpeg_link0001");
  // A work folder that another running installation holds.
  d.home().write("data/quarmel/temp/ffmpeg_held0001/ffmpeg.7z", "partial");
  // An exclusive flock on the folder makes it look in use, so the clean-up must skip it; the lock
  // is released only after the call returns.
  int held = ::open((temp / "ffmpeg_held0001").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto run = d.call("install_ffmpeg");
  ::close(held);
  EXPECT_EQ(run.answer(1)["value"]["dir"], (app / "bin/ff").string());
  // Only the held folder, the link and the user's file remain; the cut-off work folder is gone.
  EXPECT_EQ(paths_below(temp),
            (std::vector<std::string>{"ffmpeg_held0001", "ffmpeg_held0001/ffmpeg.7z", "ffmpeg_link0001", "notes.txt"}));
  // The link was not followed: the file in its target is untouched.
  EXPECT_EQ(read_file(d.home() / "elsewhere/keep.txt"), "keep");
  EXPECT_EQ(paths_below(app / "bin"), (std::vector<std::string>{"ff", "ff/ffmpeg.exe", "ff/ffprobe.exe"}));
}

// Where the file system gives no locks, the installation holds its folders without one and
// goes on; the clean-up, which cannot tell a folder in use from one left behind, takes nothing.
TEST(InstallFfmpeg, InstallsWhereTheFileSystemGivesNoLocks) {
  Driver d;
  if (!through_limited_fs(d, {"--no-locks"})) GTEST_SKIP() << "system calls cannot be filtered here";
  fs::path app = d.own_program_folder();
  LoopbackServer server;
  serve_archive(d, server, {{"ff/ffmpeg.exe", "m"}, {"ff/ffprobe.exe", "p"}});
  // A leftover work folder that must survive the clean-up here.
  d.home().write("data/quarmel/temp/ffmpeg_ab12cd34/ffmpeg.7z", "partial");
  auto run = d.call("install_ffmpeg");
  // Asserting the shape first shows a failed reply in full instead of failing at the dir lookup.
  ASSERT_TRUE(run.answer(1)["value"].is_object()) << run.raw_answer(1);
  EXPECT_EQ(run.answer(1)["value"]["dir"], (app / "bin/ff").string());
  EXPECT_EQ(paths_below(app / "bin"), (std::vector<std::string>{"ff", "ff/ffmpeg.exe", "ff/ffprobe.exe"}));
  EXPECT_EQ(paths_below(d.home() / "data/quarmel/temp"),
            (std::vector<std::string>{"ffmpeg_ab12cd34", "ffmpeg_ab12cd34/ffmpeg.7z"}));
}

TEST(InstallFfmpeg, AStopEndsTheDownloadOfATaskThatNeedsIt) {
  struct Case {
    const char* cmd;
    std::function<Json(const TempDir&)> args;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {"task_video_shot",
       [](const TempDir& t) {
         return Json{{"videoDir", (t / "videos").string()},
                     {"saveDir", (t / "out").string()},
                     {"mode", "at"},
                     {"intervalSec", 3},
                     {"atSec", 1}};
       },
       "info 截取图片完毕，成功 0 个视频"},
      {"task_classify_media",
       [](const TempDir& t) {
         return Json{{"srcDir", (t / "videos").string()},
                     {"saveDir", (t / "out").string()},
                     {"mode", "resolution"},
                     {"saveInPlace", false},
                     {"recursive", false}};
       },
       "info 分类完成，共处理 0 个"},
  };
  for (const auto& c : cases) {
    Driver d;
    d.own_program_folder();
    hide_media_tool(d);
    LoopbackServer server;
    // The server keeps sending 64 KiB blocks, so the download ends only through the stop.
    server.on("/ffmpeg.7z", LoopbackServer::endless(std::string(64 * 1024, '7')));  // never ends
    d.set_env("QUARMEL_FFMPEG_ARCHIVE_URL", server.url("/ffmpeg.7z"));
    // The digest is never checked, since the download never finishes.
    d.set_env("QUARMEL_FFMPEG_ARCHIVE_SHA256", std::string(64, 'a'));
    TempDir t;
    // One video file makes the task need ffmpeg, which PATH no longer provides, so the task starts
    // the installation.
    t.write("videos/a.mp4");
    d.limit_time(60);
    // The task request comes first and stop_task after it.
    auto run = d.run_in_turn({request(1, c.cmd, Json{{"taskId", "t"}, {"args", c.args(t)}}.dump()),
                              request(2, "stop_task", R"({"taskId":"t"})")},
                             2);
    EXPECT_EQ(run.exit_code, 0) << c.cmd;
    // A stopped task does not report success.
    EXPECT_FALSE(run.task_ok()) << c.cmd;
    EXPECT_TRUE(run.has_line("info 正在下载组件，请稍候…")) << c.cmd << run.log_text();
    // The user's stop reads as a stop, not as a failed installation or an unreadable video.
    const auto lines = run.log_lines();
    ASSERT_GE(lines.size(), 2u) << c.cmd;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"info 任务已停止", c.summary}))
        << c.cmd;
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("error ")) << c.cmd << ": " << line;
    // The stop leaves the source video in place and the download's work folder removed.
    EXPECT_TRUE(fs::exists(t / "videos/a.mp4")) << c.cmd;
    EXPECT_EQ(paths_below(d.home() / "data/quarmel/temp"), std::vector<std::string>{}) << c.cmd;
  }
}
