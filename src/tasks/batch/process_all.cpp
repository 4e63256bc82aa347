// The all-in-one task: rotation, resize, grey-scale, mirrors, invert, emboss and the spot
// overlay over every image of a folder, each result saved in its own file's format.
#include <cmath>
#include <limits>

#include "files/files.h"
#include "image/codecs.h"
#include "image/convert.h"
#include "image/ops.h"
#include "image/resize.h"
#include "tasks/batch/batch.h"
#include "util/text.h"
#include "util/saturate.h"

const record::Spec<ProcessAllArgs>& ProcessAllArgs::record_spec() {
  using record::optional;
  using record::required;
  using A = ProcessAllArgs;
  static const record::Spec<A> spec{
      "ProcessAllArgs",
      {required("srcDir", &A::srcDir), required("saveDir", &A::saveDir), required("recursive", &A::recursive),
       required("overwrite", &A::overwrite), required("rotateEnabled", &A::rotateEnabled),
       required("rotateDegrees", &A::rotateDegrees), optional("rotateAutoResize", &A::rotateAutoResize),
       required("resizeEnabled", &A::resizeEnabled), required("resizeW", &A::resizeW), required("resizeH", &A::resizeH),
       required("grayscale", &A::grayscale), required("mirrorX", &A::mirrorX), required("mirrorY", &A::mirrorY),
       required("invert", &A::invert), required("emboss", &A::emboss), required("spotEnabled", &A::spotEnabled),
       required("spotPath", &A::spotPath), required("spotTransparency", &A::spotTransparency),
       required("quality", &A::quality)}};
  return spec;
}

namespace {

constexpr uint32_t kMaxResizeSide = 20000;

// The run's record plus what every worker shares: the EXIF switch and the loaded spot picture.
struct ProcessAllOptions : ProcessAllArgs {
  bool auto_fix_exif = false;
  std::optional<Picture> spot;  // 8-bit RGBA, shared read-only by the workers
};

// How a rotation request turns the picture.
enum class Turn { None, Quarter90, Quarter180, Quarter270, Free };

Turn turn_of(const ProcessAllOptions& o) {
  const double d = o.rotateDegrees;
  if (!o.rotateEnabled || !(std::abs(d) > 0.01)) return Turn::None;
  // Whole degrees, halves away from zero, saturating, reduced into 0..359.
  const int64_t whole = saturate::round<int64_t>(d);
  int64_t f = whole % 360;
  if (f < 0) f += 360;
  if (f == 0) return Turn::None;
  if (o.rotateAutoResize && f == 90) return Turn::Quarter90;
  if (o.rotateAutoResize && f == 180) return Turn::Quarter180;
  if (o.rotateAutoResize && f == 270) return Turn::Quarter270;
  return Turn::Free;
}

// The canvas of the free rotation, as the rotation makes it.
std::pair<uint64_t, uint64_t> free_canvas(const ProcessAllOptions& o, uint64_t w, uint64_t h) {
  if (!o.rotateAutoResize) return {w, h};
  const double t = static_cast<double>(o.rotateDegrees) * 0.017453292519943295;
  const double s = std::abs(std::sin(t)), c = std::abs(std::cos(t));
  auto side = [](double v) { return std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(v))); };
  return {side(c * w + s * h), side(s * w + c * h)};
}

bool resizes(const ProcessAllOptions& o) { return o.resizeEnabled && o.resizeW != 0 && o.resizeH != 0; }

