// The metadata-stripping, repair and resize tasks over the pooled runner.
#include "files/files.h"
#include "image/codecs.h"
#include "image/exif.h"
#include "image/ops.h"
#include "image/resize.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "tasks/batch/batch.h"
#include "tasks/kit/file_moves.h"
#include "util/text.h"

const record::Spec<StripArgs>& StripArgs::record_spec() {
  using record::required;
  static const record::Spec<StripArgs> spec{
      "StripArgs",
      {required("srcDir", &StripArgs::srcDir), required("saveDir", &StripArgs::saveDir),
       required("recursive", &StripArgs::recursive), required("overwrite", &StripArgs::overwrite),
       required("quality", &StripArgs::quality)}};
  return spec;
}

const record::Spec<RepairArgs>& RepairArgs::record_spec() {
  using record::required;
  static const record::Spec<RepairArgs> spec{
      "RepairArgs", {required("srcDir", &RepairArgs::srcDir), required("recursive", &RepairArgs::recursive)}};
  return spec;
}

const record::Spec<ResizeArgs>& ResizeArgs::record_spec() {
  using record::required;
  static const record::Spec<ResizeArgs> spec{
      "ResizeArgs",
      {required("srcDir", &ResizeArgs::srcDir), required("saveDir", &ResizeArgs::saveDir),
       required("width", &ResizeArgs::width), required("height", &ResizeArgs::height),
       required("quality", &ResizeArgs::quality)}};
  return spec;
}

