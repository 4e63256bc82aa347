// Fixed thread pools behind the asynchronous runtime.
#include "async_runtime.h"

#include <algorithm>

ThreadPool::ThreadPool(size_t threads) {
  for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_cv.notify_all();
  for (auto& t : m_threads) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_cv.notify_one();
}

void ThreadPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [&] { return m_closing || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    try {
      job();
    } catch (...) {
      // Units catch their own failures; a stray one must not end the worker.
    }
  }
}

AsyncRuntime::AsyncRuntime()
    : m_workers(std::max(2u, std::thread::hardware_concurrency())),
      m_blocking(std::max(4u, std::thread::hardware_concurrency())) {}
