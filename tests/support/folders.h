// Paths and folders as the tests see them: a path as the program writes it, and the three
// listings of a folder the tests compare against.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// The path as text, as the program writes it in its lines and the tests send it in records.
inline std::string p(const fs::path& path) { return path.string(); }

// The names of every entry directly in the folder (files, folders, links); none when the folder
// does not exist.
std::set<std::string> entries_in(const fs::path& dir);
// The names of the regular files directly in the folder, its subfolders left out; none when the
// folder does not exist.
std::set<std::string> files_in(const fs::path& dir);
// Every entry below the folder, at any depth, as paths relative to it in sorted order; none when
// the folder does not exist.
std::vector<std::string> paths_below(const fs::path& dir);
