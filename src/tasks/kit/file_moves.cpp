// No-replace moves and copies of the user's files.
#include "tasks/kit/file_moves.h"

#include <cerrno>

#include "files/files.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "util/text.h"

// Returns the rename's own status when it succeeds, when across is Fail, or when the target is
// taken, so nothing is ever copied over an entry.
Status move_file(const fs::path& from, const fs::path& to, AcrossDevices across, platform::FinalLink link) {
  sweep_before_saving(to.parent_path());
  Status renamed = platform::rename_no_replace(from, to);
  if (renamed || across == AcrossDevices::Fail || path_taken(to)) return renamed;
  if (auto copied = platform::copy_file_new(from, to, link); !copied) return copied;
  std::error_code ec;
  // Removal errors are ignored, so the move succeeds even with the file left at both places.
  fs::remove(from, ec);
  return {};
}

Status copy_new_file(const fs::path& from, const fs::path& to) {
  sweep_before_saving(to.parent_path());
  return platform::copy_file_new(from, to);
}

bool path_taken(const fs::path& path) { return platform::entry_exists(path); }

Result<fs::path> place_file(const fs::path& from, const fs::path& folder, std::string_view name, Placement how) {
  sweep_before_saving(folder);
  if (how == Placement::Move) {
    bool other_device = false;
    auto moved = claim_free_name(from, folder, name, &other_device);
    // Only a failure caused by a different device falls through to the copy path.
    if (moved || !other_device) return moved;
  }
  auto tmp = platform::copy_to_temporary_in(from, folder, platform::FinalLink::Follow);
  if (!tmp) return std::move(tmp).take_error();
  // The flushed temporary is renamed to the free name.
  auto placed = claim_free_name(*tmp, folder, name);
  std::error_code ec;
  // The source is removed only after placement succeeds, and only for a move.
  if (placed && how == Placement::Move) fs::remove(from, ec);
  return placed;
}

std::string saved_aside_text(const fs::path& wanted, const fs::path& saved) {
  return text::fmt("{} 不是普通文件，不覆盖，成品改存为 {}", text::path_text(wanted), text::path_text(saved));
}
