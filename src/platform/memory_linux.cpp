// Large blocks mapped with mmap; hints about large buffers through madvise, where the system
// lacks one the call fails and nothing changes; the memory available, from /proc/meminfo and the
// control group's limit.
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.h"

namespace platform {
namespace {

// The whole pages inside [data, data + bytes), so that no hint reaches a neighbour's memory.
void advise_inner_pages(void* data, size_t bytes, int advice) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// The first number of a file ("max" and anything else unreadable give none).
std::optional<uint64_t> number_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  uint64_t value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// The value of `key` in a file of "key value" lines (memory.stat), or of "key: value kB" lines
// (/proc/meminfo) when `unit` is 1024.
std::optional<uint64_t> keyed_number(const std::filesystem::path& file, const std::string& key, uint64_t unit) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    uint64_t value = 0;
    if (!(words >> name)) continue;
    if (!name.empty() && name.back() == ':') name.pop_back();
    if (name == key && words >> value) return value * unit;
  }
  return std::nullopt;
}

// Limits at or above this are "no limit" (cgroup v1 writes the largest page-aligned value).
constexpr uint64_t kNoLimit = uint64_t{1} << 60;

// What a control group's limit leaves: the limit less what the group holds, its inactive file
// cache (which the kernel takes back first) counted as free.
std::optional<uint64_t> left_in_group(const std::filesystem::path& dir, const char* limit_file, const char* usage_file,
                                      const char* inactive_key) {
  const auto limit = number_in(dir / limit_file);
  if (!limit || *limit >= kNoLimit) return std::nullopt;
  uint64_t used = number_in(dir / usage_file).value_or(0);
  used -= std::min(used, keyed_number(dir / "memory.stat", inactive_key, 1).value_or(0));
  return *limit - std::min(*limit, used);
}

// The least that the memory controller's groups of this process leave, from its own group up to
// the root of the hierarchy mounted at `mount`.
std::optional<uint64_t> left_under(const std::filesystem::path& mount, const std::string& group, bool v2) {
  std::optional<uint64_t> least;
  std::filesystem::path dir = mount / std::filesystem::path(group).relative_path();
  for (int guard = 0; guard < 64; ++guard) {
    const auto left = v2 ? left_in_group(dir, "memory.max", "memory.current", "inactive_file")
                         : left_in_group(dir, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file");
    if (left) least = std::min(least.value_or(*left), *left);
    if (dir == mount || !dir.has_relative_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return least;
}

// What the control groups of this process leave, cgroup v2 and v1 alike.
std::optional<uint64_t> left_by_groups() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::optional<uint64_t> least;
  auto take = [&](std::optional<uint64_t> left) {
    if (left) least = std::min(least.value_or(*left), *left);
  };
  while (std::getline(in, line)) {
    // "hierarchy-id:controllers:path"
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), group = line.substr(b + 1);
    if (controllers.empty()) {
      take(left_under("/sys/fs/cgroup", group, true));
      take(left_under("/sys/fs/cgroup/unified", group, true));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      take(left_under("/sys/fs/cgroup/memory", group, false));
    }
  }
  return least;
}

// How many MapLargeBlocks live on this thread: it maps its large blocks while any do.
thread_local uint32_t t_map_large_blocks = 0;

// A large block's bytes are followed by a tag that says how it was taken: the mapping's length, or
// 0 for a block from the allocator. Put after them, it leaves a mapped block's bytes starting on the
// mapping's first byte.
size_t tag_offset(size_t bytes) { return (bytes + alignof(size_t) - 1) & ~(alignof(size_t) - 1); }
size_t& tag_of(void* data, size_t bytes) {
  return *reinterpret_cast<size_t*>(static_cast<char*>(data) + tag_offset(bytes));
}

constexpr size_t kPageBytes = 4096;
constexpr uintptr_t kLargePageBytes = uintptr_t{2} << 20;

// `length` bytes of fresh memory, from 2 MiB up starting on a 2 MiB boundary: a buffer given large
// pages (advise_huge_pages) takes them from its first byte.
void* map_aligned(size_t length) {
  const size_t slack = length >= kLargePageBytes ? kLargePageBytes : 0;
  void* base = ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t aligned = slack ? (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1) : start;
  if (aligned > start) ::munmap(base, aligned - start);
  if (start + slack > aligned) ::munmap(reinterpret_cast<void*>(aligned + length), start + slack - aligned);
  return reinterpret_cast<void*>(aligned);
}

// glibc sizes its thresholds by the blocks it maps and sees freed: its mmap threshold rises to
// each (up to 32 MiB), and a thread's arena keeps up to twice that free at its top. A block mapped
// here is shown to it once, as if it had been one of its own, so that the codec libraries' smaller
// buffers stay in their thread's arena from picture to picture as they did, instead of being
// handed back and faulted in again for every picture.
constexpr size_t kAllocatorsLargestThreshold = size_t{32} << 20;
void show_to_allocator(size_t bytes) {
  if (bytes > kAllocatorsLargestThreshold) return;
  if (void* block = std::malloc(bytes)) {
    static_cast<volatile char*>(block)[0] = 0;  // so that the pair is not left out
    std::free(block);
  }
}

}  // namespace

void give_back_free_memory() {
  // Madvises away the free pages in every arena's bins and shrinks the main arena's top; the top of
  // a thread's own arena it leaves as it is, which is why the batch workers map their buffers.
  malloc_trim(0);
}

MapLargeBlocks::MapLargeBlocks() { ++t_map_large_blocks; }
MapLargeBlocks::~MapLargeBlocks() { --t_map_large_blocks; }

void* take_large_block(size_t bytes) {
  if (bytes > SIZE_MAX - kLargePageBytes - 2 * kPageBytes) throw std::bad_alloc();
  const size_t with_tag = tag_offset(bytes) + sizeof(size_t);
  if (t_map_large_blocks == 0) {
    void* data = ::operator new(with_tag);
    tag_of(data, bytes) = 0;
    return data;
  }
  const size_t mapped = (with_tag + kPageBytes - 1) & ~(kPageBytes - 1);
  void* data = map_aligned(mapped);
  tag_of(data, bytes) = mapped;
  show_to_allocator(bytes);
  return data;
}

void free_large_block(void* data, size_t bytes) noexcept {
  if (const size_t mapped = tag_of(data, bytes)) {
    ::munmap(data, mapped);
  } else {
    ::operator delete(data);
  }
}

void advise_huge_pages(void* data, size_t bytes) { advise_inner_pages(data, bytes, MADV_HUGEPAGE); }

void prefault(void* data, size_t bytes) {
  // Kernels before 5.14 refuse it; the pages then fault in one at a time as before.
  if (bytes >= kPrefaultMinBytes) advise_inner_pages(data, bytes, MADV_POPULATE_WRITE);
}

std::optional<uint64_t> available_memory() {
  std::optional<uint64_t> available = keyed_number("/proc/meminfo", "MemAvailable", 1024);
  if (auto left = left_by_groups()) available = std::min(available.value_or(*left), *left);
  return available;
}

}  // namespace platform
