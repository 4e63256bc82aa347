// Hints to the system about how large buffers are used, and how freed memory goes back to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Asks for large pages behind the whole pages of [data, data + bytes) before they are first
// touched: one fault per 2 MiB instead of per 4 KiB, which matters where faults are costly.
void advise_huge_pages(void* data, size_t bytes);

// Maps writable pages behind [data, data + bytes) in one call, for memory about to be written
// whole: a batch whose pictures grow would otherwise take a fault per fresh page in every
// worker at once. Spans under kPrefaultMinBytes are left to fault as they are touched.
inline constexpr size_t kPrefaultMinBytes = size_t{64} << 10;
void prefault(void* data, size_t bytes);

// Gives back to the system the whole free pages the allocator holds in its arenas' bins and the
// top of the main one. The top of another thread's arena stays: glibc keeps what is freed there
// until it passes the trim threshold, which rises with the blocks it maps (up to 64 MiB).
void give_back_free_memory();

// ---------- large blocks ----------

// While one of these lives on a thread, the thread takes the large blocks of LargeAllocator
// straight from the system: mapped at their size, and unmapped when freed, on whatever thread,
// so that the memory they held leaves the process at once. Elsewhere they come from the
// allocator, which reuses freed memory without touching fresh pages. Made and ended on one thread,
// in any order.
class MapLargeBlocks {
 public:
  MapLargeBlocks();
  ~MapLargeBlocks();
  MapLargeBlocks(const MapLargeBlocks&) = delete;
  MapLargeBlocks& operator=(const MapLargeBlocks&) = delete;
};

// Blocks from this size up are large: below it the allocator serves them, as glibc maps none
// below its own first threshold.
inline constexpr size_t kLargeBlockBytes = size_t{128} << 10;
// A large block of `bytes`, mapped or from the allocator as the thread's scope says; throws
// std::bad_alloc when the system refuses it.
void* take_large_block(size_t bytes);
// Frees a block of `bytes` that take_large_block gave, the way it was taken.
void free_large_block(void* data, size_t bytes) noexcept;

// An allocator for containers of large buffers (pictures, files, encoded bytes): blocks of
// kLargeBlockBytes and more are large blocks, smaller ones come from std::allocator.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() noexcept = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kLargeBlockBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(take_large_block(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kLargeBlockBytes) return std::allocator<T>().deallocate(p, n);
    free_large_block(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;
using LargeString = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

// The memory this process may still take: what the system has available (MemAvailable), or less
// where a control group's memory limit leaves less (the limit less what the group holds, its
// reclaimable file cache aside). None when neither can be read.
std::optional<uint64_t> available_memory();

}  // namespace platform
