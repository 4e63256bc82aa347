// The memory a piece of work makes resident, measured in a child process made for it: what the
// codec libraries allocate counts as much as the program's own buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

struct ChildPeak {
  uint64_t grown;     // the peak resident size during the work, less what was resident before it
  uint64_t reported;  // what the work returned
};
// The system cannot reset a process's peak resident size (no /proc/self/clear_refs).
struct NoPeakReset {};
// The child did not report: killed by a signal, exited with a status, or could not be made.
struct ChildFailed {
  std::string why;
};
using PeakResult = std::variant<ChildPeak, NoPeakReset, ChildFailed>;

// A "key:  123 kB" line of this process's /proc/self/status (VmRSS, VmHWM, RssAnon), in bytes; 0
// when missing.
uint64_t status_bytes(const char* key);

// Whether this system can reset a process's peak resident size.
bool can_reset_peak();

// Forks a child that runs `warm` (so that code and the libraries' one-time tables are resident),
// gives the heap's free pages back, resets its peak, runs `work` and reports.
PeakResult peak_in_child(const std::function<void()>& warm, const std::function<uint64_t()>& work);