namespace {

// Files above this size are refused before reading: no picture within the decode limit needs more.
constexpr uint64_t kMaxSourceBytes = 2 * decode_limit_bytes;

// The work of decoding the file whole (turned by its orientation or not: the same bytes) and
// saving the picture in `format`.
ImageWork whole_work(const fs::path& p, ImageFormat format) {
  ImageWork work = ImageWork::of_file(p);
  if (auto size = read_image_size(p)) {
    const Shape shape{size->width, size->height, decoded_type(p)};
    work.picture(shape);
    work.encode(format, shape);
  }
  return work;
}

// The format save_image writes the path in.
ImageFormat saved_format(const fs::path& p) { return format_to_save(p).value_or(ImageFormat::Jpeg); }

bool is_jpeg(const fs::path& p) { return format_from_extension(lower_extension(p)) == ImageFormat::Jpeg; }

// ---------- strip ----------

struct StripOptions {
  bool auto_fix_exif;
  std::string saveDir;
  bool overwrite;
  uint32_t quality;
};

// A JPEG re-encoded a band of rows at a time: the whole work's file, decoder and JPEG encoder,
// the output in the worker's buffer, and no picture. The decoder (a progressive file's whole
// coefficients) is open while the encoder writes.
ImageWork banded(ImageWork whole) {
  whole.pictures = 0;
  whole.encodes_to_worker = true;
  whole.decodes_while_encoding = true;
  return whole;
}

Result<BatchLine> strip_image(const StripOptions& o, const fs::path& p, BatchWorker& w) {
  ImageWork whole = whole_work(p, o.overwrite ? saved_format(p) : ImageFormat::Jpeg);
  w.hold_budget(image_need(o.overwrite || !is_jpeg(p) ? whole : banded(whole), w));
  const OrientMode orient = orient_mode(o.auto_fix_exif);
  if (!o.overwrite) {
    // A JPEG goes to the encoder a band of rows at a time, the same bytes as through a picture.
    auto encoded = reencode_jpeg_file(p, orient, o.quality, w.encoded);
    if (!encoded) return std::move(encoded).take_error();
    if (*encoded) {
      auto dest = save_encoded_jpeg_new(w.encoded, o.saveDir, file_stem_or_unnamed(p) + ".jpg");
      if (!dest) return std::move(dest).take_error();
      return BatchLine{level::ok, "已抹除信息：" + text::path_text(*dest)};
    }
  }
  w.hold_budget(image_need(whole, w));
  Frames frames = Frames::One;
  Status opened = open_image(p, {.orient = orient, .frames = &frames}, w.decoded, w.work);
  if (o.overwrite) {
    // Saving over a file of several frames or pages would keep only the first: it is left as it is.
    if (frames != Frames::One) return overwrite_refusal(p, frames);
    if (!opened) return std::move(opened).take_error();
    // Over the source: in the format its name says, so a PNG stays a PNG.
    if (Status saved = save_image(w.decoded, p, o.quality); !saved) return std::move(saved).take_error();
    return BatchLine{level::ok, "已抹除信息：" + text::path_text(p)};
  }
  if (!opened) return std::move(opened).take_error();
  auto dest = save_jpeg_new(w.decoded, o.saveDir, file_stem_or_unnamed(p) + ".jpg", o.quality);
  if (!dest) return std::move(dest).take_error();
  return made_line("已抹除信息：", *dest, frames);
}

// ---------- repair ----------

Result<BatchLine> repair_image(const fs::path& p, BatchWorker& w) {
  const std::string shown = text::path_text(p);
  // The file is read into the worker's buffer and decoded from there.
  ImageWork work = whole_work(p, saved_format(p));
  work.file_in_thread = false, work.file_in_worker = true;
  w.hold_budget(image_need(work, w));
  auto format = format_from_extension(lower_extension(p));
  if (!format || !read_file_into(p, w.bytes, kMaxSourceBytes)) return error("无法解码（文件可能已损坏）：" + shown);
  if (Frames frames = frames_in(p, w.bytes); frames != Frames::One) {
    return error(frames == Frames::Pages ? "多页 TIFF 无法修复（只能保留第一页），已保留原文件：" + shown
                                         : "多帧动图无法修复（只能保留第一帧），已保留原文件：" + shown);
  }
  if (!decode_image(*format, w.bytes, w.decoded)) return error("无法解码（文件可能已损坏）：" + shown);
  // The rewritten file carries no metadata, so an EXIF orientation goes into the pixels (whatever
  // the setting): the repaired picture shows as the original did.
  if (auto orientation = exif_orientation(w.bytes)) apply_exif_orientation(w.decoded, *orientation);
  if (auto s = save_image(w.decoded, p, 90); !s) return std::move(s).take_error();
  return BatchLine{level::ok, "修复成功：" + shown};
}

// ---------- resize ----------

struct ResizeOptions {
  uint32_t width;
  uint32_t height;
  std::string saveDir;
  bool auto_fix_exif;
  uint32_t quality;
};

Result<BatchLine> copy_unchanged(const ResizeOptions& o, const fs::path& p) {
  // The folder is made here too, so a copy never depends on a save having made it first.
  std::error_code ec;
  fs::create_directories(o.saveDir, ec);
  if (ec) return error("复制失败：" + platform::os_error_text(ec.value()));
  auto dest = place_file(p, o.saveDir, file_stem_or_unnamed(p) + "_" + file_name_or_img_jpg(p), Placement::Copy);
  if (!dest) return error("复制失败：" + dest.error());
  return BatchLine{level::info, "尺寸一致，直接复制：" + text::path_text(*dest)};
}

// The work of a resize (or crop) to the options' size: the picture decoded (a JPEG far larger at a
// reduced size, the least reduction of either orientation), or a 4:2:0 JPEG's planes resized as
// they are decoded; the resized picture; the JPEG encoder.
ImageWork resize_work(const ResizeOptions& o, const fs::path& p, ImageSize stored, bool crops) {
  ImageWork work = ImageWork::of_file(p);
  const PixelType type = decoded_type(p);
  const ImageSize target{o.width, o.height};
  uint32_t factor = 1;
  if (!crops && is_jpeg(p)) {
    factor =
        std::min(reduced_decode_factor(stored, target), reduced_decode_factor({stored.height, stored.width}, target));
  }
  const uint64_t target_pixels = uint64_t(o.width) * o.height;
  if (!crops && is_jpeg(p) && factor == 1) {
    const uint64_t half = uint64_t((stored.width + 1) / 2) * ((stored.height + 1) / 2);
    work.decoder += uint64_t(stored.width) * stored.height + 2 * half + 3 * target_pixels;
  }
  work.picture({(stored.width + factor - 1) / factor, (stored.height + factor - 1) / factor, type});
  work.picture({o.width, o.height, type});
  work.picture({o.width, o.height, PixelType::RGBA8});
  work.encode(ImageFormat::Jpeg, {o.width, o.height, PixelType::RGB8});
  return work;
}

Result<BatchLine> resize_image(const ResizeOptions& o, const fs::path& p, BatchWorker& w) {
  auto stored = read_image_size(p);
  if (!stored) return error("读取尺寸失败：" + text::path_text(p));
  if (stored->width == o.width && stored->height == o.height) return copy_unchanged(o, p);
  const bool crops = stored->width == o.width || stored->height == o.height;
  w.hold_budget(image_need(resize_work(o, p, *stored, crops), w));
  const OrientMode orient = orient_mode(o.auto_fix_exif);
  Picture* result = &w.work;
  const char* done_text;
  Frames frames = Frames::One;
  // A JPEG's colours go to sRGB once the picture has its size, on fewer pixels.
  SrgbConversion colour;
  if (crops) {
    if (auto s = open_image(p, {.orient = orient, .frames = &frames, .keep_colour = &colour}, w.decoded, w.work); !s)
      return std::move(s).take_error();
    const uint32_t cw = std::min({o.width, stored->width, w.decoded.width});
    const uint32_t ch = std::min({o.height, stored->height, w.decoded.height});
    if (cw == w.decoded.width && ch == w.decoded.height) result = &w.decoded;
    else crop_into(w.decoded, 0, 0, cw, ch, w.work);
    done_text = "已裁剪：";
  } else {
    // A picture about to be scaled down may be decoded smaller, or resized as it is decoded.
    auto resized = open_for_resize(p, orient, {o.width, o.height}, w.resize, w.decoded, w.work, &frames, &colour);
    if (!resized) return std::move(resized).take_error();
    if (!*resized) {
      if (auto s = check_picture_limit("缩放失败", p, o.width, o.height, w.decoded.type); !s)
        return std::move(s).take_error();
      resize_exact_into(w.decoded, o.width, o.height, ResizeFilter::Lanczos3, w.work);
    }
    done_text = "已缩放：";
  }
  colour.convert(*result);
  auto dest = save_jpeg_new(*result, o.saveDir, file_stem_or_unnamed(p) + ".jpg", o.quality);
  if (!dest) return std::move(dest).take_error();
  return made_line(done_text, *dest, frames);
}

}  // namespace

