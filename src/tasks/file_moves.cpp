// No-replace moves and copies, and the file loop every sorting run shares.
#include "tasks/file_moves.h"

#include <cerrno>

#include "platform/file_io.h"
#include "platform/process.h"

Status move_file(const fs::path& from, const fs::path& to, AcrossDevices across, platform::FinalLink link) {
  Status renamed = platform::rename_no_replace(from, to);
  // The rename's own status is returned when it succeeded, when crossing devices is not allowed,
  // or when something already sits at the destination; only otherwise is a copy tried instead.
  if (renamed || across == AcrossDevices::Fail || path_taken(to)) return renamed;
  if (auto copied = platform::copy_file_new(from, to, link); !copied) return copied;
  std::error_code ec;
  // Removal errors are ignored, so a move done by copying still succeeds even if the source stays
  // behind.
  fs::remove(from, ec);
  return {};
}

Status copy_new_file(const fs::path& from, const fs::path& to) { return platform::copy_file_new(from, to); }

bool path_taken(const fs::path& path) { return platform::entry_exists(path); }

size_t for_each_listed(const TaskContext& ctx, const std::vector<fs::path>& files,
                       const std::function<bool(const SortStep&)>& visit) {
  const std::string count = std::to_string(files.size());
  size_t sorted = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // Checked before each file, so a stop leaves the remaining files unvisited.
    if (ctx.stopped()) {
      ctx.log(level::info, "任务已停止");
      break;
    }
    // The third of ten files gets the label "3/10".
    if (visit(SortStep{files[i], i, std::to_string(i + 1) + "/" + count})) ++sorted;
  }
  return sorted;
}
