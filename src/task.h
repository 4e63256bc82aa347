// Task bookkeeping: the context a run receives, its log/preview/done events, and the task starter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app.h"

namespace level {
inline constexpr const char* info = "info";
inline constexpr const char* ok = "ok";
inline constexpr const char* error = "error";
}  // namespace level

// Local time now as "%H:%M:%S%.3f".
std::string log_timestamp();

class TaskLogger {
 public:
  TaskLogger(App* app, std::string source) : m_app(app), m_source(std::move(source)) {}
  void log(std::string_view level, std::string_view msg) const;

 private:
  App* m_app;
  std::string m_source;
};

class TaskContext {
 public:
  TaskContext(App* app, std::string task_id, std::string source, StopFlag stop, uint32_t threads, bool auto_fix_exif);

  App& app() const { return *m_app; }
  const std::string& task_id() const { return m_task_id; }
  const std::string& source() const { return m_source; }
  const StopFlag& stop_flag() const { return m_stop; }
  bool stopped() const { return m_stop->load(std::memory_order_relaxed); }
  uint32_t threads() const { return m_threads; }
  bool auto_fix_exif() const { return m_auto_fix_exif; }

  void log(std::string_view level, std::string_view msg) const;
  void preview(std::string_view data_url) const;
  // Sends "task_done" (once per run; later calls do nothing) and leaves the task table.
  void done(bool ok) const;
  TaskLogger logger() const { return TaskLogger(m_app, m_source); }

 private:
  App* m_app;
  std::string m_task_id;
  std::string m_source;
  StopFlag m_stop;
  uint32_t m_threads;
  bool m_auto_fix_exif;
  std::shared_ptr<std::atomic<bool>> m_done;  // shared by every copy of this context
};

// The worker count from the setting: 0 gives 1, above 16 gives 16.
uint32_t clamp_threads(uint32_t thread_count);

inline constexpr const char* kTaskCrashText = "任务内部发生异常，已中止。";

// Registers the task, copies the settings it needs, starts its thread under the run guard.
// Returns an error text when the thread cannot be started (the task is then unregistered).
Status start_task(App& app, const std::string& task_id, const std::string& title,
                  std::function<void(TaskContext&)> run);
