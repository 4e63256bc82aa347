// The memory a piece of work makes resident, measured in a child process made for it: what the
// codec libraries allocate counts as much as the program's own buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

struct ChildPeak {
  uint64_t grown;     // the peak resident size during the work, less what was resident before it
  uint64_t reported;  // what the work returned
};

// Forks a child that runs `warm` (so that code and the libraries' one-time tables are resident),
// gives the heap's free pages back, resets its peak, runs `work` and reports. None where the
// system cannot reset a process's peak (no /proc/self/clear_refs) or the child failed.
std::optional<ChildPeak> peak_in_child(const std::function<void()>& warm, const std::function<uint64_t()>& work);
