// Finding ffmpeg and ffprobe: configured path, registry-named component folder, PATH.
#include <gtest/gtest.h>

#include "support/driver_client.h"

namespace {

void hide_media_tool(Driver& d) {
  fs::create_directories(d.home() / "nobin");
  d.set_env("PATH", (d.home() / "nobin").string());
}

}  // namespace

TEST(DetectFfmpeg, ConfiguredPathThenPathLookup) {
  Driver d;
  TempDir t;
  fs::path configured = t.write("x/ffmpeg.exe");
  auto run = d.run({
      request(1, "detect_ffmpeg", R"({"settingsFfmpeg":)" + json::quote(configured.string()) + "}"),
      request(2, "detect_ffmpeg", R"({"settingsFfmpeg":null})"),
      request(3, "detect_ffmpeg", R"({"settingsFfmpeg":5})"),
      request(4, "ffmpeg_status"),
  });
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":{"found":true,"path":)" + json::quote(configured.string()) + "}}");
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":{"found":true,"path":"ffmpeg（PATH）"}})");
  EXPECT_EQ(run.answer(3)["error"],
            "invalid args `settingsFfmpeg` for command `detect_ffmpeg`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(run.raw_answer(4), R"({"id":4,"ok":true,"value":{"ffmpeg":"ffmpeg","ffprobe":"ffprobe","ok":true}})");
}

TEST(DetectFfmpeg, NothingFoundWithoutPath) {
  Driver d;
  hide_media_tool(d);
  auto run = d.run({request(1, "detect_ffmpeg", R"({"settingsFfmpeg":"  "})"), request(2, "ffmpeg_status")});
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":{"found":false,"path":""}})");
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":{"ffmpeg":"","ffprobe":"","ok":false}})");
}

TEST(FfmpegStatus, ComponentFolderNamedInTheRegistry) {
  Driver d;
  hide_media_tool(d);
  TempDir t;
  t.write("ff/ffmpeg.exe"), t.write("ff/ffprobe.exe");
  std::string value = " \"" + (t / "ff").string() + "\" " + std::string(2, '\0');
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
  auto run = d.run({request(1, "save_settings", R"({"settings":{"ffmpegPath":)" + json::quote(ffmpeg.string()) + "}}"),
                    request(2, "ffmpeg_status")});
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":{"ffmpeg":)" + json::quote(ffmpeg.string()) +
                                   R"(,"ffprobe":"","ok":false}})");
}

TEST(FfmpegStatus, AProbeThatNeverEndsIsKilledAfterTenSeconds) {
  Driver d;
  hide_media_tool(d);
  // The only ffmpeg on PATH hangs, and so does what it starts, holding the output open.
  fs::path hang = d.home().write("nobin/ffmpeg", "#!/bin/sh\n/bin/sleep 120 &\nexec /bin/sleep 120\n");
  fs::permissions(hang, fs::perms::owner_exec, fs::perm_options::add);
  d.limit_time(60);
  auto run = d.call("ffmpeg_status");
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":{"ffmpeg":"","ffprobe":"","ok":false}})");
  EXPECT_EQ(run.exit_code, 0);
}
