// Child processes: started without a shell, stdin from /dev/null, descriptors closed on exec.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace platform {

// The first executable file of this name on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Starts the program (a path, or a bare name looked up on PATH) and does not wait for it; with
// `new_session` it leads a session of its own, apart from this program's terminal and group.
Status start_detached(const std::string& program, const std::vector<std::string>& args, bool new_session = false);

struct RunOptions {
  std::chrono::milliseconds timeout{0};     // 0: no limit
  const std::atomic<bool>* stop = nullptr;  // polled while waiting; set: the child is killed
  bool capture_stdout = true;
  bool capture_stderr = false;
  size_t max_output = 16 * 1024 * 1024;  // output past this is read and dropped
};

struct RunResult {
  int exit_code = -1;  // -1 when killed or ended by a signal
  bool timed_out = false;
  bool stopped = false;
  std::string out;
  std::string err;
};

// A path as one argument of a child program: a relative path that begins with "-" goes as
// "./…", so that the program cannot take it for an option.
inline std::string path_argument(const std::filesystem::path& path) {
  const std::string text = path.string();
  return path.is_relative() && text.starts_with('-') ? "./" + text : text;
}

// Runs the program to its end (or the time limit / stop flag), collecting its output. A child
// runs in a process group of its own; at the time limit or a stop the whole group is killed and
// the wait ends, even when something the child started still holds its output open.
Result<RunResult> run_program(const std::string& program, const std::vector<std::string>& args,
                              const RunOptions& options = {});

// "{message} (os error {code})" for an errno value.
std::string os_error_text(int code);

}  // namespace platform
