// The batch workers' buffers and the memory budget they share: growing keeps the buffers when
// the budget has room, and a worker never waits while holding any of it; the budget's size, read
// from the environment or the memory available, and shared by every run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/memory.h"
#include "support/scoped_env.h"
#include "tasks/batch/batch.h"

namespace {

// True when exactly `free` bytes of the budget are free (and gives them back).
bool budget_has_free(MemoryBudget& budget, uint64_t free) {
  if (budget.try_acquire(free + 1)) {
    budget.release(free + 1);
    return false;
  }
  if (!budget.try_acquire(free)) return false;
  budget.release(free);
  return true;
}

TEST(BatchWorker, GrowingKeepsTheBuffersWhileTheBudgetHasRoom) {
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
  ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "it waits for the run's own hold";
  EXPECT_EQ(large.held(), 95u);
  budget.release_for_run(10);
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
