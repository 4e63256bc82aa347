// Task bookkeeping: event order, the run guard, worker-count clamp, task-table ownership.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app.h"
#include "support/recording_host.h"
#include "task.h"

namespace {

// Each test gets its own recording host and app, built with a settings path that does not exist.
struct TaskRun : ::testing::Test {
  RecordingHost host;
  App app{host, std::make_unique<AppState>("/nonexistent/settings.json")};
};

}  // namespace

TEST(LogTimestamp, HasFixedShape) {
  std::string ts = log_timestamp();
  // Twelve characters with separators at 2, 5 and 8 leave fields of 2, 2, 2 and 3 characters.
  ASSERT_EQ(ts.size(), 12u) << ts;
  EXPECT_EQ(ts[2], ':');
  EXPECT_EQ(ts[5], ':');
  EXPECT_EQ(ts[8], '.');
}

TEST(ClampThreads, ZeroIsOneAndSixteenIsTheMost) {
  // Zero becomes one and anything above sixteen becomes sixteen; values in between are kept.
  std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {4, 4}, {16, 16}, {17, 16}, {1000, 16}};
  for (auto [in, out] : cases) EXPECT_EQ(clamp_threads(in), out) << in;
}

TEST_F(TaskRun, RunEventsArriveInOrderWithSortedKeys) {
  Settings s;
  // 40 workers in the settings reach the task as 16 through the clamp.
  s.threadCount = 40;
  app.state().set_settings(s);
  uint32_t seen_threads = 0;
  ASSERT_TRUE(start_task(app, "t1", "标题", [&](TaskContext& ctx) {
                seen_threads = ctx.threads();
                ctx.log(level::info, "one");
                ctx.preview("data:image/jpeg;base64,AA==");
                ctx.done(true);
                ctx.done(false);  // a second end is ignored
              }).ok());
  // Waiting for three events and then for idle activity lets the task table be checked once the
  // run has fully ended.
  auto events = host.wait_for(3);
  app.activity().wait_idle();
  ASSERT_EQ(events.size(), 3u);
  // The log line carries the task's title as its source and has sorted keys; without_ts removes
  // the time stamp, which differs on every run.
  EXPECT_EQ(without_ts(events[0]), R"(log {"level":"info","msg":"one","source":"标题"})");
  EXPECT_EQ(events[1], R"(preview {"dataUrl":"data:image/jpeg;base64,AA==","taskId":"t1"})");
  // Only one task_done arrives, and it holds the first end's value, true.
  EXPECT_EQ(events[2], R"(task_done {"ok":true,"taskId":"t1"})");
  EXPECT_EQ(seen_threads, 16u);
  EXPECT_FALSE(app.state().has_task("t1"));
}

TEST_F(TaskRun, GuardTurnsAFailureIntoAnErrorLineAndFalseDone) {
  // The guard catches the exception, logs an error line under the task's title and ends the run
  // with ok false.
  ASSERT_TRUE(start_task(app, "boom", "任务", [](TaskContext&) { throw std::runtime_error("x"); }).ok());
  auto events = host.wait_for(2);
  app.activity().wait_idle();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(without_ts(events[0]), R"(log {"level":"error","msg":"任务内部发生异常，已中止。","source":"任务"})");
  EXPECT_EQ(events[1], R"(task_done {"ok":false,"taskId":"boom"})");
  EXPECT_FALSE(app.state().has_task("boom"));
}

TEST_F(TaskRun, GuardDoesNotRepeatDoneAfterTheRunEnded) {
  ASSERT_TRUE(start_task(app, "late", "任务", [](TaskContext& ctx) {
                ctx.done(true);
                throw std::runtime_error("after done");
              }).ok());
  // The run had already reported done, so the guard adds only its error line and no second
  // task_done.
  app.activity().wait_idle();
  auto events = host.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"(task_done {"ok":true,"taskId":"late"})");
  EXPECT_NE(events[1].find("任务内部发生异常"), std::string::npos);
}

TEST_F(TaskRun, OlderRunEndingKeepsTheNewerRunStoppable) {
  std::mutex m;
  std::condition_variable cv;
  bool release_first = false;
  // The first run waits, at most ten seconds, until released, so a second run with the same id
  // starts while it is still going.
  ASSERT_TRUE(start_task(app, "same", "任务", [&](TaskContext& ctx) {
                std::unique_lock lock(m);
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return release_first; });
                ctx.done(true);
              }).ok());
  StopFlag newer;
  ASSERT_TRUE(start_task(app, "same", "任务", [&](TaskContext& ctx) {
                newer = ctx.stop_flag();
                while (!ctx.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ctx.done(false);
              }).ok());
  {
    std::lock_guard lock(m);
    release_first = true;
  }
  cv.notify_all();
  // The one event is the first run's task_done; the newer run's entry must outlive it.
  host.wait_for(1);  // the first run has ended
  EXPECT_TRUE(app.state().has_task("same"));
  // Stopping sets the newer run's flag, its loop ends and it reports done, which removes the
  // entry.
  app.state().stop_task("same");
  app.activity().wait_idle();
  EXPECT_FALSE(app.state().has_task("same"));
  ASSERT_TRUE(newer);
  EXPECT_TRUE(newer->load());
}
