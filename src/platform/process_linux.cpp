// Child processes on Linux: posix_spawn, no shell, stdin from /dev/null, other descriptors closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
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

// Spawns the program with stdin from /dev/null and the given descriptors for stdout and stderr
// (-1: /dev/null).
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd,
                    Apart apart = Apart::Group) {
  auto resolved = find_on_path(program);
  if (!resolved) return error(os_error_text(ENOENT));
  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A group of its own, so that a kill reaches whatever the child starts in turn.
  posix_spawnattr_setpgroup(&attr, 0);
  short apart_flag = apart == Apart::Session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | apart_flag);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, resolved->c_str(), &fa, &attr, argv.data(), environ);
  // A program just written (the stored extractor) is busy while another thread's child still
  // holds a copy of its write descriptor between fork and exec; that passes in moments.
  for (int retry = 0; rc == ETXTBSY && retry < 50; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rc = ::posix_spawn(&pid, resolved->c_str(), &fa, &attr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return error(os_error_text(rc));
  return pid;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Status start_detached(const std::string& program, const std::vector<std::string>& args, bool new_session) {
  auto pid = spawn(program, args, -1, -1, new_session ? Apart::Session : Apart::Group);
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
  auto pid = spawn(program, args, out.w, err.w);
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
