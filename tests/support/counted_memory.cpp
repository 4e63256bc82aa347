// The program's operator new and delete, counting the live bytes and their peak.
#include "support/counted_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> g_live{0};
std::atomic<uint64_t> g_peak{0};

void* counted_alloc(size_t n) {
  // A zero-byte request still gets a distinct, non-null block of its own, so a new of size 0 never
  // returns null.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  // Counts the block's usable size rather than n, so counted_free subtracts exactly what was added
  // here even when malloc rounded the size up.
  const uint64_t live = g_live += malloc_usable_size(p);
  uint64_t peak = g_peak.load();
  // A failed exchange reloads peak with the current value, so the loop ends once the peak is at
  // least this live total.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

uint64_t counted_live() { return g_live.load(); }
uint64_t counted_peak() { return g_peak.load(); }
void reset_counted_peak() { g_peak = g_live.load(); }

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
