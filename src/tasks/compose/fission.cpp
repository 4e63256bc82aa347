// Fission: groups of pictures, each sticker centred on a random base, one folder per title.
#include <deque>
#include <map>
#include <set>

#include "files/files.h"
#include "image/image.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "tasks/compose/compose.h"
#include "tasks/kit/picture_kit.h"
#include "tasks/kit/file_moves.h"
#include "tasks/kit/task_kit.h"
#include "tasks/kit/titles.h"
#include "util/text.h"

const record::Spec<FissionArgs>& FissionArgs::record_spec() {
  using record::required;
  static const record::Spec<FissionArgs> spec{
      "FissionArgs",
      {required("baseDir", &FissionArgs::baseDir), required("pngDir", &FissionArgs::pngDir),
       required("saveDir", &FissionArgs::saveDir), required("titles", &FissionArgs::titles),
       required("qtyMode", &FissionArgs::qtyMode), required("fixedQty", &FissionArgs::fixedQty),
       required("baseHandling", &FissionArgs::baseHandling), required("moveDir", &FissionArgs::moveDir),
       required("quality", &FissionArgs::quality)}};
  return spec;
}

namespace {

// Eight lower-case letters drawn at random.
std::string random_name_suffix() {
  std::string s(8, 'a');
  for (char& c : s) c = static_cast<char>('a' + random_index(26));
  return s;
}

constexpr const char* kUsedFolderName = "已使用背景图";

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// The base folder's pictures without the run's own files and the stickers: whatever lies in the
// save folder, in a group folder of this run, in the folder used bases are moved to or in the
// sticker folder, every file of the sticker list, and the bases found unusable (the base folder
// itself is never skipped, even when it is the save folder).
class BaseScanner {
 public:
  explicit BaseScanner(const FissionArgs& args)
      : m_base_dir(args.baseDir),
        m_save_dir(args.saveDir),
        m_move_dir(args.baseHandling == "move" ? args.moveDir : ""),
        m_sticker_dir(args.pngDir),
        m_moves_beside(args.baseHandling == "move" && args.moveDir.empty()) {}

  void add_group_folder(const fs::path& folder) {
    if (auto id = platform::file_id(folder)) m_groups.insert(*id);
  }

  // Keeps the files out of every later scan.
  void leave_out(const fs::path& file) {
    if (auto id = platform::file_id(file)) m_left_out_ids.insert(*id);
    m_left_out_paths.insert(file.lexically_normal());
  }
  void leave_out(const std::vector<fs::path>& files) {
    for (const fs::path& f : files) leave_out(f);
  }

  Result<std::vector<fs::path>> scan() const {
    auto found = collect_files(m_base_dir, extension_list(image_extensions), true);
    if (!found) return found;
    std::set<platform::FileId> skipped = m_groups;
    for (const std::string& dir : {m_save_dir, m_move_dir, m_sticker_dir}) {
      if (dir.empty()) continue;
      if (auto id = platform::file_id(dir)) skipped.insert(*id);
    }
    std::map<fs::path, bool> verdicts;  // folder -> skipped
    auto skip_folder = [&](const fs::path& folder) {
      auto [at, fresh] = verdicts.try_emplace(folder, false);
      if (fresh) {
        auto id = platform::file_id(folder);
        at->second =
            (m_moves_beside && folder.filename() == fs::path(kUsedFolderName)) || (id && skipped.count(*id) > 0);
      }
      return at->second;
    };
    std::vector<fs::path> bases;
    const fs::path root(m_base_dir);
    for (fs::path& file : *found) {
      if (left_out(file)) continue;
      // The folders between the base folder (itself never skipped) and the file.
      const fs::path rel = file.lexically_relative(root);
      fs::path folder = root;
      bool keep = true;
      for (auto part = rel.begin(); keep && part != rel.end() && std::next(part) != rel.end(); ++part) {
        folder /= *part;
        keep = !skip_folder(folder);
      }
      if (keep) bases.push_back(std::move(file));
    }
    return bases;
  }

 private:
  bool left_out(const fs::path& file) const {
    if (m_left_out_paths.count(file.lexically_normal())) return true;
    if (m_left_out_ids.empty()) return false;
    auto id = platform::file_id(file);
    return id && m_left_out_ids.count(*id) > 0;
  }

