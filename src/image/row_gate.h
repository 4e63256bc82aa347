// How far a picture being made on one thread may be read on another: the count of its rows from
// the top that are final, raised as they become so, or the picture given up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class RowGate {
 public:
  // The first `rows` rows are final (a lower count than before changes nothing).
  void open_to(uint32_t rows) {
    {
      std::lock_guard hold(m_lock);
      if (rows <= m_rows) return;
      m_rows = rows;
    }
    m_changed.notify_all();
  }
  // No more rows will come.
  void abandon() {
    {
      std::lock_guard hold(m_lock);
      m_abandoned = true;
    }
    m_changed.notify_all();
  }
  // Waits until the first `rows` rows are final: true, or false once the picture is given up.
  bool wait_for(uint32_t rows) {
    std::unique_lock hold(m_lock);
    m_changed.wait(hold, [&] { return m_rows >= rows || m_abandoned; });
    return m_rows >= rows;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint32_t m_rows = 0;
  bool m_abandoned = false;
};
