// The run kit: stop checks between items, the tally and the one end of a run.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "tasks/kit/task_kit.h"

namespace {

// Each test gets a recording host and an App whose settings path points to a file that does not
// exist. The host keeps its events across runs, so tests that loop over cases call host.clear()
// before each one.
struct Kit : ::testing::Test {
  RecordingHost host;
  App app{host, std::make_unique<AppState>("/nonexistent/settings.json")};

  // Runs `body` as a task and returns its events without time stamps once it has ended.
  std::vector<std::string> run(std::function<void(TaskContext&)> body) {
    // The task id "kit" and the source "测试" set here reappear in every expected line below.
    // wait_idle is called before the events are copied so that the run, and whatever ended it, has
    // been recorded.
    EXPECT_TRUE(start_task(app, "kit", "测试", std::move(body)).ok());
    app.activity().wait_idle();
    std::vector<std::string> out;
    for (auto& e : host.events()) out.push_back(without_ts(e));
    return out;
  }
};

// The message is pasted into the JSON text unescaped, so these helpers only match messages that
// contain no quote or backslash.
std::string info(std::string_view msg) {
  return R"(log {"level":"info","msg":")" + std::string(msg) + R"(","source":"测试"})";
}
std::string err(std::string_view msg) {
  return R"(log {"level":"error","msg":")" + std::string(msg) + R"(","source":"测试"})";
}
// The expected end lines; "ok" is true only when the run made something, as the tally test below
// shows.
const std::string kDoneOk = R"(task_done {"ok":true,"taskId":"kit"})";
const std::string kDoneFailed = R"(task_done {"ok":false,"taskId":"kit"})";

}  // namespace

TEST_F(Kit, StopSetDuringAnItemEndsTheLoopBeforeTheNextOne) {
  std::vector<int> visited;
  auto events = run([&](TaskContext& ctx) {
    RunKit kit(ctx);
    const std::vector<int> items = {1, 2, 3, 4};
    const bool whole = kit.for_each(items, [&](int item, const ItemStep& step) {
      visited.push_back(item);
      ctx.log(level::info, step.mark());
      // The flag is set while item 2 is still running, so item 2 completes, and the check before
      // item 3 ends the loop and reports a partial pass.
      if (item == 2) ctx.stop_flag()->store(true);  // as "stop_task" would, mid-item
      return Outcome::Made;
    });
    EXPECT_FALSE(whole);
    kit.finish("完成 " + std::to_string(kit.made()));
  });
  EXPECT_EQ(visited, (std::vector<int>{1, 2})) << "the item that began is finished, no later one starts";
  // Each mark is "[index/total]" with a 1-based index. "任务已停止" is logged by the kit when it sees
  // the flag. task_done is ok because two items were made.
  EXPECT_EQ(events,
            (std::vector<std::string>{info("[1/4]"), info("[2/4]"), info("任务已停止"), info("完成 2"), kDoneOk}));
}

TEST_F(Kit, OutcomesAreTalliedAndOkMeansSomethingWasMade) {
  struct Case {
    std::vector<Outcome> outcomes;
    size_t made, failed;
    bool whole;
    std::string done;
  };
  // Worked cases: Made, Failed, Skipped, Made gives made 2 and failed 1, since Skipped counts as
  // neither. A run with nothing made ends with ok false, even when nothing failed. EndRun stops
  // the loop after one Made, so whole is false. An empty list is whole but makes nothing.
  const Case cases[] = {
      {{Outcome::Made, Outcome::Failed, Outcome::Skipped, Outcome::Made}, 2, 1, true, kDoneOk},
      {{Outcome::Failed, Outcome::Skipped}, 0, 1, true, kDoneFailed},
      {{Outcome::Made, Outcome::EndRun, Outcome::Made}, 1, 0, false, kDoneOk},  // EndRun leaves the loop
      {{}, 0, 0, true, kDoneFailed},
  };
  for (const Case& c : cases) {
    host.clear();
    // The values start at 99 so that a kit that never set them would fail the check.
    size_t made = 99, failed = 99;
    bool whole = false;
    auto events = run([&](TaskContext& ctx) {
      RunKit kit(ctx);
      whole = kit.for_each(c.outcomes, [](Outcome o, const ItemStep&) { return o; });
      made = kit.made(), failed = kit.failed();
      // An empty summary adds no log line, so task_done is the only event.
      kit.finish("");
    });
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(events, std::vector<std::string>{c.done}) << "an empty summary logs no line";
  }
}

TEST_F(Kit, TaskDoneIsSentOnceWhateverEndsTheRun) {
  // A run that ends and then fails: the guard's line follows, but no second task_done.
  auto after_end = run([](TaskContext& ctx) {
    RunKit kit(ctx);
    kit.add_made(1);
    // The first finish logs its line and sends task_done. The second finish, the refuse and the
    // later throw add only the guard's crash line, with no second end.
    kit.finish("完成");
    kit.finish("再次");
    kit.refuse("拒绝");
    throw std::runtime_error("late");
  });
  EXPECT_EQ(after_end, (std::vector<std::string>{info("完成"), kDoneOk, err(kTaskCrashText)}));

  // A run whose item throws: the guard ends it with false, once.
  host.clear();
  auto mid_loop = run([](TaskContext& ctx) {
    RunKit kit(ctx);
    const int items[] = {1, 2};
    // The throw leaves for_each, so finish is never reached. The guard logs kTaskCrashText and
    // then ends the run as failed.
    kit.for_each(items, [](int, const ItemStep&) -> Outcome { throw std::runtime_error("item"); });
    kit.finish("不会到这里");
  });
  EXPECT_EQ(mid_loop, (std::vector<std::string>{err(kTaskCrashText), kDoneFailed}));
}

TEST_F(Kit, ListingRefusesWithTheScanTextOrTheRunsOwnEmptyText) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  dir.write("pics/a.png");
  dir.write("pics/b.txt");
  const std::string missing = (dir / "missing").string(), empty = (dir / "empty").string();
  struct Case {
    std::string folder;
    std::optional<std::string> empty_text;
    std::optional<size_t> listed;
    std::vector<std::string> events;
  };
  // Worked cases: a missing folder is refused with "目录不存在：" plus the path. An empty folder is
  // refused with the run's own text. With no text given, an empty list is returned. The "png"
  // filter lists only a.png out of the two files in pics.
  const Case cases[] = {
      {missing, "没有图片", std::nullopt, {err("目录不存在：" + missing), kDoneFailed}},
      {empty, "没有图片", std::nullopt, {err("没有图片"), kDoneFailed}},
      {empty, std::nullopt, 0u, {}},  // an empty list the run accepts
      {(dir / "pics").string(), "没有图片", 1u, {}},
  };
  for (const Case& c : cases) {
    host.clear();
    std::optional<size_t> listed;
    auto events = run([&](TaskContext& ctx) {
      RunKit kit(ctx);
      auto files = kit.list(c.folder, {"png"}, true, c.empty_text);
      if (files) listed = files->size();
      if (files) ctx.done(true);
    });
    EXPECT_EQ(listed, c.listed) << c.folder;
    if (c.listed) continue;
    EXPECT_EQ(events, c.events) << c.folder;
  }
}
