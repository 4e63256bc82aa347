// The application handle every command and task holds: state, events, runtime, activity.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

#include "app_state.h"
#include "async_runtime.h"
#include "host.h"
#include "json/json.h"

// Counts outstanding answers and running task threads, so a front-end can wait for quiet.
class Activity {
 public:
  void begin();
  void end();
  void wait_idle();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  long m_count = 0;
};

class App {
 public:
  App(Host& host, std::unique_ptr<AppState> state);

  AppState& state() { return *m_state; }
  AsyncRuntime& runtime() { return m_runtime; }
  Activity& activity() { return m_activity; }

  // Emits an event whose payload is written with sorted keys; failures are ignored.
  void emit(std::string_view event, const SortedJson& payload);
  // Emits an event whose payload is one JSON string.
  void emit_text(std::string_view event, std::string_view text);
  void request_exit() { m_host.request_exit(); }

 private:
  Host& m_host;
  std::unique_ptr<AppState> m_state;
  AsyncRuntime m_runtime;
  Activity m_activity;
};
