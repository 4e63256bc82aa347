// The batch workers' buffers and the memory budget they share: growing keeps the buffers when
// the budget has room, and a worker never waits while holding any of it; the budget's size, read
// from the environment or the memory available, and shared by every run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app.h"
#include "image/image.h"
#include "platform/memory.h"
#include "support/child_peak.h"
#include "support/photo_like.h"
#include "support/recording_host.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tasks/batch/batch.h"

namespace {

// True when exactly `free` bytes of the budget are free.
bool budget_has_free(const MemoryBudget& budget, uint64_t free) { return budget.limit() - budget.used() == free; }

TEST(BatchWorker, GrowingKeepsTheBuffersWhileTheBudgetHasRoom) {
  release_kept_buffers();  // what this thread kept from earlier tests would count with the worker's
  MemoryBudget budget(1000);
  BatchWorker w(budget);
  w.hold_budget(100);
  w.decoded.data.resize(80);
  const uint8_t* buffer = w.decoded.data.data();
  w.settle();
  w.hold_budget(300);  // a larger picture than any before: the buffer stays
  EXPECT_EQ(w.decoded.data.data(), buffer);
  EXPECT_TRUE(budget_has_free(budget, 700));
  // Buffers that grew past the reservation are kept when the budget covers them.
  w.decoded.data.resize(500);
  buffer = w.decoded.data.data();
  w.settle();
  EXPECT_EQ(w.decoded.data.data(), buffer);
  EXPECT_TRUE(budget_has_free(budget, 1000 - w.decoded.data.capacity()));
}

TEST(BatchWorker, AShortBudgetDropsTheBuffersAndWaitsHoldingNothing) {
  MemoryBudget budget(100);
  auto first = std::make_unique<BatchWorker>(budget);
  BatchWorker second(budget);
  first->hold_budget(60);
  second.hold_budget(30);
  second.decoded.data.resize(30);
  // 20 more does not fit: the second worker gives back its 30 and waits for 50, which fits
  // only once the first one ends. Had it kept its 30 while waiting, a first worker waiting
  // for 70 in turn would wait for ever.
  std::thread grow([&] { second.hold_budget(50); });
  while (!budget_has_free(budget, 40)) std::this_thread::yield();  // it gave back its 30
  first.reset();
  grow.join();
  EXPECT_EQ(second.decoded.data.capacity(), 0u);
  EXPECT_TRUE(budget_has_free(budget, 50));
  // After an image whose buffers the budget cannot cover, they are dropped.
  second.work.data.resize(200);
  second.settle();
  EXPECT_EQ(second.work.data.capacity(), 0u);
  EXPECT_TRUE(budget_has_free(budget, 100));
}

TEST(BatchWorker, APictureThatFitsNoWhereRunsAloneBesideWhatTheRunHolds) {
  MemoryBudget budget(100);
  budget.hold_for_run(10);  // a spot picture every worker of the run reads
  auto small = std::make_unique<BatchWorker>(budget);
  small->hold_budget(50);
  BatchWorker large(budget);
  // 95 never fits beside the run's 10: it runs once no other worker holds any.
  auto held = std::async(std::launch::async, [&] { large.hold_budget(95); });
  small.reset();
  const bool ran = held.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Giving back the run's hold ends a wait on it, so a failure here ends the test too.
  budget.release_for_run(10);
  held.wait();
  EXPECT_TRUE(ran) << "it waits for the run's own hold";
  EXPECT_EQ(large.held(), 95u);
}

// ---------- what a waiter keeps ----------

// Waits (30 s at most) until the budget has `n` requests waiting.
void until_waiting(const MemoryBudget& budget, uint32_t n = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (budget.waiting() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// Sets the flag when the test leaves, passed or failed: declared after the waits that poll the
// flag as their stop, it ends them first, so a wait the code never ends fails the test instead of
// hanging it.
struct EndsWaits {
  std::atomic<bool>& stop;
  ~EndsWaits() { stop = true; }
};

// Sets the flag after `limit` unless it is ended first, so that a wait polling the flag as its
// stop fails its test then instead of hanging it.
class SetsAfter {
 public:
  SetsAfter(std::atomic<bool>& flag, std::chrono::seconds limit)
      : m_thread([this, &flag, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_cv.wait_for(lock, limit, [this] { return m_ended; })) flag = true;
        }) {}
  ~SetsAfter() {
    {
      std::lock_guard lock(m_mutex);
      m_ended = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_ended = false;
  std::thread m_thread;
};

// What a waiter keeps while it waits, and how often and on which thread it was given back.
struct Kept {
  KeptHold hold;
  std::atomic<int> given_back{0};
  std::thread::id freed_on;
  explicit Kept(uint64_t bytes)
      : hold{bytes, [this] {
               freed_on = std::this_thread::get_id();
               ++given_back;
             }} {}
};

// A waiter keeps what it holds, counted, while the request first in turn can be served otherwise,
// by a picture in progress that ends; only then is it given back, freed on the waiter's own
// thread before its bytes count as free.
TEST(MemoryBudget, AWaiterGivesBackWhatItKeepsOnlyWhenTheFirstInTurnNeedsIt) {
  struct Case {
    const char* what;
    uint64_t first_asks;
    bool given_back;
  };
  const Case cases[] = {
      {"the first in turn fits once the picture in progress ends", 40, false},
      {"it fits only beside nothing kept", 90, true},
  };
  for (const Case& c : cases) {
    MemoryBudget budget(100);
    budget.acquire(60);  // a picture in progress
    budget.acquire(20);  // what the waiter keeps
    std::atomic<bool> give_up{false};
    auto first = std::async(std::launch::async, [&] {
      if (budget.acquire(c.first_asks, &give_up)) budget.release(c.first_asks);
    });
    until_waiting(budget);
    Kept kept(20);
    std::thread::id waiter_thread;
    auto waiter = std::async(std::launch::async, [&] {
      waiter_thread = std::this_thread::get_id();
      return budget.acquire(10, &give_up, &kept.hold);
    });
    EndsWaits ends{give_up};
    until_waiting(budget, 2);  // the waiter waits behind the first before the picture ends
    budget.release(60);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
    first.wait();
    EXPECT_TRUE(waiter.get()) << c.what;
    EXPECT_EQ(kept.given_back, c.given_back ? 1 : 0) << c.what;
    EXPECT_EQ(kept.hold.bytes, c.given_back ? 0u : 20u) << c.what;
    if (c.given_back) EXPECT_EQ(kept.freed_on, waiter_thread) << c.what;
    // Given back, the waiter took its 20 again with the 10 it asked for.
    EXPECT_EQ(budget.used(), 30u) << c.what;
  }
}

// Two waiters that each keep some and need more than fits beside the other's: the last in turn
// gives back, so the first is served, and the last once the first is done.
TEST(MemoryBudget, WaitersThatKeepSomeNeverWaitForEachOther) {
  MemoryBudget budget(100);
  budget.acquire(80);  // 40 kept by each
  Kept a(40), b(40);
  std::atomic<bool> give_up{false};
  auto wait_a = std::async(std::launch::async, [&] { return budget.acquire(30, &give_up, &a.hold); });
  auto wait_b = std::async(std::launch::async, [&] { return budget.acquire(30, &give_up, &b.hold); });
  EndsWaits ends{give_up};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto ready = [](std::future<bool>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  while (!ready(wait_a) && !ready(wait_b) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(ready(wait_a) || ready(wait_b)) << "they wait for each other";
  Kept& served = ready(wait_a) ? a : b;
  Kept& gave = ready(wait_a) ? b : a;
  EXPECT_EQ(served.given_back, 0);
  EXPECT_EQ(gave.given_back, 1);
  EXPECT_EQ(budget.used(), 70u);
  budget.release(70);  // the first is done
  ASSERT_EQ((ready(wait_a) ? wait_b : wait_a).wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(budget.used(), 70u);
  EXPECT_EQ(gave.hold.bytes, 0u);
}

// When the first in turn fits only once some waiters give back what they keep, the last in turn
// gives back first, and only as many as it takes: the waiters nearest their turn keep theirs.
TEST(MemoryBudget, WaitersGiveBackFromTheLastInTurn) {
  MemoryBudget budget(100);
  budget.acquire(20);  // a picture in progress
  budget.acquire(60);  // 30 kept by each waiter
  std::atomic<bool> give_up{false};
  auto first = std::async(std::launch::async, [&] {
    if (budget.acquire(50, &give_up)) budget.release(50);
  });
  until_waiting(budget, 1);
  Kept earlier(30), later(30);
  auto wait_earlier = std::async(std::launch::async, [&] { return budget.acquire(10, &give_up, &earlier.hold); });
  until_waiting(budget, 2);
  auto wait_later = std::async(std::launch::async, [&] { return budget.acquire(10, &give_up, &later.hold); });
  EndsWaits ends{give_up};
  until_waiting(budget, 3);
  budget.release(20);  // the picture ends: 50 fits beside one waiter's 30, not beside both
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the first was never served";
  ASSERT_EQ(wait_earlier.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(wait_later.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(wait_earlier.get() && wait_later.get());
  EXPECT_EQ(earlier.given_back, 0);
  EXPECT_EQ(later.given_back, 1);
  EXPECT_EQ(budget.used(), 80u);  // 30 kept and 10 taken by one, 40 taken again by the other
}

// ---------- what a worker's thread keeps ----------

// The bytes a string keeps beside itself.
uint64_t heap_bytes(const EncodedBytes& s) { return s.capacity() > EncodedBytes().capacity() ? s.capacity() : 0; }

// All that a worker and its thread keep for the next picture.
uint64_t kept_by(const BatchWorker& w) {
  const KeptBuffers thread = kept_buffers();
  uint64_t kept = thread.file_bytes + thread.encoded + w.decoded.data.capacity() + w.work.data.capacity() +
                  w.band.data.capacity() + w.bytes.capacity() + heap_bytes(w.encoded);
  for (const YccPlanes* planes : {&w.resize.stored, &w.resize.scaled}) {
    kept += planes->y.data.capacity() + planes->cb.data.capacity() + planes->cr.data.capacity();
  }
  return kept;
}

// A request of another run for `bytes`, waiting until it is served (then given back at once) or
// the test ends.
class OtherRunWaiting {
 public:
  OtherRunWaiting(MemoryBudget& budget, uint64_t bytes) {
    m_waiting = std::async(std::launch::async, [&budget, bytes, this] {
      if (budget.acquire(bytes, &m_gave_up)) budget.release(bytes);
    });
    until_waiting(budget);
  }
  ~OtherRunWaiting() {
    m_gave_up = true;
    m_waiting.wait();
  }
  bool served() { return m_waiting.wait_for(std::chrono::seconds(30)) == std::future_status::ready && !m_gave_up; }

 private:
  std::atomic<bool> m_gave_up{false};
  std::future<void> m_waiting;
};

// Raises the allocator's mmap threshold as a run raises it, by freeing a mapped block of 30 MiB:
// blocks of a picture's size then come from the allocating thread's arena, which keeps what is
// freed into its top resident, out of reach of any trim.
void raise_allocators_threshold() {
  void* block = std::malloc(size_t{30} << 20);
  static_cast<volatile char*>(block)[0] = 1;
  std::free(block);
}

// Takes the worker's next hold, failing the test when it has not come within 30 s; `stop` is the
// worker's stop flag, which ends the wait then.
void hold_within_30s(BatchWorker& w, std::atomic<bool>& stop, uint64_t need) {
  SetsAfter deadline(stop, std::chrono::seconds(30));
  try {
    w.hold_budget(need);
  } catch (const PictureUntaken&) { ADD_FAILURE() << "its hold never came"; }
}

// The file and output buffers a worker's thread keeps from picture to picture stay within the
// worker's hold, or go: kept beside a hold given back, they were counted nowhere while a picture
// waiting for memory was served as if they were free. While another run's picture waits, the
// worker keeps its file buffer, counted, unless that picture cannot be served without it: freed
// for every picture that waited, it was faulted in again each time. And each way a worker gives
// memory back to the budget frees it from the process first: what the process holds beyond what
// it held before the workers' first picture is no more than the worker keeps, counted.
TEST(BatchWorker, WhatItsThreadKeepsIsCountedInItsHoldOrFreed) {
  raise_allocators_threshold();
  TempDir dir;
  ASSERT_TRUE(save_jpeg(photo_like(4032, 3024), dir / "photo.jpg", 90).ok());
  ResizeArgs args;
  args.saveDir = (dir / "out").string();
  args.width = 1920, args.height = 1080, args.quality = 90;
  const BatchStep step = resize_step(args, true);
  constexpr uint64_t kBudget = uint64_t{1} << 30;
  // What the codec libraries keep in the allocator's arenas between pictures.
  constexpr uint64_t kLibraries = uint64_t{4} << 20;
  struct Case {
    const char* what;
    std::function<void(MemoryBudget&, BatchWorker&, std::atomic<bool>& stop)> then;
    bool keeps_file, keeps_output;  // whether the thread keeps its buffers
  };
  const Case cases[] = {
      {"nothing waits", [](MemoryBudget&, BatchWorker& w, auto&) { w.next_picture(); }, true, true},
      // The give-back at a turn.
      {"another run's picture waits for what this picture held",
       [](MemoryBudget& budget, BatchWorker& w, auto&) {
         OtherRunWaiting other(budget, budget.limit() - budget.used() + 1);
         w.next_picture();
         EXPECT_TRUE(other.served());
       },
       true, false},
      // The kept hold's give-back.
      {"another run's picture waits for all the memory",
       [](MemoryBudget& budget, BatchWorker& w, std::atomic<bool>& stop) {
         OtherRunWaiting other(budget, kBudget);
         w.next_picture();
         hold_within_30s(w, stop, 1);  // the next picture, in turn behind it
         EXPECT_TRUE(other.served());
       },
       false, false},
      // Settle's shrink: a reservation past what a worker keeps between pictures shrinks to what it
      // retains, and what the picture's work held beside that is gone.
      {"after a picture of 600 MiB",
       [](MemoryBudget&, BatchWorker& w, auto&) {
         w.hold_budget(600u << 20);
         { const Picture beside = make_picture(2400, 1800); }
         w.settle();
       },
       true, true},
      // The drop.
      {"its buffers grew past the budget",
       [](MemoryBudget& budget, BatchWorker& w, auto&) {
         const uint64_t rest = budget.limit() - budget.used();
         budget.acquire(rest);  // another worker's picture
         w.work.data.resize(w.work.data.capacity() + w.held() - kept_by(w) + 1);
         w.settle();
         budget.release(rest);
       },
       false, false},
  };
  const uint64_t before = status_bytes("RssAnon");
  for (const Case& c : cases) {
    MemoryBudget budget(kBudget);
    // A thread of its own, mapping its large buffers, as a worker of the pool has.
    std::thread([&] {
      platform::MapLargeBlocks mapped;
      std::atomic<bool> stop{false};
      BatchWorker w(budget, &stop);
      ASSERT_TRUE(step(dir / "photo.jpg", w).ok()) << c.what;
      w.settle();
      ASSERT_GT(kept_buffers().file_bytes, 0u);
      ASSERT_GT(kept_buffers().encoded, 0u);
      c.then(budget, w, stop);
      EXPECT_LE(kept_by(w), w.held()) << c.what;
      EXPECT_EQ(kept_buffers().file_bytes > 0, c.keeps_file) << c.what;
      EXPECT_EQ(kept_buffers().encoded > 0, c.keeps_output) << c.what;
      const uint64_t held = status_bytes("RssAnon") - std::min(before, status_bytes("RssAnon"));
      EXPECT_LE(held, kept_by(w) + kLibraries)
          << c.what << ": the process holds " << (held >> 20) << " MiB more, the worker keeps " << (kept_by(w) >> 20);
    }).join();
    EXPECT_EQ(budget.used(), 0u) << c.what;
  }
}

// A worker that holds enough for its next picture takes it without waiting in turn when only
// pictures of its own run about as large wait: serving one of them in its place would run no more
// at once, and free and fault in the same memory again. Any other waiting picture is not passed:
// a much smaller one of its run neither, or a worker that kept the hold of one large picture
// would run the rest of the folder past every waiting worker.
TEST(BatchWorker, TakesItsNextPictureBesideWaitingEqualsOfItsOwnRun) {
  release_kept_buffers();
  struct Case {
    const char* what;
    bool same_run;
    uint64_t waiting_for;
    bool passes;
  };
  const Case cases[] = {
      {"a picture of its run as large", true, 50, true},
      {"a picture of its run an eighth larger", true, 56, true},
      {"a larger picture of its run", true, 57, false},
      {"a picture of its run an eighth smaller", true, 45, true},
      {"a much smaller picture of its run", true, 20, false},
      {"a picture of another run as large", false, 50, false},
  };
  for (const Case& c : cases) {
    // A request names its run by its stop flag.
    std::atomic<bool> run{false}, other_run{false};
    std::atomic<bool>& waiting_run = c.same_run ? run : other_run;
    MemoryBudget budget(100);
    budget.acquire(40);  // a picture in progress
    BatchWorker w(budget, &run);
    w.hold_budget(50);
    w.settle();
    auto waiting = std::async(std::launch::async, [&] {
      if (budget.acquire(c.waiting_for, &waiting_run)) budget.release(c.waiting_for);
    });
    until_waiting(budget);
    auto next = std::async(std::launch::async, [&] {
      w.next_picture();
      w.hold_budget(50);
    });
    if (next.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": its next picture waits for ever";
      run = true, waiting_run = true;  // ends both waits
    }
    next.wait();
    // Passing, it kept its hold throughout; in turn, it got it back after the waiting picture.
    const bool served = waiting.wait_for(std::chrono::seconds(c.passes ? 0 : 30)) == std::future_status::ready;
    EXPECT_EQ(served, !c.passes) << c.what;
    EXPECT_EQ(w.held(), 50u) << c.what;
    waiting_run = true;
    waiting.wait();
    budget.release(40);
  }
}

// ---------- pools sharing one budget ----------

struct PoolRun {
  RecordingHost host;
  App app{host, std::make_unique<AppState>("/nonexistent/settings.json")};
  BatchJob job;
  PoolRun(MemoryBudget& budget, size_t files)
      : job{.stop = std::make_shared<std::atomic<bool>>(false), .logger = TaskLogger(&app, "测试"), .budget = budget} {
    job.files.assign(files, fs::path("p.png"));
    job.total = files;
  }
  // The run's log lines, without their time stamps.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const std::string& e : host.events()) out.push_back(without_ts(e));
    return out;
  }
};

// A step that holds `need` of the budget for its picture and counts the pictures that got it.
BatchStep holding(std::function<uint64_t(size_t)> need, std::atomic<size_t>& holding_count) {
  auto index = std::make_shared<std::atomic<size_t>>(0);
  return [=, &holding_count](const fs::path&, BatchWorker& w) -> Result<BatchLine> {
    w.hold_budget(need(index->fetch_add(1)));
    holding_count.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return BatchLine{level::ok, "done"};
  };
}

// A large picture, of another run or of the same one, that waits for memory gets it as soon as the
// pictures in progress when it asked are done: no later picture passes it, and the workers give back
// what they kept between pictures. Before, it waited for the rest of the other run.
TEST(BatchPool, AWaitingPictureIsNotPassedByLaterOnes) {
  // Far more than run while the large one waits: the small run is stopped once it is served.
  constexpr size_t kSmall = 20000;
  constexpr uint32_t kWorkers = 4;
  for (const bool same_run : {false, true}) {
    MemoryBudget budget(100);
    PoolRun small_run(budget, kSmall + (same_run ? 1 : 0));
    std::atomic<size_t> small_held{0}, large_asked_at{0}, large_got_at{0};
    std::atomic<bool> large_seen_waiting{false};
    // Small pictures hold 20 each; four fit beside each other and beside the test's 20, never
    // beside the large one's 90.
    const BatchStep small = [&, step = holding([](size_t) { return 20; }, small_held)](
                                const fs::path& p, BatchWorker& w) { return step(p, w); };
    const BatchStep large = [&](const fs::path&, BatchWorker& w) -> Result<BatchLine> {
      w.hold_budget(90);
      large_got_at = small_held.load();
      small_run.job.stop->store(true);
      return BatchLine{level::ok, "large"};
    };
    // The test holds 20 until it sees the large request wait, so the count it then takes is of the
    // pictures taken before that request was served.
    budget.acquire(20);
    std::thread count_when_waiting([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!budget.has_waiters() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      large_asked_at = small_held.load();
      large_seen_waiting = budget.has_waiters();
      budget.release(20);
    });
    std::thread small_pool;
    if (same_run) {
      // The run's 40th picture is the large one.
      auto taken = std::make_shared<std::atomic<size_t>>(0);
      const BatchStep mixed = [&, taken](const fs::path& p, BatchWorker& w) {
        return taken->fetch_add(1) == 40 ? large(p, w) : small(p, w);
      };
      small_pool = std::thread([&, mixed] { EXPECT_TRUE(run_batch_pool(small_run.job, kWorkers, mixed).ok()); });
    } else {
      small_pool = std::thread([&] { EXPECT_TRUE(run_batch_pool(small_run.job, kWorkers, small).ok()); });
      while (small_held < 40) std::this_thread::yield();
      PoolRun large_run(budget, 1);
      EXPECT_TRUE(run_batch_pool(large_run.job, 1, large).ok());
    }
    count_when_waiting.join();
    small_pool.join();
    const char* what = same_run ? "same run" : "another run";
    ASSERT_TRUE(large_seen_waiting) << what;
    // At most one picture a worker had begun when it asked (one of them its own, in the same run).
    EXPECT_LE(large_got_at - large_asked_at, kWorkers) << what;
    EXPECT_EQ(budget.used(), 0u);
  }
}

// A stop ends a wait for memory at once: the picture is given back untaken, with no line, and
// counts with the pictures the stop left.
TEST(BatchPool, AStopEndsAWaitForMemory) {
  MemoryBudget budget(100);
  // Another run's picture in progress, for as long as the test runs.
  auto other_run = std::make_unique<BatchWorker>(budget);
  other_run->hold_budget(60);
  PoolRun run(budget, 5);
  std::atomic<size_t> held{0};
  const BatchStep step = holding([](size_t) { return 80; }, held);
  auto pool = std::async(std::launch::async, [&] { return run_batch_pool(run.job, 2, step); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((budget.used() != 60 || !budget.has_waiters()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // both workers wait
  run.job.stop->store(true);
  const bool ended = pool.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  other_run.reset();  // so that a wait the stop did not end ends now
  EXPECT_TRUE(pool.get().ok());
  EXPECT_TRUE(ended) << "the stopped run waited for the other run's memory";
  EXPECT_EQ(held.load(), 0u);
  EXPECT_EQ(run.job.ok_count.load(), 0u);
  EXPECT_EQ(run.lines(), std::vector<std::string>{}) << "an untaken picture has no line";
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_FALSE(budget.has_waiters());
}

constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(MemoryBudgetSize, ReadsBytesWithAnOptionalBinarySuffix) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"1048576", 1048576},
      {"512K", 512 << 10},
      {"64M", 64 * MiB},
      {"2G", 2048 * MiB},
      {"3g", 3072 * MiB},
      {" 3m ", 3 * MiB},
      {"\t64M\n", 64 * MiB},
      {"\r\n 2G \t", 2048 * MiB},
      {"6 4M", std::nullopt},
      {"17179869184", 16384 * MiB},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1.5G", std::nullopt},
      {"-1", std::nullopt},
      {"0", std::nullopt},
      {"2GB", std::nullopt},
      {"4T", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17179869184G", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(parse_memory_size(text), bytes) << "\"" << text << "\"";
}

TEST(MemoryBudgetSize, IsHalfOfWhatIsAvailableUnlessTheVariableSaysOtherwise) {
  const auto available = platform::available_memory();
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0u);
  const BudgetSize unset = batch_budget_size(nullptr);
  EXPECT_NEAR(double(unset.bytes), double(*available / 2), double(*available) / 8);  // it moves meanwhile
  EXPECT_FALSE(unset.warning);
  const BudgetSize set = batch_budget_size("300M");
  EXPECT_EQ(set.bytes, 300 * MiB);
  EXPECT_FALSE(set.warning);
  // A value that cannot be read: one line naming the variable and its value, and the default.
  const BudgetSize unreadable = batch_budget_size("lots");
  EXPECT_NEAR(double(unreadable.bytes), double(*available / 2), double(*available) / 8);
  ASSERT_TRUE(unreadable.warning);
  EXPECT_NE(unreadable.warning->find("QUARMEL_MEMORY_BUDGET"), std::string::npos) << *unreadable.warning;
  EXPECT_NE(unreadable.warning->find("“lots”"), std::string::npos) << *unreadable.warning;
}

TEST(MemoryBudgetSize, AnEmptyValueIsUnsetAndAnUnreadableOneIsShownOnOneShortLine) {
  for (const char* blank : {"", "  ", "\t\n"}) {
    EXPECT_FALSE(batch_budget_size(blank).warning) << "\"" << blank << "\"";
  }
  struct Case {
    std::string value, shown;
  };
  const std::string long_value = std::string(5000, 'x');
  const Case cases[] = {
      {"lots", "“lots”"},
      {"\t2 GB\n", "“2 GB”"},
      {"1\n2", "“1 2”"},
      {long_value, "“" + std::string(64, 'x') + "…”"},
      // Characters, not bytes: a cut never splits one.
      {std::string(70, 'x').replace(0, 3, "内存"), "“内存" + std::string(62, 'x') + "…”"},
  };
  for (const Case& c : cases) {
    const BudgetSize size = batch_budget_size(c.value.c_str());
    ASSERT_TRUE(size.warning) << c.value;
    EXPECT_NE(size.warning->find(c.shown), std::string::npos) << *size.warning;
    EXPECT_EQ(size.warning->find('\n'), std::string::npos) << *size.warning;
    EXPECT_LT(size.warning->size(), 400u);
  }
}

TEST(MemoryBudgetSize, ARunThatJoinsNamesTheSizeInEffect) {
  std::optional<ScopedEnv> env(std::in_place, "QUARMEL_MEMORY_BUDGET", "100M");
  BudgetShare first;
  env.emplace("QUARMEL_MEMORY_BUDGET", "lots");
  BudgetShare second;
  ASSERT_TRUE(second.warning());
  EXPECT_NE(second.warning()->find("改用默认内存预算 100 MiB"), std::string::npos) << *second.warning();
}

TEST(MemoryBudgetSize, RunsAtOnceShareOneBudgetSizedByTheFirst) {
  std::optional<ScopedEnv> env(std::in_place, "QUARMEL_MEMORY_BUDGET", "100M");
  auto first = std::make_unique<BudgetShare>();
  EXPECT_EQ(first->budget().limit(), 100 * MiB);
  // A run that starts meanwhile shares it as it is, and what one holds the other cannot take.
  env.emplace("QUARMEL_MEMORY_BUDGET", "200M");
  BudgetShare second;
  EXPECT_EQ(&second.budget(), &first->budget());
  EXPECT_EQ(second.budget().limit(), 100 * MiB);
  first->budget().acquire(60 * MiB);
  EXPECT_FALSE(second.budget().try_acquire(50 * MiB));
  first->budget().release(60 * MiB);
  first.reset();
  // Sized again only once no run holds it.
  EXPECT_EQ(second.budget().limit(), 100 * MiB);
  {
    BudgetShare third;
    EXPECT_EQ(third.budget().limit(), 100 * MiB);
  }
}

TEST(MemoryBudgetSize, TheNextRunAloneSizesItAgain) {
  {
    ScopedEnv env("QUARMEL_MEMORY_BUDGET", "100M");
    BudgetShare run;
    EXPECT_EQ(run.budget().limit(), 100 * MiB);
  }
  ScopedEnv env("QUARMEL_MEMORY_BUDGET", "200M");
  BudgetShare next;
  EXPECT_EQ(next.budget().limit(), 200 * MiB);
}

}  // namespace
