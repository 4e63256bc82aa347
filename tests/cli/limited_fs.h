// Runs the driver as on file systems that lack what local ones give, through the seccomp filter of
// tests/support/no_link_fs.cpp.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/driver_client.h"

// Launches the driver as on a file system with neither the no-replace rename nor hard links, with
// no_link_fs's `options` besides ("--no-rename": plain renames fail too; "--no-locks": flock fails
// with ENOLCK). False when this machine cannot filter system calls.
inline bool through_limited_fs(Driver& d, const std::vector<std::string>& options = {}) {
  std::vector<std::string> launcher{NO_LINK_FS_PATH};
  launcher.insert(launcher.end(), options.begin(), options.end());
  std::string probe;
  for (const std::string& word : launcher) probe += "'" + word + "' ";
  if (std::system((probe + "true").c_str()) != 0) return false;
  d.launch_through(launcher);
  return true;
}
