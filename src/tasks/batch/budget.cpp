// The memory budget of the batch tasks: one for the program, shared by every batch run at once,
// sized when the first of them starts from QUARMEL_MEMORY_BUDGET or the memory available.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/memory.h"
#include "tasks/batch/batch.h"
#include "util/text.h"

namespace {

// How often a wait for the budget looks at its run's stop flag, which nothing signals.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

}  // namespace

bool MemoryBudget::fits(const Waiter& w) const {
  // Alone, a picture larger than the whole budget still runs.
  return m_used + w.bytes <= m_limit || m_used - w.kept_bytes() == m_for_runs;
}

bool MemoryBudget::must_give_back(const Waiter& w) const {
  if (!w.kept || m_giving || fits(*m_queue.front())) return false;
  // A picture in progress still holds some: when it ends, its worker gives it back or comes to
  // wait with it kept, and the first in turn is looked at again.
  if (m_used - m_for_runs > m_kept_waiting) return false;
  // Waiters give back from the last in turn, one at a time, until the first fits.
  for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
    if ((*it)->kept) return *it == &w;
  }
  return false;
}

void MemoryBudget::give_back(Waiter& w, std::unique_lock<std::mutex>& lock) {
  m_giving = true;
  const uint64_t bytes = w.kept->bytes;
  // The buffers are freed before their bytes count as free, so what the process holds stays
  // within the budget.
  lock.unlock();
  w.kept->give_back();
  lock.lock();
  m_used -= bytes;
  m_kept_waiting -= bytes;
  w.kept->bytes = 0;
  w.kept = nullptr;
  w.bytes += bytes;
  m_giving = false;
  m_cv.notify_all();
}

bool MemoryBudget::acquire(uint64_t bytes, const std::atomic<bool>* stop, KeptHold* kept) {
  std::unique_lock lock(m_mutex);
  Waiter me{bytes, kept && kept->bytes ? kept : nullptr, stop};
  if (m_queue.empty() && fits(me)) {
    m_used += bytes;
    return true;
  }
  m_queue.push_back(&me);
  m_kept_waiting += me.kept_bytes();
  m_waiting.fetch_add(1, std::memory_order_relaxed);
  // A hold that waits is no longer in progress: the waiters look again at who gives back.
  m_cv.notify_all();
  auto served = [&] { return m_queue.front() == &me && fits(me); };
  auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
  while (!served() && !stopped()) {
    if (must_give_back(me)) {
      give_back(me, lock);
      continue;
    }
    if (stop) m_cv.wait_for(lock, kStopPoll);
    else m_cv.wait(lock);
  }
  const bool taken = !stopped() && served();
  if (taken) m_used += me.bytes;
  m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &me));
  m_kept_waiting -= me.kept_bytes();
  m_waiting.fetch_sub(1, std::memory_order_relaxed);
  lock.unlock();
  // The next in turn may fit now, or be first now that a stopped request left.
  m_cv.notify_all();
  return taken;
}

bool MemoryBudget::only_equals_wait(const std::atomic<bool>* run, uint64_t bytes) const {
  std::lock_guard lock(m_mutex);
  return only_equals_locked(run, bytes);
}

bool MemoryBudget::only_equals_locked(const std::atomic<bool>* run, uint64_t bytes) const {
  // Pictures of one folder differ a little in what they need (their files' sizes): an eighth
  // more either way still counts as equal. A hold much larger than the waiting requests is not
  // passed on: kept from one large picture, it would run the rest of the folder one or two
  // pictures at a time.
  const uint64_t most = bytes + bytes / 8, least = bytes - bytes / 9;
  return std::all_of(m_queue.begin(), m_queue.end(), [&](const Waiter* w) {
    const uint64_t asks = w->bytes + w->kept_bytes();
    return w->run == run && asks <= most && asks >= least;
  });
}

bool MemoryBudget::try_acquire(uint64_t bytes, const std::atomic<bool>* run, uint64_t need) {
  std::lock_guard lock(m_mutex);
  if (m_used + bytes > m_limit) return false;
  if (!m_queue.empty() && !(run && only_equals_locked(run, need))) return false;
  m_used += bytes;
  return true;
}

