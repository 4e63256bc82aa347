// The memory budget of the batch tasks: one for the program, shared by every batch run at once,
// sized when the first of them starts from QUARMEL_MEMORY_BUDGET or the memory available.
#include <cstdlib>
#include <mutex>

#include "platform/memory.h"
#include "tasks/batch/batch.h"
#include "util/text.h"

void MemoryBudget::acquire(uint64_t bytes) {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_used == m_for_runs || m_used + bytes <= m_limit; });
  m_used += bytes;
}

bool MemoryBudget::try_acquire(uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  if (m_used + bytes > m_limit) return false;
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

std::optional<uint64_t> parse_memory_size(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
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

std::string size_text(uint64_t bytes) {
  return text::fmt("{} MiB", std::to_string((bytes + (uint64_t{1} << 19)) >> 20));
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
  if (setting) {
    if (auto bytes = parse_memory_size(setting)) return {*bytes, {}};
  }
  const uint64_t available = platform::available_memory().value_or(2 * kFallbackBudget);
  BudgetSize size{available / 2, {}};
  if (setting) {
    size.warning = text::fmt("警告：环境变量 {} 的值“{}”无法识别（应为字节数，可带 K、M 或 G），改用默认内存预算 {}",
                             kMemoryBudgetVariable, setting, size_text(size.bytes));
  }
  return size;
}

BudgetShare::BudgetShare() {
  const BudgetSize size = batch_budget_size(std::getenv(kMemoryBudgetVariable));
  m_warning = size.warning;
  ProgramBudget& shared = program_budget();
  std::lock_guard lock(shared.mutex);
  // Only the first run sizes it: while runs share the budget, its size stays.
  if (shared.runs++ == 0) shared.budget.resize(size.bytes);
}

BudgetShare::~BudgetShare() {
  ProgramBudget& shared = program_budget();
  std::lock_guard lock(shared.mutex);
  --shared.runs;
}

MemoryBudget& BudgetShare::budget() { return program_budget().budget; }
