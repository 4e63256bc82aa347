// The application handle: event emission and the activity counter.
#include "app.h"

void Activity::begin() {
  std::lock_guard lock(m_mutex);
  ++m_count;
}

void Activity::end() {
  std::lock_guard lock(m_mutex);
  if (--m_count == 0) m_cv.notify_all();
}

void Activity::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_count <= 0; });
}

App::App(Host& host, std::unique_ptr<AppState> state) : m_host(host), m_state(std::move(state)) {}

void App::emit(std::string_view event, const SortedJson& payload) {
  try {
    m_host.emit(event, json::dump(payload));
  } catch (...) {
    // A failed emission is ignored: the sender goes on.
  }
}

void App::emit_text(std::string_view event, std::string_view text) {
  try {
    m_host.emit(event, json::quote(text));
  } catch (...) {}
}
