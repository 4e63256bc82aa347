// Watermark fission: every PNG foreground laid at a keypad place over backgrounds drawn at
// random, each picture saved as a numbered JPEG.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "files/files.h"
#include "image/image.h"
#include "tasks/batch/batch.h"
#include "tasks/compose/compose.h"
#include "tasks/kit/file_moves.h"
#include "tasks/kit/picture_kit.h"
#include "tasks/kit/task_kit.h"
#include "util/text.h"

const record::Spec<WatermarkFissionArgs>& WatermarkFissionArgs::record_spec() {
  using record::required;
  using A = WatermarkFissionArgs;
  static const record::Spec<A> spec{
      "WatermarkFissionArgs",
      {required("fgDir", &A::fgDir), required("bgDir", &A::bgDir), required("saveDir", &A::saveDir),
       required("fgMode", &A::fgMode), required("bgCountMode", &A::bgCountMode), required("fixedCount", &A::fixedCount),
       required("position", &A::position), required("transparency", &A::transparency),
       required("quality", &A::quality)}};
  return spec;
}

namespace {

constexpr const char* kBackgroundsUsedUpText = "背景图已用完，如需更多可重新开始（可能重复使用相同背景）";

// The backgrounds of a run: drawn without repeat in "fixed" mode (a drawn one leaves the pool,
// which is never refilled), otherwise with repeats from an unchanging pool.
class BackgroundPool {
 public:
  BackgroundPool(std::vector<fs::path> backgrounds, bool without_repeat)
      : m_pool(std::move(backgrounds)), m_without_repeat(without_repeat) {}
  bool empty() const { return m_pool.empty(); }
  fs::path draw() { return m_without_repeat ? take_random(m_pool) : m_pool[random_index(m_pool.size())]; }

 private:
  std::vector<fs::path> m_pool;
  bool m_without_repeat;
};

// The next foreground, which leaves the list: the first in "sequence" mode, else one at random.
fs::path next_foreground(std::vector<fs::path>& list, bool in_sequence) {
  if (!in_sequence) return take_random(list);
  fs::path first = std::move(list.front());
  list.erase(list.begin());
  return first;
}

// "{n}_{foreground stem}_{background name}" in the save folder, the background's extension
// turned into "jpg".
fs::path picture_path(const std::string& save_dir, size_t number, const fs::path& fg, const fs::path& bg) {
  fs::path name = text::fmt("{}_{}_{}", std::to_string(number), file_stem_or_unnamed(fg), file_name_or(bg, "bg.jpg"));
  return fs::path(save_dir) / name.replace_extension("jpg");
}

int32_t side(uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, std::numeric_limits<int32_t>::max())); }

struct WatermarkRun {
  TaskContext& ctx;
  const WatermarkFissionArgs& args;
  const InputFiles& inputs;
  Picture background;  // decoded into again for every picture

  // One picture: the background on white, the foreground at its place, saved under the next
  // number. A background that cannot be used counts neither as made nor as failed.
  Outcome make(const Picture& fg, const fs::path& fg_path, const fs::path& bg_path, size_t number) {
    if (Status opened = open_image_oriented(bg_path, orient_mode(ctx.auto_fix_exif()), background); !opened) {
      ctx.log(level::error, opened.error());
      return Outcome::Skipped;
    }
    auto canvas = on_white(background);
    if (!canvas) {
      ctx.log(level::error, text::path_text(bg_path) + "：" + canvas.error());
      return Outcome::Skipped;
    }
    auto [x, y] =
        keypad_position(args.position, side(canvas->width), side(canvas->height), side(fg.width), side(fg.height));
    overlay_with_transparency(*canvas, fg, std::max(x, 0), std::max(y, 0), args.transparency);
    const fs::path target = picture_path(args.saveDir, number, fg_path, bg_path);
    if (inputs.holds(target)) {
      ctx.log(level::error, text::fmt("保存失败 {}：这是本任务的素材文件，不覆盖", text::path_text(target)));
      return Outcome::Failed;
    }
    auto saved = save_jpeg_replacing(*canvas, target, std::max<uint32_t>(args.quality, 1));
    if (!saved) {
      ctx.log(level::error, saved.error());
      return Outcome::Failed;
    }
    if (*saved != target) ctx.log(level::info, saved_aside_text(target, *saved));
    return Outcome::Made;
  }
};

}  // namespace

void watermark_fission_run(TaskContext& ctx, WatermarkFissionArgs args) {
  RunKit kit(ctx);
  if (text::trim(args.saveDir).empty()) return kit.refuse(kEmptySaveDirText);
  auto foregrounds = kit.list(args.fgDir, {"png"}, true, "前景目录 " + args.fgDir + " 读取不到 png 图片");
  if (!foregrounds) return;
  auto backgrounds =
      kit.list(args.bgDir, extension_list(image_extensions), true, "背景目录 " + args.bgDir + " 读取不到背景图");
  if (!backgrounds) return;

  const bool fixed = args.bgCountMode == "fixed";
  const uint64_t per_foreground = fixed ? std::max<uint32_t>(args.fixedCount, 1) : backgrounds->size();
  ctx.log(level::info,
          text::fmt("前景 {} 张 × 每个前景使用 {} 张背景 = 预计 {} 张", std::to_string(foregrounds->size()),
                    std::to_string(per_foreground), std::to_string(foregrounds->size() * per_foreground)));

  InputFiles inputs;
  inputs.add_all(*foregrounds);
  inputs.add_all(*backgrounds);
  BackgroundPool pool(std::move(*backgrounds), fixed);
  WatermarkRun run{ctx, args, inputs, {}};
  const bool in_sequence = args.fgMode == "sequence";
  while (!foregrounds->empty() && !kit.stop_requested()) {
    const fs::path fg_path = next_foreground(*foregrounds, in_sequence);
    auto fg = open_image_oriented(fg_path, orient_mode(ctx.auto_fix_exif()));
    if (!fg) {
      ctx.log(level::error, fg.error());
      continue;
    }
    for (uint64_t attempt = 0; attempt < per_foreground && !ctx.stopped(); ++attempt) {
      if (pool.empty()) {
        ctx.log(level::info, kBackgroundsUsedUpText);
        break;
      }
      kit.tally(run.make(*fg, fg_path, pool.draw(), kit.made() + 1));
    }
  }
  if (kit.failed() == 0) return kit.finish("全部完成，共制作 " + std::to_string(kit.made()) + " 张");
  kit.finish(text::fmt("全部完成：成功制作 {} 张，失败 {} 张（详见上方日志）", std::to_string(kit.made()),
                       std::to_string(kit.failed())));
}
