// The asynchronous runtime: a few worker threads for command units and a pool for blocking jobs.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/result.h"

class ThreadPool {
 public:
  explicit ThreadPool(size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  bool m_closing = false;
};

class AsyncRuntime {
 public:
  AsyncRuntime();
  // Runs a command unit on a worker thread.
  void spawn(std::function<void()> unit) { m_workers.post(std::move(unit)); }

  // Runs `job` on the blocking-job pool and waits for it. A job that throws gives the failure's
  // text as the error, for the command to word.
  template <class F>
  auto run_blocking(F job) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
    auto future = task->get_future();
    m_blocking.post([task] { (*task)(); });
    try {
      return future.get();
    } catch (const std::exception& e) { return error(e.what()); } catch (...) {
      return error("unknown failure");
    }
  }

 private:
  ThreadPool m_workers;
  ThreadPool m_blocking;
};
