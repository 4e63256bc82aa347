// Runs quarmel-driver through the shell with a controlled environment.
#include "support/driver_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Single quotes keep the shell from expanding anything; each quote inside becomes '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string request(int id, const std::string& cmd, const std::string& args_json) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":" + json::quote(cmd) + ",\"args\":" + args_json + "}";
}

// The driver sees only what m_env holds, because command_line starts it under env -i; PATH alone
// comes from the test's own environment, with a fallback when that is unset.
Driver::Driver() {
  m_env["HOME"] = m_home.path().string();
  m_env["XDG_CONFIG_HOME"] = (m_home / "config").string();
  m_env["XDG_DATA_HOME"] = (m_home / "data").string();
  m_env["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  m_env["TMPDIR"] = (m_home / "tmp").string();
  // Only TMPDIR's folder is created here; the HOME and XDG paths are just set.
  fs::create_directories(m_home / "tmp");
}

void Driver::prepend_path(const fs::path& dir) { m_env["PATH"] = dir.string() + ":" + m_env["PATH"]; }

// Writes a fontconfig file that lists only these folders, with its cache inside the temporary
// home, and points FONTCONFIG_FILE at it.
void Driver::show_only_fonts_in(const std::vector<fs::path>& dirs) {
  std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
  for (const fs::path& dir : dirs) conf += "  <dir>" + dir.string() + "</dir>\n";
  conf += "  <cachedir>" + (m_home / "fontconfig").string() + "</cachedir>\n</fontconfig>\n";
  m_env["FONTCONFIG_FILE"] = m_home.write("fonts.conf", conf).string();
}

fs::path Driver::own_program_folder(const std::string& program_name) {
  fs::path dir = m_home / "app";
  fs::create_directories(dir);
  m_program = dir / program_name;
  std::error_code ec;
  // Linking fails across file systems, so a copy is made instead; a failing copy throws.
  fs::create_hard_link(QUARMEL_DRIVER_PATH, m_program, ec);
  if (ec) fs::copy_file(QUARMEL_DRIVER_PATH, m_program);
  return dir;
}

DriverRun Driver::run(const std::vector<std::string>& requests) const { return run_fed(requests, false, 0); }

DriverRun Driver::run_in_turn(const std::vector<std::string>& requests, int pause_seconds) const {
  return run_fed(requests, true, pause_seconds);
}

DriverRun Driver::run_fed(const std::vector<std::string>& requests, bool in_turn, int pause_seconds) const {
  fs::path in = m_home / "driver-in.jsonl", out = m_home / "driver-out.jsonl";
  fs::remove(out);  // the feeder below must never see an earlier run's answers
  {
    std::ofstream f(in, std::ios::binary);
    for (const auto& r : requests) f << r << "\n";
  }
  // In turn: a shell feeds the requests one at a time, each once the previous id has an answer.
  std::string feed;
  if (in_turn) {
    feed = "{ ";
    for (size_t i = 0; i < requests.size(); ++i) {
      fs::path one = m_home / ("driver-in-" + std::to_string(i) + ".jsonl");
      std::ofstream(one, std::ios::binary) << requests[i] << "\n";
      if (i > 0) {
        // The previous request's id is dumped as JSON, so id 3 gives the pattern ^{"id":3, which
        // matches only a line that begins with that id; event lines begin with event and never
        // match.
        std::string answered = "^{\"id\":" + json::dump(json::parse_strict(requests[i - 1]).value()["id"]) + ",";
        // Checks the output every 0.05 s, at most 1200 times, which is a minute, then sleeps
        // pause_seconds before catting the next request; after the minute it feeds the request
        // anyway.
        feed += "for t in $(seq 1200); do grep -q " + shell_quote(answered) + " " + shell_quote(out.string()) +
                " && break; sleep 0.05; done; sleep " + std::to_string(pause_seconds) + "; ";
      }
      feed += "cat " + shell_quote(one.string()) + "; ";
    }
    feed += "} | ";
  }
  // A batch run reads its input file through a redirection; an in-turn run has none, because the
  // feed pipe is already the driver's stdin.
  std::string cmd = command_line(feed, in_turn ? "" : " < " + shell_quote(in.string()), out);
  return read_run(std::system(cmd.c_str()), out);
}

std::string Driver::command_line(const std::string& feed, const std::string& input, const fs::path& out) const {
  // timeout signals the driver after m_time_limit seconds and kills it if it is still running 5 s
  // later; env -i starts it with an empty environment.
  std::string cmd = m_time_limit > 0 ? "timeout -k 5 " + std::to_string(m_time_limit) + " env -i" : "env -i";
  // The cd comes first so that the whole pipeline, feeder and driver, runs in m_cwd; if the cd
  // fails, the driver never starts.
  if (!m_cwd.empty()) cmd = "cd " + shell_quote(m_cwd.string()) + " && " + feed + cmd;
  else cmd = feed + cmd;
  // Names go in unquoted and values quoted, in the map's key order.
  for (const auto& [k, v] : m_env) cmd += " " + k + "=" + shell_quote(v);
  for (const std::string& word : m_launcher) cmd += " " + shell_quote(word);
  return cmd + " " + shell_quote(m_program.string()) + input + " > " + shell_quote(out.string());
}

DriverRun Driver::read_run(int status, const fs::path& out) {
  DriverRun run;
  // A process ended by a signal, or a failed system call, gives -1; a normal exit gives its code.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream f(out, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    run.raw.push_back(line);
    auto parsed = json::parse_strict(line);
    EXPECT_TRUE(parsed.ok()) << "driver printed a line that is not JSON: " << line;
    // A line that is not JSON still takes its place as an empty Json, so lines and raw stay
    // aligned index for index.
    run.lines.push_back(parsed ? *parsed : Json());
  }
  return run;
}