void MemoryBudget::release(uint64_t bytes) {
  {
    std::lock_guard lock(m_mutex);
    m_used -= std::min(bytes, m_used);
  }
  m_cv.notify_all();
}

void MemoryBudget::hold_for_run(uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  m_used += bytes;
  m_for_runs += bytes;
}

void MemoryBudget::release_for_run(uint64_t bytes) {
  {
    std::lock_guard lock(m_mutex);
    bytes = std::min(bytes, m_for_runs);
    m_for_runs -= bytes;
    m_used -= bytes;
  }
  m_cv.notify_all();
}

void MemoryBudget::resize(uint64_t limit) {
  {
    std::lock_guard lock(m_mutex);
    m_limit = limit;
  }
  m_cv.notify_all();
}

uint64_t MemoryBudget::limit() const {
  std::lock_guard lock(m_mutex);
  return m_limit;
}

uint64_t MemoryBudget::used() const {
  std::lock_guard lock(m_mutex);
  return m_used;
}

namespace {

// What the variable's value is trimmed of, around it.
constexpr std::string_view kBlanks = " \t\n\r\v\f";

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::optional<uint64_t> parse_memory_size(std::string_view text) {
  text = trimmed(text);
  unsigned shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k': shift = 10; break;
      case 'M':
      case 'm': shift = 20; break;
      case 'G':
      case 'g': shift = 30; break;
      default: break;
    }
    if (shift) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

namespace {

// Where the memory available cannot be read.
constexpr uint64_t kFallbackBudget = uint64_t{2} << 30;
// How much of a value that cannot be read its warning shows.
constexpr size_t kShownCharacters = 64;

std::string size_text(uint64_t bytes) {
  return text::fmt("{} MiB", std::to_string((bytes + (uint64_t{1} << 19)) >> 20));
}

// The value as one line of at most kShownCharacters characters: control characters become
// spaces, bytes that are not UTF-8 the replacement character, and a longer value ends in "…".
std::string shown_value(std::string_view value) {
  const std::u32string chars = text::to_u32(text::lossy_utf8(trimmed(value)));
  std::string shown;
  for (size_t i = 0; i < chars.size() && i < kShownCharacters; ++i) {
    const char32_t c = chars[i];
    text::append_utf8(shown, c < 0x20 || (c >= 0x7F && c < 0xA0) ? U' ' : c);
  }
  if (chars.size() > kShownCharacters) shown += "…";
  return shown;
}

std::string unreadable_warning(std::string_view value, uint64_t bytes) {
  return text::fmt("警告：环境变量 {} 的值“{}”无法识别（应为字节数，可带 K、M 或 G），改用默认内存预算 {}",
                   kMemoryBudgetVariable, shown_value(value), size_text(bytes));
}

// The program's budget and the runs that share it.
struct ProgramBudget {
  std::mutex mutex;
  uint32_t runs = 0;
  MemoryBudget budget{kFallbackBudget};
};

ProgramBudget& program_budget() {
  static ProgramBudget shared;
  return shared;
}

}  // namespace

BudgetSize batch_budget_size(const char* setting) {
  // Set to nothing but blanks, the variable counts as unset.
  if (setting && trimmed(setting).empty()) setting = nullptr;
  if (setting) {
    if (auto bytes = parse_memory_size(setting)) return {*bytes, {}};
  }
  const uint64_t available = platform::available_memory().value_or(2 * kFallbackBudget);
  BudgetSize size{available / 2, {}};
  if (setting) size.warning = unreadable_warning(setting, size.bytes);
  return size;
}

BudgetShare::BudgetShare() {
  const char* setting = std::getenv(kMemoryBudgetVariable);
  const BudgetSize size = batch_budget_size(setting);
  ProgramBudget& shared = program_budget();
  std::lock_guard lock(shared.mutex);
  // Only the first run sizes it: while runs share the budget, its size stays, and a run that
  // joins names that size.
  if (shared.runs++ == 0) shared.budget.resize(size.bytes);
  if (size.warning) m_warning = unreadable_warning(setting, shared.budget.limit());
}

BudgetShare::~BudgetShare() {
  ProgramBudget& shared = program_budget();
  std::lock_guard lock(shared.mutex);
  --shared.runs;
}

MemoryBudget& BudgetShare::budget() { return program_budget().budget; }
