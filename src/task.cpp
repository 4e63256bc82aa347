// Task bookkeeping: the events of a run, the run guard, and the task starter.
#include "task.h"

#include <cstdio>

#include "files/files.h"
#include "platform/clock.h"
#include "platform/thread.h"

// Pads each field, so 9:05:03 and 7 ms give "09:05:03.007"; the buffer holds those 12 characters
// and the terminator.
std::string log_timestamp() {
  auto t = platform::local_time(std::chrono::system_clock::now());
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

// The "log" event payload, shared by TaskLogger and TaskContext so that both send lines of the
// same shape.
static void emit_log(App* app, std::string_view source, std::string_view lvl, std::string_view msg) {
  SortedJson entry;
  entry["ts"] = log_timestamp();
  entry["source"] = source;
  entry["level"] = lvl;
  entry["msg"] = msg;
  app->emit("log", entry);
}

void TaskLogger::log(std::string_view lvl, std::string_view msg) const { emit_log(m_app, m_source, lvl, msg); }

TaskContext::TaskContext(App* app, std::string task_id, std::string source, StopFlag stop, uint32_t threads,
                         bool auto_fix_exif)
    : m_app(app),
      m_task_id(std::move(task_id)),
      m_source(std::move(source)),
      m_stop(std::move(stop)),
      m_threads(threads),
      m_auto_fix_exif(auto_fix_exif),
      m_done(std::make_shared<std::atomic<bool>>(false)) {}

void TaskContext::log(std::string_view lvl, std::string_view msg) const { emit_log(m_app, m_source, lvl, msg); }

void TaskContext::preview(std::string_view data_url) const {
  SortedJson p;
  p["taskId"] = m_task_id;
  p["dataUrl"] = data_url;
  m_app->emit("preview", p);
}

void TaskContext::done(bool ok) const {
  // exchange returns the old value, so only the first call over all copies of this context emits
  // and unregisters.
  if (m_done->exchange(true)) return;
  SortedJson p;
  p["taskId"] = m_task_id;
  p["ok"] = ok;
  m_app->emit("task_done", p);
  m_app->state().unregister_task(m_task_id, m_stop);
}

// For example, 0 gives 1, 8 stays 8, and 40 gives 16.
uint32_t clamp_threads(uint32_t n) { return n == 0 ? 1 : std::min<uint32_t>(n, 16); }

Status start_task(App& app, const std::string& task_id, const std::string& title,
                  std::function<void(TaskContext&)> run) {
  StopFlag flag = app.state().register_task(task_id);
  Settings s = app.state().settings();
  TaskContext ctx(&app, task_id, title, flag, clamp_threads(s.threadCount), s.autoFixExif);
  // Paired with activity().end(), which runs in the thread when it starts, or below when it cannot
  // start.
  app.activity().begin();
  auto body = [ctx, run = std::move(run)]() mutable {
    // A copy apart from ctx, which run gets by reference; it shares the done flag, so done(false)
    // below does nothing when run has already ended the task.
    TaskContext guard = ctx;
    try {
      RunNames::Scope names(std::make_shared<RunNames>());  // the output names of this run alone
      run(ctx);
    } catch (...) {
      // Nothing may escape the thread here, so the activity end below is still reached.
      try {
        guard.log(level::error, kTaskCrashText);
        guard.done(false);
      } catch (...) {}
    }
    guard.app().activity().end();
  };
  // The body never runs in this case, so its unregistering and activity end happen here.
  if (auto started = platform::start_thread(std::move(body)); !started) {
    app.state().unregister_task(task_id, flag);
    app.activity().end();
    return error("任务线程启动失败：" + started.error());
  }
  return {};
}
