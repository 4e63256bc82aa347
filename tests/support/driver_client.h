// Runs the real quarmel-driver on a batch of requests and collects its output lines.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/temp_dir.h"

struct DriverRun {
  int exit_code = -1;
  std::vector<Json> lines;       // every stdout line, parsed, in order
  std::vector<std::string> raw;  // the same lines as text

  // The answer line of request `id` (fails the test when missing).
  const Json& answer(int id) const;
  std::string raw_answer(int id) const;
  // Every event line of this name, in order.
  std::vector<Json> events(std::string_view name) const;

  // The "log" events as "{level} {msg}", in order; all of them as one text, a line each.
  std::vector<std::string> log_lines() const;
  std::string log_text() const;
  bool has_line(const std::string& line) const;
  // The error text of request `id` (fails the test when it answered ok).
  std::string error_of(int id) const;
  // Exactly one task_done was sent, and its ok (fails the test when there was none or more).
  bool task_ok() const;
};

class Driver {
 public:
  // A driver whose XDG folders and HOME lie in a fresh temporary folder.
  Driver();
  const TempDir& home() const { return m_home; }
  fs::path config_dir() const { return m_home / "config/com.orvendi.quarmel"; }
  void set_env(const std::string& key, const std::string& value) { m_env[key] = value; }
  // Puts a folder first on PATH (for recording stubs of outside programs).
  void prepend_path(const fs::path& dir);
  // Kills a driver still running after this long (its exit code is then not 0), so that a run
  // that would hang fails instead.
  void limit_time(int seconds) { m_time_limit = seconds; }
  // Lets the driver's font catalogue (fontconfig) see only the fonts in these folders.
  void show_only_fonts_in(const std::vector<fs::path>& dirs);
  // The catalogue sees only the DejaVu fonts, as on a machine without any Chinese font.
  void hide_chinese_fonts() { show_only_fonts_in({"/usr/share/fonts/truetype/dejavu"}); }
  // Starts the driver in this folder (for relative paths in the requests).
  void run_in(const fs::path& dir) { m_cwd = dir; }
  // Runs a hard link of the driver in a folder of this test's own and returns that folder, so
  // that what the program keeps beside itself ("bin") stays with the test.
  fs::path own_program_folder(const std::string& program_name = "quarmel-driver");

  // Sends the lines (request JSON texts) and waits for the driver to end.
  DriverRun run(const std::vector<std::string>& requests) const;
  // Sends each request only once the one before it has been answered (waiting at most a
  // minute for each), after a further pause of `pause_seconds`.
  DriverRun run_in_turn(const std::vector<std::string>& requests, int pause_seconds = 0) const;
  // Sends each task request once every task before it has sent its task_done, all to one
  // driver; `between(i)` runs just before request i (i > 0) is sent.
  DriverRun run_tasks_in_turn(const std::vector<std::string>& requests,
                              const std::function<void(size_t)>& between) const;
  // Starts the driver through a launcher: `words` (a program and its arguments) come before it.
  void launch_through(std::vector<std::string> words) { m_launcher = std::move(words); }
  // Sends the lines and hands each output line to `on_line` as it comes. The driver writes into a
  // pipe of one page that only this reader empties, so a line longer than half a page is written
  // only once the line before it was handed over: the test acts between two steps of a run.
  DriverRun run_paced(const std::vector<std::string>& requests,
                      const std::function<void(const std::string& line)>& on_line) const;
  // One request: {"id":1,"cmd":cmd,"args":args_json}.
  DriverRun call(const std::string& cmd, const std::string& args_json = "{}") const;
  // One task: {"id":1,"cmd":cmd,"args":{"taskId":task_id,"args":args}}. The driver ends once the
  // task has sent its task_done, so the run holds the task's every line.
  DriverRun run_task(const std::string& cmd, const std::string& task_id, const Json& args) const;
  // Starts the driver with its output going into `out` and returns the pipe its input lines go
  // into (pclose ends the input and waits for it); none, and the test failed, when it could not
  // be started.
  FILE* start_fed(const fs::path& out) const;
  // The lines a driver wrote into `out` (the test fails at each line that is not JSON), and how it
  // ended (a status of system or pclose).
  static DriverRun read_run(int status, const fs::path& out);

 private:
  DriverRun run_fed(const std::vector<std::string>& requests, bool in_turn, int pause_seconds) const;
  // The shell command that runs the driver: `feed` piped in front, `input` (a redirection) after
  // it, its output into `out`.
  std::string command_line(const std::string& feed, const std::string& input, const fs::path& out) const;

  TempDir m_home;
  std::map<std::string, std::string> m_env;
  int m_time_limit = 0;
  fs::path m_cwd;
  fs::path m_program = QUARMEL_DRIVER_PATH;
  std::vector<std::string> m_launcher;
};

std::string request(int id, const std::string& cmd, const std::string& args_json = "{}");

// A driver fed one line at a time while it runs, its output lines read back as they come.
class LiveDriver {
 public:
  // With a `memory_budget`, the driver's QUARMEL_MEMORY_BUDGET.
  explicit LiveDriver(const std::string& memory_budget = "");
  ~LiveDriver();
  LiveDriver(const LiveDriver&) = delete;
  LiveDriver& operator=(const LiveDriver&) = delete;

  void send(const std::string& line);
  void start(const std::string& task_id, const std::string& cmd, const Json& args);
  void stop(const std::string& task_id);
  // Ends the input and waits for the driver to finish every task; its whole output, every line of
  // which must be JSON.
  DriverRun close();

  // The log messages so far of the task of this title ("{level} {msg}"), and how the task of
  // this id has ended.
  struct Task {
    std::vector<std::string> lines;
    bool done = false;
    size_t done_at = 0;  // the place of its task_done among the output lines
    size_t times_done = 0;
    bool ok = false;  // its last task_done's
  };
  Task task(const std::string& title, const std::string& task_id) const;
  // Waits (a minute at most) until the task of this title has logged `n` lines that begin with
  // `prefix`; the count then.
  size_t wait_for_lines(const std::string& title, const std::string& prefix, size_t n) const;
  static size_t count_lines(const std::vector<std::string>& lines, const std::string& prefix);

 private:
  fs::path log() const { return m_driver.home() / "live-out.jsonl"; }
  Driver m_driver;
  FILE* m_input = nullptr;
  int m_id = 1;
};
