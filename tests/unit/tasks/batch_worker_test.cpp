// The batch workers' buffers and the memory budget they share: growing keeps the buffers when
// the budget has room, and a worker never waits while holding any of it.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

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

}  // namespace
