// Hints about large buffers through madvise; where the system lacks one the call fails and
// nothing changes.
#include <sys/mman.h>

#include <cstdint>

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

}  // namespace

void advise_huge_pages(void* data, size_t bytes) { advise_inner_pages(data, bytes, MADV_HUGEPAGE); }

void prefault(void* data, size_t bytes) {
  // Kernels before 5.14 refuse it; the pages then fault in one at a time as before.
  if (bytes >= kPrefaultMinBytes) advise_inner_pages(data, bytes, MADV_POPULATE_WRITE);
}

}  // namespace platform
