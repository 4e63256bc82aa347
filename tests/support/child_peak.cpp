// Forks, resets the child's peak resident size through /proc/self/clear_refs, and reads it back
// from /proc/self/status.
#include "support/child_peak.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

uint64_t status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::stoull(line.substr(n + 1)) << 10;
  }
  return 0;
}

namespace {

bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

bool can_reset_peak() { return access("/proc/self/clear_refs", F_OK) == 0; }

PeakResult peak_in_child(const std::function<void()>& warm, const std::function<uint64_t()>& work) {
  if (!can_reset_peak()) return NoPeakReset{};
  int fds[2];
  if (pipe(fds) != 0) return ChildFailed{std::string("no pipe: ") + std::strerror(errno)};
  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    close(fds[0]), close(fds[1]);
    return ChildFailed{std::string("no child: ") + std::strerror(e)};
  }
  if (pid == 0) {
    close(fds[0]);
    // No huge pages for the child's new memory: the kernel's collapsing of a region into 2 MiB
    // pages, as late as the machine's load makes it, would add up to 2 MiB the work never asked for.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    uint64_t answer[2] = {0, 0};
    try {
      warm();
      malloc_trim(0);
      if (!reset_peak()) _exit(3);
      const uint64_t before = status_bytes("VmRSS");
      answer[1] = work();
      answer[0] = status_bytes("VmHWM") - before;
    } catch (...) { _exit(4); }
    if (write(fds[1], answer, sizeof answer) != sizeof answer) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  uint64_t answer[2] = {0, 0};
  const bool read_all = read(fds[0], answer, sizeof answer) == sizeof answer;
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ChildFailed{"the child could not be waited for"};
  if (WIFSIGNALED(status)) return ChildFailed{"the child was killed by signal " + std::to_string(WTERMSIG(status))};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ChildFailed{code == 3   ? std::string("the child could not reset its peak resident size")
                       : code == 4 ? std::string("the child's work threw")
                                   : "the child exited with status " + std::to_string(code)};
  }
  if (!read_all) return ChildFailed{"the child did not report"};
  return ChildPeak{answer[0], answer[1]};
}
