// Counts every operator new of a program that has counted_memory.cpp among its sources, for
// tests of what a piece of work holds at once (the C libraries' own mallocs aside). Such a
// program runs apart from the other tests.
#pragma once

#include <cstdint>

// Bytes allocated through operator new and not yet freed.
uint64_t counted_live();
// The most that was live at once since the last reset_counted_peak.
uint64_t counted_peak();
void reset_counted_peak();

// The most memory held at once while `work` runs, above what was held before it.
template <class Work>
uint64_t peak_during(Work work) {
  const uint64_t before = counted_live();
  reset_counted_peak();
  work();
  return counted_peak() - before;
}
