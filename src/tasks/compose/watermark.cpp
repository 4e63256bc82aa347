// Watermark fission: every PNG foreground laid at a keypad place over backgrounds drawn at
// random, each picture saved as a numbered JPEG.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "image/image.h"
#include "image/ops.h"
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

// "{n}_{foreground stem}_{background name}" in the save folder, the background's extension
// turned into "jpg".
fs::path picture_path(const std::string& save_dir, size_t number, const fs::path& fg, const fs::path& bg) {
  fs::path name = text::fmt("{}_{}_{}", std::to_string(number), file_stem_or_unnamed(fg), file_name_or(bg, "bg.jpg"));
  return fs::path(save_dir) / name.replace_extension("jpg");
}

struct WatermarkRun {
  const RunKit& kit;
  TaskContext& ctx;
  const WatermarkFissionArgs& args;
  const InputFiles& inputs;
  Picture background;  // decoded into again for every picture

  // One picture: the background on white, the foreground at its place, saved under the next
  // number. A background that cannot be used is that picture's failure.
  Outcome make(const Picture& fg, const fs::path& fg_path, const fs::path& bg_path, size_t number) {
    if (Status opened = kit.open(bg_path, background); !opened) {
      ctx.log(level::error, opened.error());
      return Outcome::Failed;
    }
    auto canvas = on_white(background);
    if (!canvas) {
      ctx.log(level::error, text::path_text(bg_path) + "：" + canvas.error());
      return Outcome::Failed;
    }
    // The page promises 100 as fully transparent.
    lay_at_keypad(*canvas, fg, args.position, args.transparency, Fade::ToInvisible);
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
  if (!kit.require_save_dir(args.saveDir)) return;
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
  // Drawn without repeat in "fixed" mode (never refilled), otherwise with repeats.
  DrawPool<fs::path> pool(std::move(*backgrounds), fixed ? Draw::Random : Draw::RandomWithRepeats);
  WatermarkRun run{kit, ctx, args, inputs, {}};
  // Each foreground is used once: the first left in "sequence" mode, else one at random.
  DrawPool<fs::path> fg_pool(std::move(*foregrounds), args.fgMode == "sequence" ? Draw::InOrder : Draw::Random);
  while (!fg_pool.empty() && !kit.stop_requested()) {
    const fs::path fg_path = *fg_pool.draw();
    auto fg = kit.open(fg_path);
    if (!fg) {
      ctx.log(level::error, fg.error());
      kit.tally(Outcome::Failed);
      continue;
    }
    for (uint64_t attempt = 0; attempt < per_foreground && !ctx.stopped(); ++attempt) {
      const std::optional<fs::path> background = pool.draw();
      if (!background) {
        ctx.log(level::info, kBackgroundsUsedUpText);
        break;
      }
      kit.tally(run.make(*fg, fg_path, *background, kit.made() + 1));
    }
  }
  if (kit.failed() == 0) return kit.finish("全部完成，共制作 " + std::to_string(kit.made()) + " 张");
  kit.finish(text::fmt("全部完成：成功制作 {} 张，失败 {} 张（详见上方日志）", std::to_string(kit.made()),
                       std::to_string(kit.failed())));
}
