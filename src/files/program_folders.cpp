// Program folders and version.
#include "files/program_folders.h"

#include "platform/folders.h"
#include "util/text.h"

namespace fs = std::filesystem;

fs::path executable_dir() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return ".";
  return exe->parent_path();
}

// Uses XDG_DATA_HOME only when it is valid UTF-8 and not blank once trimmed, else the platform
// data folder when HOME is set; if root/quarmel cannot be made a directory, temp_dir/quarmel is
// returned, not created here.
fs::path app_data_dir() {
  auto xdg = platform::env("XDG_DATA_HOME");
  fs::path root;
  if (xdg && text::is_valid_utf8(*xdg) && !text::trim(*xdg).empty()) {
    root = fs::path(text::trim(*xdg));
  } else if (platform::env("HOME")) {
    root = platform::user_data_dir();
  }
  if (!root.empty()) {
    fs::path dir = root / "quarmel";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && fs::is_directory(dir, ec)) return dir;
  }
  return platform::temp_dir() / "quarmel";
}

// Cuts at the last dot: "7.2.1" gives "7.2"; a version with no dot comes back whole.
std::string short_version() {
  std::string v = kProgramVersion;
  auto dot = v.rfind('.');
  return dot == std::string::npos ? v : v.substr(0, dot);
}
