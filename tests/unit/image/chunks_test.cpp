// The helper threads that share a large piece of work with its caller.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "image/chunks.h"

// Callers at once, each with chunks of its own: every chunk of every caller runs exactly once, and
// each caller returns only once all of its chunks are done.
TEST(Chunks, EveryChunkRunsOnceAndIsDoneWhenTheCallerReturns) {
  constexpr size_t kCallers = 8, kChunks = 300, kRounds = 20;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (size_t round = 0; round < kRounds; ++round) {
        std::vector<std::atomic<int>> runs(kChunks);
        run_chunks(kChunks, [&](size_t k) {
          // A little work, so that helpers are still inside chunks when the caller runs out.
          volatile int spin = 0;
          for (int i = 0; i < 2000; ++i) spin = spin + i;
          runs[k].fetch_add(1);
        });
        for (const auto& r : runs) wrong += r.load() != 1;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
