// The one application state: the settings file's path, the running tasks and the current settings.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "settings.h"

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class AppState {
 public:
  explicit AppState(std::filesystem::path settings_path, Settings settings = {})
      : m_settings_path(std::move(settings_path)), m_settings(std::move(settings)) {}

  const std::filesystem::path& settings_path() const { return m_settings_path; }

  Settings settings() const {
    std::lock_guard lock(m_settings_mutex);
    return m_settings;
  }
  void set_settings(Settings s) {
    std::lock_guard lock(m_settings_mutex);
    m_settings = std::move(s);
  }

  // Registers a fresh flag under the id, replacing any older entry.
  StopFlag register_task(const std::string& id);
  // Sets the flag of the id, when present.
  void stop_task(const std::string& id);
  // Removes the id's entry only while it still holds this flag.
  void unregister_task(const std::string& id, const StopFlag& flag);
  bool has_task(const std::string& id) const;

 private:
  std::filesystem::path m_settings_path;
  mutable std::mutex m_tasks_mutex;
  std::unordered_map<std::string, StopFlag> m_tasks;
  mutable std::mutex m_settings_mutex;
  Settings m_settings;
};

// The settings folder (roaming application data joined with the bundle id), "." when unknown.
std::filesystem::path settings_folder();
// Start-up: reads the settings file and creates the state; never fails, never writes the file.
std::unique_ptr<AppState> setup_app_state();
