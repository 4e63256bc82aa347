// Sorting pictures into square, landscape and portrait folders, and media into day folders.
#include "files/files.h"
#include "image/image.h"
#include "platform/clock.h"
#include "tasks/kit/file_moves.h"
#include "tasks/sorting/sorting.h"
#include "tasks/kit/task_kit.h"
#include "util/text.h"

const record::Spec<ClassifyOrientArgs>& ClassifyOrientArgs::record_spec() {
  using record::required;
  // deleteOriginal chooses between moving and copying in the run below.
  static const record::Spec<ClassifyOrientArgs> spec{
      "ClassifyOrientArgs",
      {required("srcDir", &ClassifyOrientArgs::srcDir), required("saveDir", &ClassifyOrientArgs::saveDir),
       required("deleteOriginal", &ClassifyOrientArgs::deleteOriginal)}};
  return spec;
}

const record::Spec<ClassifyDateArgs>& ClassifyDateArgs::record_spec() {
  using record::required;
  // Only the two folders: the date run always lists its source recursively and always moves.
  static const record::Spec<ClassifyDateArgs> spec{
      "ClassifyDateArgs",
      {required("srcDir", &ClassifyDateArgs::srcDir), required("saveDir", &ClassifyDateArgs::saveDir)}};
  return spec;
}

namespace {

// The extension as written (case kept), "" when the name has none.
std::string extension_as_written(const fs::path& p) {
  std::string name = file_name_or_unnamed(p);
  auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden name rather than an extension, so ".profile" gives "" and
  // "a.tar.gz" gives "gz".
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// "{prefix}{stem}（{i}）.{ext}" for a clash, without the dot when the extension is empty.
std::string clash_name(const std::string& prefix, const fs::path& file, size_t i) {
  std::string ext = extension_as_written(file);
  // The extension is this file's own, so its case is kept: "A.JPG" with prefix "4_" and i 3 gives
  // "4_A（3）.JPG".
  std::string name = prefix + file_stem_or_unnamed(file) + "（" + std::to_string(i) + "）";
  return ext.empty() ? name : name + "." + ext;
}

std::optional<std::string> day_folder(const fs::path& file) {
  std::error_code ec;
  // The folder comes from the last write time; a file whose time cannot be read gives none, and
  // its item fails.
  auto mtime = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  // The file clock is converted to system time and then to the local calendar, so the folder is
  // the local day of the last write.
  auto t = platform::local_time(std::chrono::file_clock::to_sys(mtime));
  char buf[16];
  // Zero-padded YYYY-MM-DD fits the 16-byte buffer, and folder names sort by name in date order.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return std::string(buf);
}

// The files of a sorting into `save`: refuses an empty destination first, then lists `src`.
std::optional<std::vector<fs::path>> list_for_sorting(RunKit& kit, const std::string& src, const std::string& save,
                                                      std::vector<std::string> exts, const char* empty_text) {
  // The destination is checked before the listing, so a blank save folder is reported even when
  // the source is empty. The listing is always recursive.
  if (!kit.require_save_dir(save)) return std::nullopt;
  return kit.list(src, exts, true, empty_text + src);
}

}  // namespace

void classify_orient_run(TaskContext& ctx, ClassifyOrientArgs args) {
  RunKit kit(ctx);
  auto files = list_for_sorting(kit, args.srcDir, args.saveDir, extension_list(image_extensions), "素材目录没有图片：");
  if (!files) return;
  fs::path save(args.saveDir);
  // The three folders are made up front with errors ignored; if one cannot be made, the items
  // meant for it fail later.
  for (const char* f : {"正方形", "横屏", "竖屏"}) {
    std::error_code ec;
    fs::create_directories(save / f, ec);
  }
  kit.for_each(*files, [&](const fs::path& file, const ItemStep& step) {
    auto size = read_image_size(file);
    if (!size) {
      ctx.log(level::error, text::fmt("{} 无法读取尺寸：{}", step.progress(), text::path_text(file)));
      return Outcome::Failed;
    }
    // Equal sides go to the square folder, wider pictures to landscape and taller ones to
    // portrait: 800x600 is landscape.
    const char* folder = size->width == size->height ? "正方形" : size->width > size->height ? "横屏" : "竖屏";
    // Each name carries the 1-based item number. A clash still adds the 0-based index, so item 4,
    // a.jpg, becomes 4_a（3）.jpg.
    std::string prefix = std::to_string(step.index + 1) + "_";
    fs::path target = save / folder / (prefix + file_name_or_unnamed(file));
    if (path_taken(target)) target = save / folder / clash_name(prefix, file, step.index);
    // Moving is refused across devices rather than copied. Without deleteOriginal, the original
    // stays and copy_new_file writes a new file.
    Status done = args.deleteOriginal ? move_file(file, target, AcrossDevices::Fail) : copy_new_file(file, target);
    if (!done) {
      ctx.log(level::error, text::fmt("处理失败 {}：{}", text::path_text(file), done.error()));
      return Outcome::Failed;
    }
    ctx.log(level::info, text::fmt("{} {} → {}", step.progress(), text::path_text(file), text::path_text(target)));
    return Outcome::Made;
  });
  // The summary counts made items, and finish reports ok only when at least one was made.
  kit.finish(text::fmt("分类完成，共 {} 张", std::to_string(kit.made())));
}

void classify_date_run(TaskContext& ctx, ClassifyDateArgs args) {
  RunKit kit(ctx);
  auto files = list_for_sorting(kit, args.srcDir, args.saveDir, extension_list(media_extensions), "素材目录没有文件：");
  if (!files) return;
  // Nothing is made up front here; each day folder is made, or found existing, when a file needs
  // it.
  kit.for_each(*files, [&](const fs::path& file, const ItemStep& step) {
    auto day = day_folder(file);
    if (!day) {
      ctx.log(level::error, text::fmt("{} 无法读取文件信息：{}", step.progress(), text::path_text(file)));
      return Outcome::Failed;
    }
    fs::path dir = fs::path(args.saveDir) / *day;
    if (Status made = make_folder(dir); !made) {
      ctx.log(level::error, made.error());
      return Outcome::Failed;
    }
    fs::path target = dir / file_name_or_unnamed(file);
    // Without a number prefix, the clash name adds only the 0-based index: item 1, a.mp4, becomes
    // a（0）.mp4.
    if (path_taken(target)) target = dir / clash_name("", file, step.index);
    if (auto m = move_file(file, target); !m) {
      ctx.log(level::error, text::fmt("移动失败 {}：{}", text::path_text(file), m.error()));
      return Outcome::Failed;
    }
    ctx.log(level::info, text::fmt("{} {} → {}", step.progress(), text::path_text(file), text::path_text(target)));
    return Outcome::Made;
  });
  // The run ends ok when at least one file moved, failures aside.
  kit.finish("分类完成");
}