// An upper bound of the memory one image needs: the file, and the worker's two buffers, each
// at most as large as the largest picture a step makes (by its size and widest pixel type).
uint64_t image_need(const ProcessAllOptions& o, const fs::path& p) {
  uint64_t peak = 0;
  if (auto size = read_image_size(p)) {
    const uint64_t sw = size->width, sh = size->height;
    uint64_t w = sw, h = sh, bpp = bytes_per_pixel(widest_decoded_type(p));
    peak = w * h * bpp;
    if (turn_of(o) == Turn::Free) {
      // The orientation may swap the sides; the canvas has the same area either way, give or
      // take the rounding of its sides.
      auto [w1, h1] = free_canvas(o, sw, sh);
      auto [w2, h2] = free_canvas(o, sh, sw);
      std::tie(w, h) = w1 * h1 >= w2 * h2 ? std::pair{w1, h1} : std::pair{w2, h2};
      bpp = bytes_per_pixel(PixelType::RGBA8);
      peak = std::max(peak, w * h * bpp);
    }
    if (resizes(o)) w = std::min(o.resizeW, kMaxResizeSide), h = std::min(o.resizeH, kMaxResizeSide);
    // The resize keeps the type; grey, emboss and the spot make at most 8-bit RGBA.
    peak = std::max(peak, w * h * std::max<uint64_t>(bpp, bytes_per_pixel(PixelType::RGBA8)));
  }
  std::error_code ec;
  const uint64_t file = fs::file_size(p, ec);
  return (ec ? 0 : file) + 2 * peak;
}

bool quarter(Turn t) { return t == Turn::Quarter90 || t == Turn::Quarter180 || t == Turn::Quarter270; }

// The chain's last step when it goes to the encoder a band of rows at a time, so its picture
// (the largest of the chain for a rotation) is never made whole: the free rotation of an 8-bit
// picture or emboss, for a new JPEG file.
enum class Banded { None, Rotation, Emboss };

Banded banded_step(const ProcessAllOptions& o, Turn turn, const Picture& decoded, const fs::path& p) {
  if (o.overwrite || o.spot || !saves_as_jpeg(file_name_or_img_jpg(p))) return Banded::None;
  if (o.emboss) return Banded::Emboss;
  const bool after_turn = resizes(o) || o.grayscale || o.mirrorX || o.mirrorY || o.invert;
  if (turn == Turn::Free && !after_turn && bytes_per_sample(decoded.type) == 1) return Banded::Rotation;
  return Banded::None;
}

// Encodes the last step's rows as they are made and saves them as save_image_new saves a JPEG.
Result<BatchLine> save_banded(const ProcessAllOptions& o, const fs::path& p, Banded step, const Picture& in,
                              BatchWorker& w) {
  const std::string name = file_name_or_img_jpg(p);
  uint32_t width = in.width, height = in.height;
  PixelType type = PixelType::RGB8;
  JpegBands fill = [&](uint32_t y0, Picture& band) { apply_emboss_rows(in, y0, band); };
  if (step == Banded::Rotation) {
    const CanvasFit fit = o.rotateAutoResize ? CanvasFit::Enlarge : CanvasFit::Keep;
    std::tie(width, height) = rotate_free_canvas(in.width, in.height, o.rotateDegrees, fit);
    type = PixelType::RGBA8;
    fill = [&, fit](uint32_t y0, Picture& band) { rotate_free_rows(in, o.rotateDegrees, fit, y0, band); };
  }
  if (auto s = encode_jpeg_bands(width, height, type, o.quality, fill, w.band, w.encoded); !s) {
    return error(text::fmt("保存失败 {}：{}", text::path_text(fs::path(o.saveDir) / name), s.error()));
  }
  auto dest = save_encoded_jpeg_new(w.encoded, o.saveDir, name);
  if (!dest) return std::move(dest).take_error();
  return BatchLine{level::ok, "已处理：" + text::path_text(*dest)};
}

