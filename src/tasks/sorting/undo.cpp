// Undo of the last sorting: moves every recorded file back, newest move first.
#include <ranges>

#include "files/files.h"
#include "tasks/kit/file_moves.h"
#include "tasks/sorting/sorting.h"
#include "tasks/kit/task_kit.h"
#include "util/text.h"

const record::Spec<UndoClassifyArgs>& UndoClassifyArgs::record_spec() {
  static const record::Spec<UndoClassifyArgs> spec{"UndoClassifyArgs",
                                                   {record::required("historyFile", &UndoClassifyArgs::historyFile)}};
  return spec;
}

Result<std::vector<ClassifyHistoryEntry>> parse_classify_history(const std::string& text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->is_array()) return record::invalid_type(*parsed, "a sequence");
  std::vector<ClassifyHistoryEntry> out;
  for (const Json& pair : *parsed) {
    if (!pair.is_array()) return record::invalid_type(pair, "a tuple of size 2");
    if (pair.size() != 2) return record::invalid_length(pair.size(), "a tuple of size 2");
    ClassifyHistoryEntry e;
    if (auto s = record::read_value(pair[0], e.from); !s) return std::move(s).take_error();
    if (auto s = record::read_value(pair[1], e.to); !s) return std::move(s).take_error();
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Far above any history the sorting writes (about 150 bytes a file); a larger one is refused.
constexpr size_t kMaxHistoryBytes = size_t{64} << 20;

bool is_plain_absolute(const fs::path& p) {
  if (!p.is_absolute()) return false;
  for (const auto& part : p) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

bool is_media_extension(const std::string& ext) {
  for (const char* m : media_extensions) {
    if (ext == m) return true;
  }
  return false;
}

// True when a symbolic link stands anywhere on the way from the folder down `rel`, the last
// entry included: the sorting never makes one there, so the record would lead elsewhere.
bool passes_a_link(const fs::path& folder, const fs::path& rel) {
  fs::path at = folder;
  for (const auto& part : rel) {
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

// A record is acted on only when it could have been written by the sorting into this folder:
// plain absolute paths, `to` inside the history file's folder with no link on its way there,
// the same media extension.
bool trusted_record(const ClassifyHistoryEntry& e, const fs::path& history_folder) {
  fs::path from(e.from), to(e.to);
  if (!is_plain_absolute(from) || !is_plain_absolute(to) || !is_plain_absolute(history_folder)) return false;
  auto rel = to.lexically_relative(history_folder);
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return false;
  std::string ext = lower_extension(from);
  return ext == lower_extension(to) && is_media_extension(ext) && !passes_a_link(history_folder, rel);
}

}  // namespace

void undo_classify_run(TaskContext& ctx, UndoClassifyArgs args) {
  RunKit kit(ctx);
  fs::path history(args.historyFile);
  std::error_code ec;
  if (!fs::exists(fs::status(history, ec))) return kit.refuse("找不到分类记录文件：" + args.historyFile);
  auto content = read_text_file(history, kMaxHistoryBytes);
  auto records = content ? parse_classify_history(*content)
                         : Result<std::vector<ClassifyHistoryEntry>>(std::move(content).take_error());
  if (!records) return kit.refuse("读取分类记录失败：" + records.error());
  ctx.log(level::info, text::fmt("检测到历史记录 {} 条，开始恢复", std::to_string(records->size())));

  fs::path folder = fs::absolute(history, ec).lexically_normal().parent_path();
  const auto newest_first = std::views::reverse(*records);
  kit.for_each(newest_first, [&](const ClassifyHistoryEntry& record, const ItemStep&) {
    if (!trusted_record(record, folder)) {
      ctx.log(level::error, text::fmt("跳过（记录不可信）：{} → {}", record.to, record.from));
      return Outcome::Skipped;
    }
    fs::path from(record.from), to(record.to);
    if (!path_taken(to)) {
      ctx.log(level::info, "跳过（目标不存在）：" + record.to);
      return Outcome::Skipped;
    }
    if (path_taken(from)) {
      ctx.log(level::info, "跳过（原位置已被占用）：" + record.from);
      return Outcome::Skipped;
    }
    if (auto m = move_file(to, from, AcrossDevices::Copy, platform::FinalLink::Refuse); !m) {
      ctx.log(level::error, text::fmt("恢复失败 {}：{}", record.to, m.error()));
      return Outcome::Failed;
    }
    ctx.log(level::info, text::fmt("数据：{}    恢复至：{}", record.to, record.from));
    return Outcome::Made;
  });

  if (kit.made() == records->size()) {
    fs::remove(history, ec);
    return kit.finish("记录已全部恢复，历史记录文件已清除");
  }
  kit.finish(text::fmt("恢复结束：成功 {} 条，剩余记录保留在原文件中", std::to_string(kit.made())));
}
