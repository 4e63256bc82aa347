// No-replace moves and copies of the user's files.
#include "tasks/kit/file_moves.h"

#include <cerrno>

#include "platform/file_io.h"
#include "platform/process.h"

Status move_file(const fs::path& from, const fs::path& to, AcrossDevices across, platform::FinalLink link) {
  Status renamed = platform::rename_no_replace(from, to);
  if (renamed || across == AcrossDevices::Fail || path_taken(to)) return renamed;
  if (auto copied = platform::copy_file_new(from, to, link); !copied) return copied;
  std::error_code ec;
  fs::remove(from, ec);
  return {};
}

Status copy_new_file(const fs::path& from, const fs::path& to) { return platform::copy_file_new(from, to); }

bool path_taken(const fs::path& path) { return platform::entry_exists(path); }
