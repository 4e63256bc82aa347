// Removing what runs of the program left behind when they were cut off (a kill, a closed
// window): temporary files and folders of the program's own names that nothing holds any more.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace fs = std::filesystem;

// Which entries of a folder a sweep takes.
struct LeftoverKind {
  std::function<bool(std::string_view name)> name;  // the program's own name pattern
  bool folders = false;                             // real folders (never links to one)
  bool files = false;                               // regular files (never links to one)
  // Entries changed more recently than this stay: a writer takes its hold on a temporary file
  // just after creating it.
  std::chrono::seconds min_age{0};
};

// How long an unheld temporary file of a save stays untouched by sweeps.
inline constexpr std::chrono::seconds kUnheldTemporaryAge = std::chrono::minutes(1);

// The temporary files and folders that saves, copies and frame grabs make in a folder
// (".quarmel-<12 hex digits>.tmp"), at least kUnheldTemporaryAge old.
LeftoverKind temporary_leftovers();

// Removes the entries of the folder (not of its subfolders) that match, each only while this
// process holds it, so that none that a running process holds (in this program or another) is
// touched; where the file system gives no locks, none is removed. A folder path that is a link
// is followed; the entries are not: a folder goes with everything in it, links inside removed,
// never followed. Returns how many were removed; errors leave the entry.
size_t remove_leftovers(const fs::path& folder, const LeftoverKind& kind);
