// Sweeps of cut-off runs' temporary entries: matched by name and kind, taken only under a hold.
#include "files/leftovers.h"

#include <vector>

#include "platform/file_io.h"

LeftoverKind temporary_leftovers() {
  return {[](std::string_view name) { return platform::is_temporary_name(name); }, true, true, kUnheldTemporaryAge};
}

namespace {

bool is_old_enough(const fs::path& entry, std::chrono::seconds min_age) {
  if (min_age.count() == 0) return true;
  std::error_code ec;
  const auto changed = fs::last_write_time(entry, ec);
  return !ec && fs::file_time_type::clock::now() - changed >= min_age;
}

bool is_wanted_kind(fs::file_type type, const LeftoverKind& kind) {
  return (kind.folders && type == fs::file_type::directory) || (kind.files && type == fs::file_type::regular);
}

}  // namespace

size_t remove_leftovers(const fs::path& folder, const LeftoverKind& kind) {
  std::error_code ec;
  // The folder the path leads to, a link included; the entries in it are never followed.
  if (fs::status(folder, ec).type() != fs::file_type::directory) return 0;
  std::vector<fs::path> matched;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (kind.name(it->path().filename().native())) matched.push_back(it->path());
  }
  size_t removed = 0;
  for (const fs::path& entry : matched) {
    std::error_code sec;
    if (!is_wanted_kind(fs::symlink_status(entry, sec).type(), kind)) continue;
    auto hold = platform::EntryHold::try_hold(entry);
    // In use, gone, no longer what it was, or on a file system without locks, where an entry in
    // use cannot be told from one left behind.
    if (!hold || !*hold || !(*hold)->locked()) continue;
    if (!is_old_enough(entry, kind.min_age)) continue;
    if (fs::remove_all(entry, sec) > 0 && !sec) ++removed;  // links inside removed, never followed
  }
  return removed;
}
