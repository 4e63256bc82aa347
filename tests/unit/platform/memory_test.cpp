// Large blocks: mapped on threads that ask for it, from the allocator elsewhere, and each freed the
// way it was taken wherever it is freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"

namespace {

// Whether the address lies in one of this process's mappings.
bool mapped(const void* data) {
  std::ifstream maps("/proc/self/maps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  uintptr_t from = 0, to = 0;
  char dash = 0;
  std::string rest;
  while (maps >> std::hex >> from >> dash >> to && std::getline(maps, rest)) {
    if (at >= from && at < to) return true;
  }
  return false;
}

// Blocks of every kind (a vector and a string, small and large, mapped and not) freed on another
// thread, inside or outside a scope of its own: each goes the way it came, and a mapped one leaves
// the process's mappings.
TEST(LargeBlocks, AreFreedTheWayTheyWereTakenWhereverTheyAreFreed) {
  constexpr size_t kLarge = size_t{3} << 20;
  for (const bool taken_mapping : {false, true}) {
    for (const bool freed_mapping : {false, true}) {
      std::vector<platform::LargeVector<uint8_t>> vectors;
      std::vector<platform::LargeString> strings;
      {
        std::optional<platform::MapLargeBlocks> scope;
        if (taken_mapping) scope.emplace();
        for (const size_t bytes : {size_t{100}, platform::kLargeBlockBytes, kLarge}) {
          vectors.emplace_back(bytes, uint8_t{7});
          strings.emplace_back(bytes, 'x');
        }
      }
      const uint8_t* large = vectors.back().data();
      std::thread([&] {
        std::optional<platform::MapLargeBlocks> scope;
        if (freed_mapping) scope.emplace();
        EXPECT_EQ(vectors.back()[kLarge - 1], 7);
        EXPECT_EQ(strings.back().back(), 'x');
        vectors.clear();
        strings.clear();
      }).join();
      if (taken_mapping) EXPECT_FALSE(mapped(large)) << "a mapped block freed on a thread " << freed_mapping;
    }
  }
}

}  // namespace
