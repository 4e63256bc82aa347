/*
 * Lists a folder's contents by name, for tests to compare against a known set: the direct entries,
 * the direct regular files only, or every path below it, relative and sorted.
 */
#include "support/folders.h"

#include <algorithm>

std::set<std::string> entries_in(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // is_regular_file follows symbolic links, so a link to a file is listed too.
    if (e.is_regular_file()) out.insert(e.path().filename().string());
  }
  return out;
}

std::vector<std::string> paths_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code form ends the walk on a missing or unreadable folder and keeps what was
  // gathered so far, instead of throwing.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}
