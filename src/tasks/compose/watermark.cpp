// Watermark fission: every PNG foreground laid at a keypad place over backgrounds drawn at
// random, each picture saved as a numbered JPEG.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "image/codecs.h"
#include "image/image.h"
#include "image/ops.h"
#include "image/row_follower.h"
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

// The foreground on one canvas at its keypad place (each coordinate held at 0 or more), laid a
// cut of rows at a time as the canvas's rows become ready: the same pixels as laying it whole.
class MarkLayer {
 public:
  MarkLayer(const Picture& fg, const WatermarkFissionArgs& args, RgbaImage& canvas)
      : m_fg(fg), m_args(args), m_canvas(canvas) {
    const auto [x, y] = keypad_position(args.position, canvas.width, canvas.height, fg.width, fg.height);
    m_x = std::max(x, 0);
    m_y = std::max(y, 0);
  }

  // Lays the foreground's part on the canvas rows above `rows` not laid yet.
  void lay_to(uint32_t rows) {
    rows = std::min(rows, m_canvas.height);
    if (rows <= m_laid) return;
    // The page promises 100 as fully transparent.
    overlay_with_transparency_rows(m_canvas, m_fg, m_x, m_y, m_args.transparency, Fade::ToInvisible, m_laid, rows);
    m_laid = rows;
  }

 private:
  const Picture& m_fg;
  const WatermarkFissionArgs& m_args;
  RgbaImage& m_canvas;
  int32_t m_x = 0, m_y = 0;
  uint32_t m_laid = 0;  // canvas rows above this one have their part of the foreground
};

// The pixels of a run, kept from one picture to the next: the background opened as the canvas,
// the room its turn takes, and the picture's JPEG bytes.
struct WatermarkBuffers {
  RgbaImage canvas;
  Picture spare;
  EncodedBytes encoded;
};

// Makes a picture while its JPEG background is being decoded into the canvas: the foreground is
// laid on each cut of rows as it comes, and the encoder follows the rows laid. The bytes are
// those that encoding the finished canvas gives; the pictures are still made one at a time.
// Destroyed before finish, it gives the picture up (a failed decode): the encoder stops.
class WatermarkPipeline {
 public:
  WatermarkPipeline(const Picture& fg, const WatermarkFissionArgs& args, WatermarkBuffers& buffers)
      : m_fg(fg),
        m_args(args),
        m_canvas(buffers.canvas),
        m_encoder(buffers.canvas, std::max<uint32_t>(args.quality, 1), buffers.encoded) {}

  // The decoder's report: the first `rows` rows of the canvas are decoded.
  void rows_decoded(uint32_t rows) {
    if (!m_layer && !start()) return;
    m_layer->lay_to(rows);
    m_encoder.open_to(rows);
  }

  // Whether the picture is being made as the background decodes (else it is made after).
  bool running() const { return m_layer.has_value(); }

  // Once the background is decoded whole, the pipeline running: the canvas is made the finished
  // picture; true when its bytes are in the buffers too.
  bool finish() {
    m_layer->lay_to(m_canvas.height);
    return m_encoder.finish();
  }

 private:
  // At the first rows, the canvas sized: places the foreground and starts the encoder, unless the
  // canvas is not one the picture is made on as it stands.
  bool start() {
    if (m_declined || m_canvas.type != PixelType::RGBA8 || !check_pixel_budget(m_canvas.width, m_canvas.height)) {
      m_declined = true;
      return false;
    }
    m_layer.emplace(m_fg, m_args, m_canvas);
    m_encoder.start();  // without a thread of its own, the picture is encoded once whole
    return true;
  }

  const Picture& m_fg;
  const WatermarkFissionArgs& m_args;
  RgbaImage& m_canvas;
  std::optional<MarkLayer> m_layer;  // once started
  bool m_declined = false;
  RowFollower m_encoder;
};

// True for a file the JPEG decoder opens (by its extension, as the loader chooses).
bool opens_as_jpeg(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext.size() > 1 && format_from_extension(std::string_view(ext).substr(1)) == ImageFormat::Jpeg;
}

struct WatermarkRun {
  const RunKit& kit;
  TaskContext& ctx;
  const WatermarkFissionArgs& args;
  const InputFiles& inputs;
  WatermarkBuffers buffers;

  // One picture: the background on white, the foreground at its place, saved under the next
  // number. A background that cannot be used is that picture's failure.
  Outcome make(const Picture& fg, const fs::path& fg_path, const fs::path& bg_path, size_t number) {
    WatermarkPipeline pipeline(fg, args, buffers);
    // A JPEG is opaque: decoded as RGBA it is the canvas, and the picture is made as it decodes.
    const OpenOptions as_canvas{.orient = orient_mode(ctx.auto_fix_exif()),
                                .rgba = opens_as_jpeg(bg_path),
                                .on_rows = [&](uint32_t rows) { pipeline.rows_decoded(rows); }};
    if (Status opened = open_image(bg_path, as_canvas, buffers.canvas, buffers.spare); !opened) {
      ctx.log(level::error, opened.error());
      return Outcome::Failed;
    }
    const bool encoded = pipeline.running() && pipeline.finish();
    RgbaImage* canvas = &buffers.canvas;
    std::optional<RgbaImage> on_canvas;
    if (!pipeline.running()) {
      auto whitened = on_white(buffers.canvas);
      if (!whitened) {
        ctx.log(level::error, text::path_text(bg_path) + "：" + whitened.error());
        return Outcome::Failed;
      }
      canvas = &on_canvas.emplace(std::move(*whitened));
      lay_at_keypad(*canvas, fg, args.position, args.transparency, Fade::ToInvisible);
    }
    const fs::path target = picture_path(args.saveDir, number, fg_path, bg_path);
    if (inputs.holds(target)) {
      ctx.log(level::error, text::fmt("保存失败 {}：这是本任务的素材文件，不覆盖", text::path_text(target)));
      return Outcome::Failed;
    }
    auto saved = encoded ? save_encoded_jpeg_replacing(buffers.encoded, target)
                         : save_jpeg_replacing(*canvas, target, std::max<uint32_t>(args.quality, 1));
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
    auto fg = kit.open_picture(fg_path);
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
