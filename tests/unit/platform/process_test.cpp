// Child processes: how paths are passed, and the end of a wait at the time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.h"

namespace {

// True once the process is gone or only waits to be reaped.
bool gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

TEST(PathArgument, OnlyARelativePathWithALeadingDashChanges) {
  const std::pair<const char*, const char*> cases[] = {{"-clip.mp4", "./-clip.mp4"}, {"-dir/a.mp4", "./-dir/a.mp4"},
                                                       {"dir/-a.mp4", "dir/-a.mp4"}, {"/tmp/-a.mp4", "/tmp/-a.mp4"},
                                                       {"a.mp4", "a.mp4"},           {"", ""}};
  for (auto [path, expected] : cases) EXPECT_EQ(platform::path_argument(path), expected) << path;
}

TEST(RunProgram, TimeLimitKillsTheChildAndWhatItStarted) {
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(1500);
  // The background sleep keeps the output pipe open after its parent is killed.
  auto run = platform::run_program("sh", {"-c", "sleep 60 & echo $!; exec sleep 60"}, options);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, -1);
  std::string grandchild = run->out.substr(0, run->out.find('\n'));
  ASSERT_FALSE(grandchild.empty());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gone(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone(grandchild));
}

TEST(RunProgram, CollectsOutputAndExitCode) {
  platform::RunOptions options;
  options.capture_stderr = true;
  auto run = platform::run_program("sh", {"-c", "printf out; printf err >&2; exit 3"}, options);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->timed_out);
}
