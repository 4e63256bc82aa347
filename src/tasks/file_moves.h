// Moving and copying the user's files without ever replacing an existing entry, and the
// file loop of the sorting runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "task.h"
#include "util/result.h"

namespace fs = std::filesystem;

enum class AcrossDevices { Copy, Fail };

// A no-replace rename; when that fails for another reason than a taken name and `across` is
// Copy, a create-new copy of a regular file that is complete on disk before the source is
// deleted (a failed deletion leaves the file at both places and still counts as moved). With
// `link` Refuse the copy never reads through a link at `from`. Errors: the OS text of the last
// step tried.
Status move_file(const fs::path& from, const fs::path& to, AcrossDevices across = AcrossDevices::Copy,
                 platform::FinalLink link = platform::FinalLink::Follow);
// A create-new copy; never replaces an entry, leaves no partial file.
Status copy_new_file(const fs::path& from, const fs::path& to);
// True when any entry (links included, dangling ones too) occupies the path.
bool path_taken(const fs::path& path);

// One file of a sorting run: its path, its 0-based list position and "{position}/{count}".
struct SortStep {
  const fs::path& file;
  size_t index;
  std::string progress;
};
// Visits the files in list order, leaving with "任务已停止" once the task's stop flag is set;
// `visit` says whether the file was sorted. Returns how many were.
size_t for_each_listed(const TaskContext& ctx, const std::vector<fs::path>& files,
                       const std::function<bool(const SortStep&)>& visit);
