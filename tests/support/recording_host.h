// A Host that records every event as "{name} {payload}", for tests of runs without a front-end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"

class RecordingHost : public Host {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::string(event) + " " + payload);
    m_cv.notify_all();
  }
  void request_exit() override {}

  // Waits (with a deadline) until `n` events have arrived and returns them.
  std::vector<std::string> wait_for(size_t n) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_events.size() >= n; });
    return m_events;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_events;
};

// An event text without its log time stamp, so log lines compare exactly.
inline std::string without_ts(std::string e) {
  auto p = e.find(",\"ts\":\"");
  if (p != std::string::npos) e.erase(p, 20);
  return e;
}
