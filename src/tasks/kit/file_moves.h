// Moving and copying the user's files without ever replacing an existing entry. A run's first
// move or copy into a folder removes the partial copies that cut-off runs left there (unheld, at
// least a minute old).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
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

enum class Placement { Move, Copy };
// Puts the file into the folder under a free name: `name`, else "{stem}（{n}）.{ext}" for the
// first n free (claim_free_name), never replacing an entry. A move on one file system is one
// rename; a copy, or a move across file systems, is made under a temporary name in the folder,
// flushed, then renamed to the free name, so a kill mid-copy never leaves a partial file under
// the name, and a moved source is deleted only then (a failed deletion leaves the file at both
// places and still counts as moved). Returns the path placed. Errors: the OS text.
Result<fs::path> place_file(const fs::path& from, const fs::path& folder, std::string_view name, Placement how);

// The log line of an output that could not take its fixed name, an entry there that is not a
// regular file (a link, a folder) being kept: "{wanted} 不是普通文件，不覆盖，成品改存为 {saved}".
std::string saved_aside_text(const fs::path& wanted, const fs::path& saved);
