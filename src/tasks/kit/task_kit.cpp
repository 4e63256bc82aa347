// The run kit shared by the sequential task runs.
#include "tasks/kit/task_kit.h"

#include "files/files.h"
#include "util/text.h"

std::string ItemStep::progress() const { return std::to_string(index + 1) + "/" + std::to_string(count); }

std::string ItemStep::mark() const { return "[" + progress() + "]"; }

void RunKit::refuse(std::string_view text) {
  // m_ended is shared with finish, so a refusal after the run has ended, or a second refusal, logs
  // nothing and never calls done again.
  if (m_ended) return;
  m_ended = true;
  m_ctx.log(level::error, text);
  m_ctx.done(false);
}

bool RunKit::require_save_dir(const std::string& dir, std::string_view text) {
  // The trim applies only to the test: callers keep using the folder string as given.
  if (!text::trim(dir).empty()) return true;
  refuse(text);
  return false;
}

Result<Picture> RunKit::open_picture(const fs::path& path) const {
  return open_image_oriented(path, orient_mode(m_ctx.auto_fix_exif()));
}

Status RunKit::open_picture(const fs::path& path, Picture& into) const {
  return open_image_oriented(path, orient_mode(m_ctx.auto_fix_exif()), into);
}

std::optional<std::vector<fs::path>> RunKit::list(const std::string& folder, const std::vector<std::string>& extensions,
                                                  bool recursive, std::optional<std::string> empty_text) {
  auto files = collect_files(folder, extensions, recursive);
  if (!files) {
    refuse(files.error());
    return std::nullopt;
  }
  // An empty list ends the run only when the caller gave a text; with none, the empty vector is
  // returned and the caller decides.
  if (files->empty() && empty_text) {
    refuse(*empty_text);
    return std::nullopt;
  }
  return std::move(*files);
}

bool RunKit::stop_requested(std::string_view text) {
  // This only reads the flag and logs. It neither ends the run nor calls done, so the caller still
  // has to finish.
  if (!m_ctx.stopped()) return false;
  m_ctx.log(level::info, text);
  return true;
}

void RunKit::tally(Outcome outcome) {
  if (outcome == Outcome::Made) ++m_made;
  if (outcome == Outcome::Failed) ++m_failed;
}

// The run counts as ok when at least one item was made, whatever else failed: 3 made and 7 failed
// still ends ok.
void RunKit::finish(std::string_view summary) { finish(summary, m_made > 0); }

void RunKit::finish(std::string_view summary, bool ok) {
  if (m_ended) return;
  m_ended = true;
  if (!summary.empty()) m_ctx.log(level::info, summary);
  m_ctx.done(ok);
}