DriverRun Driver::run_tasks_in_turn(const std::vector<std::string>& requests,
                                    const std::function<void(size_t)>& between) const {
  // Uses the same output file as run_fed, cleared first so that earlier task_done lines are not
  // counted.
  const fs::path out = m_home / "driver-out.jsonl";
  fs::remove(out);
  const auto tasks_done = [&out] {
    std::ifstream f(out, std::ios::binary);
    size_t n = 0;
    // Rereads the whole output file on each call and counts the lines that begin with a task_done
    // event.
    for (std::string line; std::getline(f, line);) n += line.find("{\"event\":\"task_done\"") == 0;
    return n;
  };
  FILE* in = start_fed(out);
  if (!in) return {};
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) {
      // Polls every 20 ms, at most 6000 times (two minutes), until i tasks have ended; if the wait
      // runs out, the EXPECT below fails the test but the request is still sent.
      for (int tries = 0; tasks_done() < i && tries < 6000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_EQ(tasks_done(), i) << "request " << i << " was sent before the task before it ended";
      between(i);
    }
    std::fputs((requests[i] + "\n").c_str(), in);
    // Without the flush, stdio could hold the line in its buffer until pclose, and the driver
    // would not see it while the loop waits.
    std::fflush(in);
  }
  // pclose ends the input and waits for the driver to exit, so the file is complete when read_run
  // reads it.
  return read_run(::pclose(in), out);
}

FILE* Driver::start_fed(const fs::path& out) const {
  // The driver's stdin is the write end of this pipe; its stdout reaches out through the shell's
  // redirection.
  FILE* in = ::popen(command_line("", "", out).c_str(), "w");
  if (!in) ADD_FAILURE() << "the driver could not be started";
  return in;
}

DriverRun Driver::run_paced(const std::vector<std::string>& requests,
                            const std::function<void(const std::string& line)>& on_line) const {
  const fs::path in = m_home / "driver-in.jsonl", out = m_home / "driver-out.fifo";
  {
    std::ofstream f(in, std::ios::binary);
    for (const auto& r : requests) f << r << "\n";
  }
  fs::remove(out);
  if (::mkfifo(out.c_str(), 0600) != 0) {
    ADD_FAILURE() << "no pipe for the driver's output";
    return {};
  }
  // The pipe is made one page long before the driver opens it: this end also writes, so that the
  // reading end opens at once and the pipe lives until the driver is there.
  const int keep = ::open(out.c_str(), O_RDWR | O_CLOEXEC);
  // Both descriptors carry O_CLOEXEC, so the shell and driver started below do not inherit them;
  // an inherited write end would keep the read from ever seeing the end of the output.
  const int fd = keep < 0 ? -1 : ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fcntl(keep, F_SETPIPE_SZ, 4096) < 0) {
    ADD_FAILURE() << "the driver's output pipe could not be set up";
    return {};
  }
  FILE* shell = ::popen(command_line("", " < " + shell_quote(in.string()), out).c_str(), "r");
  if (!shell) {
    ::close(keep), ::close(fd);
    ADD_FAILURE() << "the driver could not be started";
    return {};
  }
  DriverRun run;
  std::string pending;
  char buf[4096];
  bool first = true;
  // read returns 0 only once every write end is closed; after keep is closed, that means once the
  // driver's side has closed.
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) {
    if (first) ::close(keep), first = false;  // the driver writes now: its end alone decides the end
    pending.append(buf, static_cast<size_t>(got));
    // Takes each complete line off the front of pending; text after the last newline waits for the
    // next read.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      auto parsed = json::parse_strict(line);
      EXPECT_TRUE(parsed.ok()) << "driver printed a line that is not JSON: " << line;
      run.raw.push_back(line);
      run.lines.push_back(parsed ? *parsed : Json());
      // on_line runs on this thread before the next read, so while it runs the driver can put at
      // most one page into the pipe.
      on_line(line);
    }
  }
  if (first) ::close(keep);
  ::close(fd);
  const int status = ::pclose(shell);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The request always has id 1, so callers read its answer with answer(1).
DriverRun Driver::call(const std::string& cmd, const std::string& args_json) const {
  return run({request(1, cmd, args_json)});
}

