// Child processes on Linux: a clone that execs at once, no shell, stdin from /dev/null, other descriptors closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/folders.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace fs = std::filesystem;

std::string os_error_text(int code) {
  // strerror may share one buffer between threads; the GNU strerror_r fills the caller's (or
  // returns a constant text).
  char buffer[256];
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::optional<fs::path> find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return fs::path(name);
  std::string path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::path(dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0], w = fds[1];
    return true;
  }
  void close_all() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
};

// How a child is set apart: a process group of its own (killed whole at a limit), or a session
// of its own that outlives this program.
enum class Apart { Group, Session };

// Everything the child needs between its start and exec, prepared by the parent: the child
// shares the parent's memory until then and may call nothing but plain system calls.
struct ChildSetup {
  const char* program = nullptr;
  char** argv = nullptr;
  int out_fd = -1, err_fd = -1;  // -1: /dev/null
  Apart apart = Apart::Group;
  pid_t parent = 0;  // set: the child is killed when this process ends, however it ends
  int exec_error = 0;
};

int child_main(void* arg) {
  ChildSetup& c = *static_cast<ChildSetup*>(arg);
  // Handlers are the parent's code: every caught signal goes back to its default; SIGPIPE too.
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa {};
    if (::sigaction(s, nullptr, &sa) != 0) continue;
    if (sa.sa_handler == SIG_IGN && s != SIGPIPE) continue;
    sa = {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(s, &sa, nullptr);
  }
  if (c.parent != 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != c.parent) ::_exit(127);  // the parent ended before the line above
  }
  if (c.apart == Apart::Session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) {
    c.exec_error = errno;
    ::_exit(127);
  }
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(c.out_fd >= 0 ? c.out_fd : null_fd, 1) < 0 ||
      ::dup2(c.err_fd >= 0 ? c.err_fd : null_fd, 2) < 0) {
    c.exec_error = errno;
    ::_exit(127);
  }
  ::close_range(3, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(c.program, c.argv, environ);
  c.exec_error = errno;
  ::_exit(127);
}

// Starts the child the way posix_spawn does (a clone that shares memory and holds the parent
// until exec), with the death signal that posix_spawn cannot set. Errors: the errno.
Result<pid_t> clone_child(ChildSetup& setup) {
  constexpr size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return error(os_error_text(errno));
  // No handler of this program may run in the child before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  setup.exec_error = 0;
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) return error(os_error_text(clone_error));
  if (setup.exec_error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return error(os_error_text(setup.exec_error));
  }
  return pid;
}

// Starts the program with stdin from /dev/null and the given descriptors for stdout and stderr
// (-1: /dev/null). With `bound`, the child is killed when this process ends: only for a child
// that the calling thread waits for, since the death signal follows the thread that started it.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd,
                    Apart apart, bool bound) {
  auto resolved = find_on_path(program);
  if (!resolved) return error(os_error_text(ENOENT));
  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  ChildSetup setup;
  setup.program = resolved->c_str();
  setup.argv = argv.data();
  setup.out_fd = out_fd, setup.err_fd = err_fd;
  setup.apart = apart;
  setup.parent = bound ? ::getpid() : 0;
  auto pid = clone_child(setup);
  // A program just written (the stored extractor) is busy while another thread's child still
  // holds a copy of its write descriptor between fork and exec; that passes in moments.
  for (int retry = 0; !pid && setup.exec_error == ETXTBSY && retry < 50; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid = clone_child(setup);
  }
  return pid;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Status start_detached(const std::string& program, const std::vector<std::string>& args, bool new_session) {
  auto pid = spawn(program, args, -1, -1, new_session ? Apart::Session : Apart::Group, false);
  if (!pid) return std::move(pid).take_error();
  // Reap the child when it ends so it never lingers as a zombie.
  std::thread([p = *pid] {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return {};
}

Result<RunResult> run_program(const std::string& program, const std::vector<std::string>& args,
                              const RunOptions& options) {
  Pipe out, err;
  if ((options.capture_stdout && !out.open()) || (options.capture_stderr && !err.open())) {
    int e = errno;
    out.close_all(), err.close_all();
    return error(os_error_text(e));
  }
  auto pid = spawn(program, args, out.w, err.w, Apart::Group, true);
  if (out.w >= 0) ::close(out.w), out.w = -1;
  if (err.w >= 0) ::close(err.w), err.w = -1;
  if (!pid) {
    out.close_all(), err.close_all();
    return std::move(pid).take_error();
  }

  RunResult result;
  auto started = std::chrono::steady_clock::now();
  auto over_time = [&] {
    return options.timeout.count() > 0 && std::chrono::steady_clock::now() - started >= options.timeout;
  };
  auto kill_child = [&] { ::kill(-*pid, SIGKILL); };
  bool killed = false;
  char buf[65536];
  int status = 0;
  bool reaped = false;
  while (true) {
    if (!killed && options.stop && options.stop->load(std::memory_order_relaxed)) {
      result.stopped = true, killed = true, kill_child();
    }
    if (!killed && over_time()) result.timed_out = true, killed = true, kill_child();
    if (killed) break;  // what is still unread is not waited for
    std::vector<pollfd> fds;
    if (out.r >= 0) fds.push_back({out.r, POLLIN, 0});
    if (err.r >= 0) fds.push_back({err.r, POLLIN, 0});
    if (fds.empty()) {
      pid_t w = ::waitpid(*pid, &status, WNOHANG);
      if (w == *pid) {
        reaped = true;
        break;
      }
      if (w < 0 && errno != EINTR) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    int n = ::poll(fds.data(), fds.size(), 50);
    if (n <= 0) continue;
    for (auto& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(p.fd, buf, sizeof buf);
      std::string& sink = p.fd == out.r ? result.out : result.err;
      if (got > 0) {
        size_t room = options.max_output > sink.size() ? options.max_output - sink.size() : 0;
        sink.append(buf, std::min<size_t>(room, static_cast<size_t>(got)));
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        int& fd = p.fd == out.r ? out.r : err.r;
        ::close(fd);
        fd = -1;
      }
    }
  }
  out.close_all(), err.close_all();
  while (!reaped && ::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {}
  result.exit_code = killed ? -1 : exit_code_of(status);
  return result;
}

}  // namespace platform
