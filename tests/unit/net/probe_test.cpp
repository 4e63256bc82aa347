// Reading a video's size through ffprobe: output forms, failures, and the time limit.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "net/media_tool.h"

namespace {

// Writes a shell script named ffprobe.exe into the temporary folder and makes it executable, so
// probe_video_size runs it in place of the real tool and reads whatever the body prints.
fs::path fake_probe(const TempDir& t, const std::string& body) {
  fs::path p = t.write("ffprobe.exe", "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

}  // namespace

TEST(ProbeVideoSize, ReadsTheProbeOutput) {
  struct Case {
    const char* script;
    // The expected answer. Only a clean exit with width x height gives one; spaces, a plus sign
    // and leading zeros are accepted. A lone number, a width of 4294967296 (past 32 bits), a
    // negative, N/A or a non-zero exit give nothing.
    std::optional<std::string> size;
  } cases[] = {
      {"echo 1280x720", "1280x720"},
      {"printf ' +12 x 034 \\n'", "12x34"},
      {"echo N/A", std::nullopt},
      {"echo 12", std::nullopt},
      {"echo 4294967296x1", std::nullopt},
      {"echo -1x5", std::nullopt},
      {"echo 640x480; exit 1", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir t;
    // A fresh TempDir for each case keeps one script from replacing the next.
    EXPECT_EQ(probe_video_size(fake_probe(t, c.script), t / "v.mp4", nullptr), c.size) << c.script;
  }
  TempDir t;
  EXPECT_EQ(probe_video_size(t / "missing-probe", t / "v.mp4", nullptr), std::nullopt);
}

TEST(ProbeVideoSize, HangingProbeIsKilledAtTheTimeLimit) {
  TempDir t;
  // $0 is the script's own path, so the marker file proves the probe started before the 300 ms
  // limit ended its sleep.
  fs::path probe = fake_probe(t, "echo started > \"$0.pid\"; exec sleep 600");
  EXPECT_EQ(probe_video_size(probe, t / "v.mp4", nullptr, std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_TRUE(fs::exists(t / "ffprobe.exe.pid"));
}

TEST(ProbeVideoSize, StopFlagEndsTheProbe) {
  TempDir t;
  std::atomic<bool> stop{true};
  // The flag is set before the call, so the probe ends without waiting out the sleep.
  EXPECT_EQ(probe_video_size(fake_probe(t, "exec sleep 600"), t / "v.mp4", &stop), std::nullopt);
}