DriverRun Driver::run_task(const std::string& cmd, const std::string& task_id, const Json& args) const {
  return call(cmd, json::dump(Json{{"taskId", task_id}, {"args", args}}));
}

// Event lines have no id and are skipped; the first line with a matching id wins.
const Json& DriverRun::answer(int id) const {
  for (const Json& l : lines) {
    if (l.contains("id") && l["id"] == id) return l;
  }
  // When nothing matches, the test fails and a static empty Json is returned, so the caller can
  // still index it.
  static const Json none;
  ADD_FAILURE() << "no answer for request " << id;
  return none;
}

std::string DriverRun::raw_answer(int id) const {
  // A text match: it finds an answer only when id is the first key, written without spaces, and it
  // gives an empty string when there is none.
  std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  for (const auto& r : raw) {
    if (r.rfind(prefix, 0) == 0) return r;
  }
  return {};
}

std::vector<Json> DriverRun::events(std::string_view name) const {
  std::vector<Json> out;
  for (const Json& l : lines) {
    if (l.contains("event") && l["event"] == name) out.push_back(l["payload"]);
  }
  return out;
}

std::vector<std::string> DriverRun::log_lines() const {
  std::vector<std::string> out;
  // A payload {"level":"warn","msg":"x"} gives "warn x".
  for (const Json& e : events("log")) out.push_back(e["level"].get<std::string>() + " " + e["msg"].get<std::string>());
  return out;
}

std::string DriverRun::log_text() const {
  std::string s;
  for (const auto& l : log_lines()) s += l + "\n";
  return s;
}

bool DriverRun::has_line(const std::string& line) const {
  auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string DriverRun::error_of(int id) const {
  const Json& a = answer(id);
  // The error text is still returned when the EXPECT fails; an answer without an error field gives
  // an empty string.
  EXPECT_EQ(a["ok"], false) << a.dump();
  return a.contains("error") ? a["error"].get<std::string>() : "";
}

bool DriverRun::task_ok() const {
  auto done = events("task_done");
  EXPECT_EQ(done.size(), 1u) << log_text();
  // With two or more task_done events the test fails, yet the last one's ok is still returned.
  return !done.empty() && done.back()["ok"] == true;
}

LiveDriver::LiveDriver(const std::string& memory_budget) {
  // Must be set before start_fed, because the environment is fixed into the command line when the
  // driver starts.
  if (!memory_budget.empty()) m_driver.set_env("QUARMEL_MEMORY_BUDGET", memory_budget);
  m_input = m_driver.start_fed(log());
}

LiveDriver::~LiveDriver() {
  if (m_input) close();
}

void LiveDriver::send(const std::string& line) {
  std::fputs((line + "\n").c_str(), m_input);
  std::fflush(m_input);
}

void LiveDriver::start(const std::string& task_id, const std::string& cmd, const Json& args) {
  // m_id starts at 1 and is raised first, so the first request sent by start or stop has id 2.
  send(request(++m_id, cmd, json::dump(Json{{"taskId", task_id}, {"args", args}})));
}

void LiveDriver::stop(const std::string& task_id) {
  send(request(++m_id, "stop_task", json::dump(Json{{"taskId", task_id}})));
}

DriverRun LiveDriver::close() {
  const int status = ::pclose(m_input);
  // Cleared so that the destructor, which closes only while m_input is set, does not close the
  // pipe again.
  m_input = nullptr;
  return Driver::read_run(status, log());
}

// Rereads the whole output file on each call, so it sees only what has reached the file so far; a
// line that does not parse, such as one cut off mid-write, is skipped, but it still counts toward
// n.
LiveDriver::Task LiveDriver::task(const std::string& title, const std::string& task_id) const {
  Task t;
  std::ifstream in(log());
  std::string line;
  for (size_t n = 0; std::getline(in, line); ++n) {
    auto j = json::parse_strict(line);
    if (!j || !j->contains("event")) continue;
    const Json& payload = (*j)["payload"];
    if ((*j)["event"] == "log" && payload["source"] == title) {
      t.lines.push_back(std::string(payload["level"]) + " " + std::string(payload["msg"]));
    }
    if ((*j)["event"] == "task_done" && payload["taskId"] == task_id) {
      // With several task_done events, times_done counts them all, while done_at and ok come from
      // the last.
      t.done = true, t.done_at = n, ++t.times_done, t.ok = payload["ok"] == true;
    }
  }
  return t;
}

size_t LiveDriver::wait_for_lines(const std::string& title, const std::string& prefix, size_t n) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Only the log lines of the returned Task are used here, so no task id is given.
    const size_t count = count_lines(task(title, "").lines, prefix);
    // Returns the first count that reaches n, or at the deadline whatever count there is, so the
    // caller compares the result with n; the loop rereads the file every 2 ms.
    if (count >= n || std::chrono::steady_clock::now() > deadline) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

size_t LiveDriver::count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
  // rfind(prefix, 0) looks only at position 0, so this counts the lines that begin with prefix.
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}
