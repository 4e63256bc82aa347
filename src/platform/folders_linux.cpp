// Linux stand-ins for the Windows known folders (XDG base directories).
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/folders.h"

namespace platform {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable gives none, while a set but empty one gives an empty string.
  if (!v) return std::nullopt;
  return std::string(v);
}

fs::path home_dir() {
  auto h = env("HOME");
  // An unset or empty HOME falls back to the working directory.
  return h && !h->empty() ? fs::path(*h) : fs::path(".");
}

static std::optional<fs::path> xdg(const char* var) {
  auto v = env(var);
  // Empty or relative values are ignored, so callers fall back to the HOME-based default.
  if (v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
  if (auto x = xdg("XDG_CONFIG_HOME")) return x;
  // Only an unset HOME gives none; a set but empty HOME gives "./.config" through home_dir.
  if (!env("HOME")) return std::nullopt;
  return home_dir() / ".config";
}

fs::path user_data_dir() {
  if (auto x = xdg("XDG_DATA_HOME")) return *x;
  return home_dir() / ".local" / "share";
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  // /proc/self/exe links to the running program's file; without /proc this fails and gives none.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  // When the standard lookup fails, /tmp is used.
  return ec ? fs::path("/tmp") : p;
}

fs::path fixed_font_dir() { return user_data_dir() / "fonts"; }

std::vector<fs::path> system_font_dirs() {
  // Order matters: per-user folders are searched before the system ones.
  return {user_data_dir() / "fonts", home_dir() / ".fonts", "/usr/local/share/fonts", "/usr/share/fonts"};
}

}  // namespace platform