BatchStep strip_step(const StripArgs& args, bool auto_fix_exif) {
  const StripOptions options{auto_fix_exif, args.saveDir, args.overwrite, std::max(args.quality, 1u)};
  return [options](const fs::path& p, BatchWorker& w) { return strip_image(options, p, w); };
}

BatchStep repair_step() { return repair_image; }

BatchStep resize_step(const ResizeArgs& args, bool auto_fix_exif) {
  const ResizeOptions options{std::max(args.width, 1u), std::max(args.height, 1u), args.saveDir, auto_fix_exif,
                              std::max(args.quality, 1u)};
  return [options](const fs::path& p, BatchWorker& w) { return resize_image(options, p, w); };
}

void strip_run(TaskContext& ctx, StripArgs args) {
  RunKit kit(ctx);
  if (!args.overwrite && !kit.require_save_dir(args.saveDir)) return;
  auto files = scan_images(kit, args.srcDir, args.recursive, EmptyFolder::Runs);
  if (!files) return;
  log_found(ctx, files->size(), "处理");
  run_batch(kit, std::move(*files), strip_step(args, ctx.auto_fix_exif()), "处理结束");
}

void repair_run(TaskContext& ctx, RepairArgs args) {
  RunKit kit(ctx);
  auto files = scan_images(kit, args.srcDir, args.recursive, EmptyFolder::Runs);
  if (!files) return;
  log_found(ctx, files->size(), "修复");
  run_batch(kit, std::move(*files), repair_step(), "修复结束");
}

void resize_run(TaskContext& ctx, ResizeArgs args) {
  RunKit kit(ctx);
  if (!kit.require_save_dir(args.saveDir)) return;
  auto files = scan_images(kit, args.srcDir, true, EmptyFolder::Refused);
  if (!files) return;
  log_found(ctx, files->size(), "处理");
  run_batch(kit, std::move(*files), resize_step(args, ctx.auto_fix_exif()), "处理完成");
}
