// The run kit: the shape every sequential task run shares. Refusals before the first item,
// the folder listing with the run's own texts, the item loop with its stop check and "[k/n]"
// mark, the made/failed tally, and the end of the run with exactly one task_done.
//
// Every text is the caller's: the kit only decides when a line is logged and how the run ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "task.h"

namespace fs = std::filesystem;

inline constexpr const char* kStoppedText = "任务已停止";
// The refusal of a run whose save folder is empty or blank.
inline constexpr const char* kEmptySaveDirText = "保存目录不能为空：未处理任何文件";

// What became of one item.
enum class Outcome {
  Made,     // counted as made
  Failed,   // counted as failed
  Skipped,  // counted as neither
  EndRun,   // counted as neither; the loop ends here (the run still finishes)
};

// One item of the loop: its 0-based position among `count`.
struct ItemStep {
  size_t index;
  size_t count;
  // "{k}/{n}" with k = index + 1.
  std::string progress() const;
  // "[{k}/{n}]".
  std::string mark() const;
};

class RunKit {
 public:
  explicit RunKit(TaskContext& ctx) : m_ctx(ctx) {}

  TaskContext& ctx() const { return m_ctx; }

  // Ends the run before its first item: `text` at error, then task_done(false).
  void refuse(std::string_view text);

  // False, the run refused with `text`, when the save folder is empty or blank.
  bool require_save_dir(const std::string& dir, std::string_view text = kEmptySaveDirText);

  // The picture at the path, turned by its EXIF orientation when the run asks for it.
  Result<Picture> open_picture(const fs::path& path) const;
  // The same into `into`, reusing its buffer.
  Status open_picture(const fs::path& path, Picture& into) const;

  // The sorted files of the folder with the extensions (collect_files). On a scan error the
  // scan's text, on an empty list `empty_text` (none: an empty list is returned) refuses the
  // run; none is returned then and the task has ended.
  std::optional<std::vector<fs::path>> list(const std::string& folder, const std::vector<std::string>& extensions,
                                            bool recursive, std::optional<std::string> empty_text);

  // The stop check that opens every item: when the stop flag is set, logs `text` at info and
  // answers true, and the run leaves its loop. For loops the run writes itself (nested ones).
  bool stop_requested(std::string_view text = kStoppedText);

  // Visits the items in order, each after the stop check, and tallies their outcomes. Returns
  // false when the loop was left early (a stop or an EndRun).
  template <class Items, class Visit>
  bool for_each(const Items& items, Visit&& visit, std::string_view stop_text = kStoppedText) {
    const size_t count = std::size(items);
    size_t index = 0;
    for (const auto& item : items) {
      if (stop_requested(stop_text)) return false;
      const Outcome outcome = visit(item, ItemStep{index++, count});
      if (outcome == Outcome::EndRun) return false;
      tally(outcome);
    }
    return true;
  }

  void tally(Outcome outcome);
  void add_made(size_t n) { m_made += n; }
  void add_failed(size_t n) { m_failed += n; }
  size_t made() const { return m_made; }
  size_t failed() const { return m_failed; }

  // The end of the run: the summary line at info (none when empty), then task_done with ok =
  // made > 0, or the given ok. A second end does nothing.
  void finish(std::string_view summary);
  void finish(std::string_view summary, bool ok);

 private:
  TaskContext& m_ctx;
  size_t m_made = 0;
  size_t m_failed = 0;
  bool m_ended = false;
};
