// Hints to the system about how large buffers are used, and how freed memory goes back to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// Asks for large pages behind the whole pages of [data, data + bytes) before they are first
// touched: one fault per 2 MiB instead of per 4 KiB, which matters where faults are costly.
void advise_huge_pages(void* data, size_t bytes);

// Maps writable pages behind [data, data + bytes) in one call, for memory about to be written
// whole: a batch whose pictures grow would otherwise take a fault per fresh page in every
// worker at once. Spans under kPrefaultMinBytes are left to fault as they are touched.
inline constexpr size_t kPrefaultMinBytes = size_t{64} << 10;
void prefault(void* data, size_t bytes);

// Gives the memory that the allocator holds free back to the system: freed blocks otherwise stay
// resident in its arenas, counted by nobody.
void give_back_free_memory();

// The memory this process may still take: what the system has available (MemAvailable), or less
// where a control group's memory limit leaves less (the limit less what the group holds, its
// reclaimable file cache aside). None when neither can be read.
std::optional<uint64_t> available_memory();

}  // namespace platform
