// A few helper threads, started once, that sleep until a caller offers chunks. The caller never
// waits for a helper to start: it takes chunks itself, and waits only for those a helper has
// taken and is still working on.
#include "image/chunks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct Job {
  size_t chunks;
  const std::function<void(size_t)>* work;
  std::atomic<size_t> next{0};
  size_t helping = 0;  // helpers working on it, under the pool's lock
};

// Takes chunks of the job until none is left.
void take(Job& job) {
  for (size_t k; (k = job.next.fetch_add(1, std::memory_order_relaxed)) < job.chunks;) (*job.work)(k);
}

class Helpers {
 public:
  // Never destroyed: its threads sleep in it until the process ends.
  static Helpers& instance() {
    static Helpers* helpers = new Helpers;
    return *helpers;
  }

  void run(Job& job) {
    if (m_count == 0) return take(job);
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(&job);
    }
    m_wake.notify_all();
    take(job);
    std::unique_lock lock(m_mutex);
    if (auto it = std::find(m_jobs.begin(), m_jobs.end(), &job); it != m_jobs.end()) m_jobs.erase(it);
    m_idle.wait(lock, [&] { return job.helping == 0; });
  }

 private:
  Helpers() : m_count(std::min(std::max(std::thread::hardware_concurrency(), 1u) - 1, 7u)) {
    for (unsigned i = 0; i < m_count; ++i) std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return !m_jobs.empty(); });
      Job* job = m_jobs.front();
      // A job whose every chunk is taken leaves the queue; its caller waits for those inside it.
      if (job->next.load(std::memory_order_relaxed) >= job->chunks) {
        m_jobs.pop_front();
        continue;
      }
      ++job->helping;
      lock.unlock();
      take(*job);
      lock.lock();
      if (--job->helping == 0) m_idle.notify_all();
    }
  }

  const unsigned m_count;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_idle;
  std::deque<Job*> m_jobs;
};

}  // namespace

void run_chunks(size_t chunks, const std::function<void(size_t)>& work) {
  Job job{chunks, &work};
  if (chunks < 2) return take(job);
  Helpers::instance().run(job);
}
