// Sorting by resolution or format into size or extension folders, and its history file.
#include <optional>

#include "files/files.h"
#include "image/image.h"
#include "tasks/kit/media_task.h"
#include "net/media_tool.h"
#include "tasks/kit/file_moves.h"
#include "tasks/sorting/sorting.h"
#include "tasks/kit/task_kit.h"
#include "util/text.h"

const record::Spec<ClassifyMediaArgs>& ClassifyMediaArgs::record_spec() {
  using record::required;
  // A function-local static, built on the first call and returned by reference, so every argument
  // parse of this task shares one spec.
  static const record::Spec<ClassifyMediaArgs> spec{
      "ClassifyMediaArgs",
      {required("srcDir", &ClassifyMediaArgs::srcDir), required("saveDir", &ClassifyMediaArgs::saveDir),
       required("mode", &ClassifyMediaArgs::mode), required("saveInPlace", &ClassifyMediaArgs::saveInPlace),
       required("recursive", &ClassifyMediaArgs::recursive)}};
  return spec;
}

// The layout is written by hand so it stays fixed. One entry {a, b} gives "[\n  [\n    \"a\",\n
// \"b\"\n  ]\n]", and an empty list gives the bare "[]".
std::string classify_history_text(const std::vector<ClassifyHistoryEntry>& entries) {
  if (entries.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    // The comma goes before every pair but the first, so no trailing comma is written.
    out += i ? ",\n  [\n    " : "\n  [\n    ";
    out += json::quote(entries[i].from) + ",\n    " + json::quote(entries[i].to) + "\n  ]";
  }
  return out + "\n]";
}

namespace {

bool is_video_extension(const std::string& ext) {
  // The comparison is exact, so the caller passes the lower-cased result of lower_extension.
  for (const char* video : video_extensions) {
    if (ext == video) return true;
  }
  return false;
}

std::string size_folder(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Finds ffprobe once, on the first video that needs measuring.
class ProbeFinder {
 public:
  explicit ProbeFinder(const TaskContext& ctx) : m_ctx(ctx) {}
  // The first call searches and caches the answer, found or not. Later calls return the cache, so
  // a missing ffprobe is looked for once per run, not once per video.
  const std::optional<fs::path>& get() {
    if (m_searched) return m_ffprobe;
    m_searched = true;
    // An ffmpeg already known from the app state is preferred. Only without one does ensure_ffmpeg
    // run, and then ffprobe must be a regular file beside the ensured program, under the
    // component's name.
    if (auto ffmpeg = resolve_ffmpeg_from_state(m_ctx.app())) {
      m_ffprobe = resolve_ffprobe(*ffmpeg);
    } else if (auto ensured = ensure_ffmpeg(m_ctx)) {
      if (auto names = component_programs(ensured->parent_path())) {
        fs::path probe = ensured->parent_path() / names->ffprobe;
        std::error_code ec;
        if (fs::is_regular_file(probe, ec)) m_ffprobe = probe;
      }
    }
    return m_ffprobe;
  }

 private:
  const TaskContext& m_ctx;
  bool m_searched = false;
  std::optional<fs::path> m_ffprobe;
};

}  // namespace

void classify_media_run(TaskContext& ctx, ClassifyMediaArgs args) {
  RunKit kit(ctx);
  auto files =
      kit.list(args.srcDir, extension_list(media_extensions), args.recursive, "素材目录没有文件：" + args.srcDir);
  if (!files) return;
  // In-place sorting needs no save folder, so the blank check applies only when saving elsewhere.
  // The listing runs first, so an empty source is reported before a blank destination.
  if (!args.saveInPlace && !kit.require_save_dir(args.saveDir, "保存目录不能为空：未移动任何文件")) return;
  const bool by_resolution = args.mode == "resolution";
  ctx.log(level::info, text::fmt("找到文件 {} 个，开始分类（模式：{}）", std::to_string(files->size()),
                                 by_resolution ? "按分辨率" : "按格式"));

  ProbeFinder probe(ctx);
  std::vector<ClassifyHistoryEntry> moved;
  kit.for_each(*files, [&](const fs::path& file, const ItemStep& step) {
    std::string ext = lower_extension(file);
    // Such a path fails before it is measured or moved, since the history records every path as
    // text.
    if (!text::is_valid_utf8(file.native())) {
      ctx.log(level::error, text::fmt("{} 路径含无法记录的字符，未移动：{}", step.progress(), text::path_text(file)));
      return Outcome::Failed;
    }
    std::optional<std::string> folder;
    // A picture goes to its size folder, such as 1920x1080, whenever its size can be read. Its
    // extension becomes the folder only when the size cannot be read and the mode is by format.
    // Videos are probed only by resolution, through the cached ffprobe.
    if (!is_video_extension(ext)) {
      if (auto size = read_image_size(file)) folder = size_folder(size->width, size->height);
      else if (!by_resolution) folder = ext;
    } else if (!by_resolution) {
      folder = ext;
    } else if (const auto& ffprobe = probe.get()) {
      folder = probe_video_size(*ffprobe, file, ctx.stop_flag().get());
    }
    // The stop check runs only when measuring gave nothing, and it logs the stop text itself
    // before the loop ends.
    if (!folder && kit.stop_requested()) return Outcome::EndRun;  // a stop while measuring is no failure
    if (!folder) {
      ctx.log(level::error, text::fmt("{} 无法读取分辨率：{}", step.progress(), text::path_text(file)));
      return Outcome::Failed;
    }
    // In place, each file's folder is made beside the file, so a recursive run makes folders in
    // every subfolder it visits.
    fs::path base = args.saveInPlace ? file.parent_path() : fs::path(args.saveDir);
    fs::path target_dir = base / *folder;
    if (Status made = make_folder(target_dir); !made) {
      ctx.log(level::error, made.error());
      return Outcome::Failed;
    }
    fs::path target = target_dir / file_name_or_unnamed(file);
    if (path_taken(target)) {
      // On a clash the name takes the 0-based item index: the fourth file, a.JPG, becomes a（3）.jpg
      // with the lower-cased extension.
      target = target_dir / text::fmt("{}（{}）.{}", file_stem_or_unnamed(file), std::to_string(step.index), ext);
    }
    if (auto m = move_file(file, target); !m) {
      ctx.log(level::error, text::fmt("移动失败 {}：{}", text::path_text(file), m.error()));
      return Outcome::Failed;
    }
    // Only completed moves are recorded, in the order made; the undo replays them newest first.
    moved.push_back({text::path_text(file), text::path_text(target)});
    ctx.log(level::info, text::fmt("{} [{}] → {}", step.progress(), *folder, text::path_text(target)));
    return Outcome::Made;
  });

  // Without its history the run cannot be undone: it then ends as failed, though files moved.
  bool history_saved = true;
  if (!moved.empty()) {
    // The history goes to the source folder when sorting in place and to the save folder
    // otherwise, under a fixed name that replaces any earlier file there.
    fs::path history = (args.saveInPlace ? fs::path(args.srcDir) : fs::path(args.saveDir)) / kClassifyHistoryName;
    if (auto w = overwrite_file(history, classify_history_text(moved)); w) {
      ctx.log(level::info, "本次分类记录已保存，如需撤销请使用【撤销上次分类】：" + text::path_text(history));
    } else {
      ctx.log(level::error, "保存分类记录失败：" + w.error());
      history_saved = false;
    }
  }
  // ok needs both a move and a saved history. A run that moved nothing ends failed even with no
  // errors logged, for example when a stop came before the first file.
  kit.finish(text::fmt("分类完成，共处理 {} 个", std::to_string(moved.size())), !moved.empty() && history_saved);
}