  std::string m_base_dir, m_save_dir, m_move_dir, m_sticker_dir;
  bool m_moves_beside;
  std::set<platform::FileId> m_groups;
  std::set<platform::FileId> m_left_out_ids;
  std::set<fs::path> m_left_out_paths;
};

// The group folder: the cleaned name in the save folder, or "{name}_{k}" for the first k free.
fs::path group_folder(const std::string& save_dir, const std::string& name) {
  const fs::path save(save_dir);
  fs::path folder = save / name;
  for (uint64_t k = 1; platform::entry_exists(folder); ++k) folder = save / (name + "_" + std::to_string(k));
  return folder;
}

// The name a used base takes in the used-bases folder: its own, unless an entry of that name is
// there, then the first free "{stem}（k）.{ext}", cut to fit a file name as outputs are.
fs::path used_base_target(const fs::path& folder, const std::string& name) {
  fs::path target = numbered_output_path(folder, name, 0);
  for (uint64_t k = 1; path_taken(target); ++k) target = numbered_output_path(folder, name, k);
  return target;
}

// A used base: kept, moved to the used-bases folder (never replacing a file there), or deleted.
void handle_used_base(const TaskContext& ctx, const FissionArgs& args, const fs::path& base) {
  if (args.baseHandling == "move") {
    const fs::path folder = args.moveDir.empty() ? base.parent_path() / kUsedFolderName : fs::path(args.moveDir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      ctx.log(level::error, text::fmt("创建移动目录失败 {}：{}", text::path_text(folder), os_text(ec)));
      return;
    }
    std::string name = base.filename().string();
    if (!text::is_valid_utf8(name)) name = "bg.jpg";
    if (Status moved = move_file(base, used_base_target(folder, name)); !moved) {
      ctx.log(level::error, text::fmt("移动底图失败 {}：{}", text::path_text(base), moved.error()));
    }
  } else if (args.baseHandling == "delete") {
    std::error_code ec;
    if (!fs::remove(base, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) ctx.log(level::error, text::fmt("删除底图失败 {}：{}", text::path_text(base), os_text(ec)));
  }
}

// What became of one sticker's picture in a group.
enum class Made { Picture, Failed, BasesUsedUp };

// One picture: the sticker centred on a base drawn from the pool, over white, saved into the
// group folder; then the base is kept, moved or deleted. A sticker that cannot be opened is
// skipped before a base is drawn; a base that cannot be used leaves the draw for the rest of the
// run; a picture that is not written leaves its base where it is. Every failure is logged.
Made make_fission_picture(const RunKit& kit, const FissionArgs& args, DrawPool<fs::path>& pool, BaseScanner& scanner,
                          const fs::path& sticker_path, const fs::path& folder) {
  const TaskContext& ctx = kit.ctx();
  auto sticker = kit.open_picture(sticker_path);
  if (!sticker) {
    ctx.log(level::error, text::fmt("{}，跳过该贴图", sticker.error()));
    return Made::Failed;
  }
  const std::optional<fs::path> base_path = pool.draw();
  if (!base_path) return Made::BasesUsedUp;
  auto base = kit.open_picture(*base_path);
  if (!base) {
    ctx.log(level::error, base.error());
    scanner.leave_out(*base_path);
    return Made::Failed;
  }
  auto canvas = on_white(*base);
  if (!canvas) {
    ctx.log(level::error, text::path_text(*base_path) + "：" + canvas.error());
    scanner.leave_out(*base_path);
    return Made::Failed;
  }
  base = Picture{};
  const int64_t x = (static_cast<int64_t>(canvas->width) - sticker->width) / 2;
  const int64_t y = (static_cast<int64_t>(canvas->height) - sticker->height) / 2;
  overlay_with_transparency(*canvas, *sticker, std::max<int64_t>(x, 0), std::max<int64_t>(y, 0), 0);
  const std::string name = file_stem_or_unnamed(sticker_path) + ".jpg";
  if (auto saved = save_jpeg_new(*canvas, folder, name, std::max<uint32_t>(1, args.quality)); !saved) {
    ctx.log(level::error, saved.error());
    ctx.log(level::error, "成品保存失败，本次不执行底图删除/移动");
    return Made::Failed;
  }
  handle_used_base(ctx, args, *base_path);
  return Made::Picture;
}

// The end lines of group g: done, done in part (some pictures failed) or without any picture.
void log_group_end(const TaskContext& ctx, uint64_t g, const std::string& name, size_t made, size_t failed,
                   size_t stickers) {
  const std::string group = std::to_string(g);
  if (made == 0) {
    ctx.log(level::error, text::fmt("第{}组未制作出图片：{}", group, name));
  } else if (failed > 0) {
    ctx.log(level::error, text::fmt("第{}组只制作出 {} 张（共 {} 张贴图）：{}", group, std::to_string(made),
                                    std::to_string(stickers), name));
  } else {
    ctx.log(level::info, text::fmt("第{}组制作完成：{}", group, name));
  }
  ctx.log(level::info, "------------------------");
}

}  // namespace

void fission_run(TaskContext& ctx, FissionArgs args) {
  RunKit kit(ctx);
  if (!kit.require_save_dir(args.saveDir)) return;
  BaseScanner scanner(args);
  const std::string no_bases_text = "底图目录 " + args.baseDir + " 读取不到底图";
  auto first_bases = scanner.scan();
  if (!first_bases) return kit.refuse(first_bases.error());
  if (first_bases->empty()) return kit.refuse(no_bases_text);
  auto stickers =
      kit.list(args.pngDir, extension_list(image_extensions), true, "贴图目录 " + args.pngDir + " 读取不到贴图");
  if (!stickers) return;
  // The stickers are never bases, even where the sticker folder lies inside the base folder.
  scanner.leave_out(*stickers);
  first_bases = scanner.scan();
  if (!first_bases) return kit.refuse(first_bases.error());
  if (first_bases->empty()) return kit.refuse(no_bases_text);
  std::vector<std::string> title_list = trimmed_lines(args.titles);
  std::deque<std::string> titles(title_list.begin(), title_list.end());
  const uint64_t groups =
      args.qtyMode == "titles" ? std::max<uint64_t>(1, titles.size()) : std::max<uint32_t>(1, args.fixedQty);
  ctx.log(level::info, "读取到标题库数量：" + std::to_string(titles.size()));
  ctx.log(level::info, "需要裂变数量：" + std::to_string(groups));

  DrawPool<fs::path> pool(std::move(*first_bases), Draw::Random, [&scanner] {
    auto again = scanner.scan();
    return again ? std::move(*again) : std::vector<fs::path>{};
  });
  uint64_t groups_done = 0;  // groups that made at least one picture
  bool bases_used_up = false;
  for (uint64_t g = 1; g <= groups && !bases_used_up && !kit.stop_requested(); ++g) {
    ctx.log(level::info, "开始裂变第" + std::to_string(g) + "组图文");
    std::string name;
    if (titles.empty()) {
      name = "未命名_" + random_name_suffix();
    } else {
      name = std::move(titles.front());
      titles.pop_front();
    }
    const fs::path folder = group_folder(args.saveDir, clean_file_name(name, "未命名"));
    if (Status made = make_folder(folder); !made) {
      ctx.log(level::error, made.error());
      kit.add_failed(stickers->size());  // none of the group's pictures can be made
      continue;
    }
    scanner.add_group_folder(folder);
    const size_t made_before = kit.made(), failed_before = kit.failed();
    for (size_t i = 0; i < stickers->size() && !ctx.stopped(); ++i) {
      switch (make_fission_picture(kit, args, pool, scanner, (*stickers)[i], folder)) {
        case Made::Picture: kit.add_made(1); break;
        case Made::Failed: kit.add_failed(1); break;
        case Made::BasesUsedUp:
          ctx.log(level::error, "背景图片数量不足");
          kit.add_failed(stickers->size() - i);  // the group's stickers still without a picture
          bases_used_up = true;
          break;
      }
      if (bases_used_up) break;
    }
    const size_t made = kit.made() - made_before;
    log_group_end(ctx, g, name, made, kit.failed() - failed_before, stickers->size());
    if (made > 0) {
      ++groups_done;
    } else {
      std::error_code ec;
      fs::remove(folder, ec);  // made by this run; removed only while nothing is in it
    }
  }
  if (kit.failed() == 0) return kit.finish("制作任务完成，请检查是否制作成功", groups_done > 0);
  kit.finish(text::fmt("制作任务结束，共制作 {} 张，失败 {} 张，请检查是否制作成功", std::to_string(kit.made()),
                       std::to_string(kit.failed())),
             groups_done > 0);
}
