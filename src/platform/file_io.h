// File operations that need the system's own calls: durable writes, no-replace renames,
// create-new files, and file identities for loop-safe folder walks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace platform {

namespace fs = std::filesystem;

// Creates or truncates the file, writes the bytes, flushes them to disk. Errors: the OS text.
Status write_file_synced(const fs::path& path, std::string_view data);
// Writes into "<name>.<random>.tmp" beside the file, flushes, then renames over the file, so
// a failed write never truncates the file it replaces.
Status write_file_replacing(const fs::path& path, std::string_view data);
// Creates the file only when no entry of that name exists (links not followed). Errors: the OS
// text; EEXIST when taken.
Status write_file_new(const fs::path& path, std::string_view data);
// Renames, failing with EEXIST rather than replacing an existing entry.
Status rename_no_replace(const fs::path& from, const fs::path& to);
// Copies into a new file (never replacing one); a failed copy removes what it wrote.
Status copy_file_new(const fs::path& from, const fs::path& to);

// Device and inode of a folder or file (links followed), to notice a walk that loops.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
  bool operator==(const FileId& o) const = default;
};
Result<FileId> file_id(const fs::path& path);

// True when an entry exists at the path without following a final link (dangling links count).
bool entry_exists(const fs::path& path);

}  // namespace platform
