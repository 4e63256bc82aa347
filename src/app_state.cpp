// The application state: task table and settings, and its creation at start-up.
#include "app_state.h"

#include "platform/folders.h"

namespace fs = std::filesystem;

// Each call makes a new flag, so a run restarted under the same id gets its own; the older run
// keeps its previous flag, which stop_task no longer reaches.
StopFlag AppState::register_task(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(m_tasks_mutex);
  m_tasks[id] = flag;
  return flag;
}

void AppState::stop_task(const std::string& id) {
  std::lock_guard lock(m_tasks_mutex);
  auto it = m_tasks.find(id);
  if (it != m_tasks.end()) it->second->store(true, std::memory_order_relaxed);
}

void AppState::unregister_task(const std::string& id, const StopFlag& flag) {
  std::lock_guard lock(m_tasks_mutex);
  auto it = m_tasks.find(id);
  // Comparing the flags keeps an older run's cleanup from erasing the entry of a newer run
  // registered under the same id.
  if (it != m_tasks.end() && it->second == flag) m_tasks.erase(it);
}

bool AppState::has_task(const std::string& id) const {
  std::lock_guard lock(m_tasks_mutex);
  return m_tasks.count(id) != 0;
}

fs::path settings_folder() {
  auto root = platform::roaming_app_data_dir();
  if (!root) return ".";
  return *root / "com.orvendi.quarmel";
}

std::unique_ptr<AppState> setup_app_state() {
  fs::path folder = settings_folder();
  std::error_code ec;
  // A failure to create the folder is held in ec and dropped, so start-up goes on.
  fs::create_directories(folder, ec);
  fs::path path = folder / "settings.json";
  return std::make_unique<AppState>(path, load_settings_file(path));
}