Result<BatchLine> process_image(const ProcessAllOptions& o, const fs::path& p, BatchWorker& w) {
  w.reserve(image_need(o, p));
  const Turn turn = turn_of(o);
  const uint32_t tw = std::min(o.resizeW, kMaxResizeSide), th = std::min(o.resizeH, kMaxResizeSide);
  // Grey-scale moves pixels no differently from a quarter turn, so when nothing else comes
  // between them it runs first, while decoding: a third of the bytes to turn.
  const bool grey_first = o.grayscale && !resizes(o) && (turn == Turn::None || quarter(turn));
  OpenOptions open{.orient = orient_mode(o.auto_fix_exif), .grey = grey_first};
  if (resizes(o) && turn == Turn::None) open.shrink_to = {tw, th};
  if (auto s = open_image(p, open, w.decoded, w.work); !s) return std::move(s).take_error();
  // The picture moves between the worker's two buffers, so each step can write the other one.
  Picture* cur = &w.decoded;
  const Banded banded = banded_step(o, turn, w.decoded, p);
  auto other = [&]() -> Picture& { return cur == &w.decoded ? w.work : w.decoded; };
  auto into_other = [&](auto&& step) {
    Picture& dst = other();
    step(*cur, dst);
    cur = &dst;
  };

  switch (turn) {
    case Turn::None: break;
    case Turn::Quarter90: into_other(rotate90_into); break;
    case Turn::Quarter180: rotate180_in_place(*cur); break;
    case Turn::Quarter270: into_other(rotate270_into); break;
    case Turn::Free: {
      auto [cw, ch] = free_canvas(o, cur->width, cur->height);
      if (auto s = check_picture_limit("旋转失败", p, cw, ch, PixelType::RGBA8); !s) return std::move(s).take_error();
      const CanvasFit fit = o.rotateAutoResize ? CanvasFit::Enlarge : CanvasFit::Keep;
      if (banded != Banded::Rotation) {
        into_other([&](const Picture& in, Picture& out) { rotate_free_into(in, o.rotateDegrees, fit, out); });
      }
      break;
    }
  }
  if (resizes(o)) {
    if (auto s = check_picture_limit("缩放失败", p, tw, th, cur->type); !s) return std::move(s).take_error();
    into_other([&](const Picture& in, Picture& out) { resize_exact_into(in, tw, th, ResizeFilter::Lanczos3, out); });
  }
  if (o.grayscale && !grey_first) {
    into_other([](const Picture& in, Picture& out) { convert_picture_into(in, PixelType::L8, out); });
  }
  if (o.mirrorX) mirror_x(*cur);
  if (o.mirrorY) mirror_y(*cur);
  if (o.invert) invert(*cur);
  if (o.emboss) {
    if (auto s = check_picture_limit("处理失败", p, cur->width, cur->height, PixelType::RGB8); !s)
      return std::move(s).take_error();
    if (banded != Banded::Emboss) into_other(apply_emboss_into);
  }
  if (banded != Banded::None) return save_banded(o, p, banded, *cur, w);
  if (o.spot) {
    if (auto s = check_picture_limit("处理失败", p, cur->width, cur->height, PixelType::RGBA8); !s)
      return std::move(s).take_error();
    if (cur->type != PixelType::RGBA8) {
      into_other([](const Picture& in, Picture& out) { convert_picture_into(in, PixelType::RGBA8, out); });
    }
    overlay_with_transparency(*cur, *o.spot, 0, 0, o.spotTransparency);
  }
  if (o.overwrite) {
    if (auto s = save_image(*cur, p, o.quality); !s) return std::move(s).take_error();
    return BatchLine{level::ok, "已处理：" + text::path_text(p)};
  }
  auto dest = save_image_new(*cur, o.saveDir, file_name_or_img_jpg(p), o.quality);
  if (!dest) return std::move(dest).take_error();
  return BatchLine{level::ok, "已处理：" + text::path_text(*dest)};
}

}  // namespace

void process_all_run(TaskContext& ctx, ProcessAllArgs args) {
  RunKit kit(ctx);
  if (!args.overwrite && !kit.require_save_dir(args.saveDir)) return;
  auto files = scan_images(kit, args.srcDir, args.recursive, EmptyFolder::Refused);
  if (!files) return;
  log_found(ctx, files->size(), "处理");
  ProcessAllOptions o;
  static_cast<ProcessAllArgs&>(o) = args;
  o.auto_fix_exif = ctx.auto_fix_exif();
  o.quality = std::max(args.quality, 1u);
  if (args.spotEnabled) {
    auto spot = args.spotPath.empty() ? Result<Picture>(error("")) : load_image(args.spotPath);
    if (spot) o.spot = convert_picture(*spot, PixelType::RGBA8);
    else ctx.log(level::info, "斑点/水印图未找到或读取失败，将跳过叠加");
  }
  run_batch(
      kit, std::move(*files), [&o](const fs::path& p, BatchWorker& w) { return process_image(o, p, w); }, "处理结束");
}
