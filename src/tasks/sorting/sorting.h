// Sorting pictures and videos into folders: by resolution or format (with a history that can
// be undone), by orientation, and by modification date.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher.h"

namespace fs = std::filesystem;

inline constexpr const char* kClassifyHistoryName = "quarmel_classify_history.json";

struct ClassifyMediaArgs {
  std::string srcDir;
  std::string saveDir;
  std::string mode;
  bool saveInPlace = false;
  bool recursive = false;
  static const record::Spec<ClassifyMediaArgs>& record_spec();
};

struct UndoClassifyArgs {
  std::string historyFile;
  static const record::Spec<UndoClassifyArgs>& record_spec();
};

struct ClassifyOrientArgs {
  std::string srcDir;
  std::string saveDir;
  bool deleteOriginal = false;
  static const record::Spec<ClassifyOrientArgs>& record_spec();
};

struct ClassifyDateArgs {
  std::string srcDir;
  std::string saveDir;
  static const record::Spec<ClassifyDateArgs>& record_spec();
};

struct ClassifyHistoryEntry {
  std::string from;
  std::string to;
};

// The history file's exact text: a pretty array of [from, to] pairs, two-space indent, LF.
std::string classify_history_text(const std::vector<ClassifyHistoryEntry>& entries);
// Reads a history text: one array whose elements are arrays of exactly two strings.
Result<std::vector<ClassifyHistoryEntry>> parse_classify_history(const std::string& text);

void classify_media_run(TaskContext& ctx, ClassifyMediaArgs args);
void undo_classify_run(TaskContext& ctx, UndoClassifyArgs args);
void classify_orient_run(TaskContext& ctx, ClassifyOrientArgs args);
void classify_date_run(TaskContext& ctx, ClassifyDateArgs args);

void register_sorting_commands(CommandTable& table);
