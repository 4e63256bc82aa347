// Moving and copying the user's files without ever replacing an existing entry.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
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
