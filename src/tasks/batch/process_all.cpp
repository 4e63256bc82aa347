// The all-in-one task: rotation, resize, grey-scale, mirrors, invert, emboss and the spot
// overlay over every image of a folder, each result saved in its own file's format.
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>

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

// The steps of the chain.
enum class Step {
  Quarter90,
  Quarter180,
  Quarter270,
  FreeRotation,
  Resize,
  Grey,
  MirrorX,
  MirrorY,
  Invert,
  Emboss,
  Spot
};

// The rotation a request makes, if any.
std::optional<Step> rotation_of(const ProcessAllOptions& o) {
  const double d = o.rotateDegrees;
  if (!o.rotateEnabled || !(std::abs(d) > 0.01)) return std::nullopt;
  // Whole degrees, halves away from zero, saturating, reduced into 0..359.
  const int64_t whole = saturate::round<int64_t>(d);
  int64_t f = whole % 360;
  if (f < 0) f += 360;
  if (f == 0) return std::nullopt;
  if (o.rotateAutoResize && f == 90) return Step::Quarter90;
  if (o.rotateAutoResize && f == 180) return Step::Quarter180;
  if (o.rotateAutoResize && f == 270) return Step::Quarter270;
  return Step::FreeRotation;
}

bool quarter_turn(Step step) { return step == Step::Quarter90 || step == Step::Quarter180 || step == Step::Quarter270; }

bool resizes(const ProcessAllOptions& o) { return o.resizeEnabled && o.resizeW != 0 && o.resizeH != 0; }

// The steps the options switch on, in the order they run: made once per run, and read alike by
// the memory bound, the banded choice and the run.
class Chain {
 public:
  explicit Chain(const ProcessAllOptions& o) {
    if (auto turn = rotation_of(o)) add(*turn);
    if (resizes(o)) add(Step::Resize);
    if (o.grayscale) add(Step::Grey);
    if (o.mirrorX) add(Step::MirrorX);
    if (o.mirrorY) add(Step::MirrorY);
    if (o.invert) add(Step::Invert);
    if (o.emboss) add(Step::Emboss);
    if (o.spot) add(Step::Spot);
    // Grey-scale moves pixels no differently from a quarter turn, so it goes before the turn it
    // follows: first in the chain, the decoder makes it, and the turn moves a third of the bytes.
    if (m_count > 1 && quarter_turn(m_steps[0]) && m_steps[1] == Step::Grey) std::swap(m_steps[0], m_steps[1]);
  }
  std::span<const Step> steps() const { return {m_steps.data(), m_count}; }

 private:
  void add(Step step) { m_steps[m_count++] = step; }

  std::array<Step, 8> m_steps{};  // a rotation and the seven other steps at most
  size_t m_count = 0;
};

ImageSize resize_target(const ProcessAllOptions& o) {
  return {std::min(o.resizeW, kMaxResizeSide), std::min(o.resizeH, kMaxResizeSide)};
}

CanvasFit canvas_fit(const ProcessAllOptions& o) { return o.rotateAutoResize ? CanvasFit::Enlarge : CanvasFit::Keep; }

// The canvas of the free rotation, as the rotation makes it.
std::pair<uint64_t, uint64_t> free_canvas(const ProcessAllOptions& o, uint64_t w, uint64_t h) {
  if (!o.rotateAutoResize) return {w, h};
  const double t = static_cast<double>(o.rotateDegrees) * 0.017453292519943295;
  const double s = std::abs(std::sin(t)), c = std::abs(std::cos(t));
  auto side = [](double v) { return std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(v))); };
  return {side(c * w + s * h), side(s * w + c * h)};
}

// What a step makes from a picture of shape `in`: its picture's shape, its failure text when
// that picture may pass the limit of one picture (none when never larger than `in`), and what
// it holds beside the two pictures while it runs.
struct Made {
  Shape shape;
  const char* failure;
  uint64_t held = 0;
};

Made made_by(const ProcessAllOptions& o, Step step, Shape in) {
  switch (step) {
    case Step::Quarter90:
    case Step::Quarter270: return {{in.height, in.width, in.type}, nullptr};
    case Step::FreeRotation: {
      auto [w, h] = free_canvas(o, in.width, in.height);
      // A 16-bit picture is turned from its RGBA8 copy.
      const uint64_t copy = bytes_per_sample(in.type) == 1 ? 0 : Shape{in.width, in.height, PixelType::RGBA8}.bytes();
      return {{w, h, PixelType::RGBA8}, "旋转失败", copy};
    }
    case Step::Resize: {
      const ImageSize to = resize_target(o);
      return {{to.width, to.height, in.type}, "缩放失败"};
    }
    case Step::Grey: return {{in.width, in.height, PixelType::L8}, nullptr};
    case Step::Emboss: return {{in.width, in.height, PixelType::RGB8}, "处理失败"};
    case Step::Spot: return {{in.width, in.height, PixelType::RGBA8}, "处理失败"};
    case Step::Quarter180:
    case Step::MirrorX:
    case Step::MirrorY:
    case Step::Invert: return {in, nullptr};
  }
  return {in, nullptr};
}

// The format a picture of `p` is saved in, as save_image chooses it by the name.
ImageFormat saved_format(const ProcessAllOptions& o, const fs::path& p) {
  return format_to_save(o.overwrite ? p : fs::path(file_name_or_img_jpg(p))).value_or(ImageFormat::Jpeg);
}

// Whether the chain's last step goes to the encoder a band of rows at a time, so its picture
// (the largest of the chain for a rotation) is never made whole: the free rotation of an 8-bit
// picture, or emboss, into a new JPEG file.
bool goes_in_bands(const ProcessAllOptions& o, const fs::path& p, Step last, PixelType in) {
  if (o.overwrite || !saves_as_jpeg(file_name_or_img_jpg(p))) return false;
  return last == Step::Emboss || (last == Step::FreeRotation && bytes_per_sample(in) == 1);
}

// What one image's work holds: its file and decoder, the pictures of its chain (the decoded one
// and each one a step makes) with what a step holds beside them, and its encoder, the band
// encoder writing into the worker's buffer. The orientation may swap the sides, and a free
// rotation's canvas follows them: the larger of the two is counted.
uint64_t process_need(const ProcessAllOptions& o, const Chain& chain, const fs::path& p, const BatchWorker& worker) {
  const ImageWork file = ImageWork::of_file(p);
  auto size = read_image_size(p);
  if (!size) return image_need(file, worker);
  const std::span<const Step> steps = chain.steps();
  const PixelType decoded = decoded_type(p);
  const ImageFormat format = saved_format(o, p);
  uint64_t need = 0;
  for (auto [w, h] : {std::pair{size->width, size->height}, std::pair{size->height, size->width}}) {
    ImageWork work = file;
    Shape shape{w, h, decoded};
    PixelType last_in = decoded;
    work.picture(shape);
    for (Step step : steps) {
      const Made made = made_by(o, step, shape);
      last_in = shape.type;
      shape = made.shape;
      work.picture(shape);
      work.beside(made.held);
    }
    work.encode(format, shape);
    work.encodes_to_worker = !steps.empty() && goes_in_bands(o, p, steps.back(), last_in);
    need = std::max(need, image_need(work, worker));
  }
  return need;
}

// Encodes the last step's rows as they are made and saves them as save_image_new saves a JPEG.
Result<BatchLine> save_banded(const ProcessAllOptions& o, const fs::path& p, Step step, const Picture& in,
                              BatchWorker& w) {
  const std::string name = file_name_or_img_jpg(p);
  uint32_t width = in.width, height = in.height;
  PixelType type = PixelType::RGB8;
  JpegBands fill = [&](uint32_t y0, Picture& band) { apply_emboss_rows(in, y0, band); };
  if (step == Step::FreeRotation) {
    const CanvasFit fit = canvas_fit(o);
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

// Runs one step on the picture at `cur`. A step that makes a new picture writes it into the
// worker's other buffer, and `cur` moves there.
void run_step(const ProcessAllOptions& o, Step step, BatchWorker& w, Picture*& cur) {
  Picture& other = cur == &w.decoded ? w.work : w.decoded;
  auto into_other = [&](auto&& make) {
    make(*cur, other);
    cur = &other;
  };
  switch (step) {
    case Step::Quarter90: return into_other(rotate90_into);
    case Step::Quarter180: return rotate180_in_place(*cur);
    case Step::Quarter270: return into_other(rotate270_into);
    case Step::FreeRotation:
      return into_other(
          [&](const Picture& in, Picture& out) { rotate_free_into(in, o.rotateDegrees, canvas_fit(o), out); });
    case Step::Resize: {
      const ImageSize to = resize_target(o);
      return into_other([&](const Picture& in, Picture& out) {
        resize_exact_into(in, to.width, to.height, ResizeFilter::Lanczos3, out);
      });
    }
    case Step::Grey:
      return into_other([](const Picture& in, Picture& out) { convert_picture_into(in, PixelType::L8, out); });
    case Step::MirrorX: return mirror_x(*cur);
    case Step::MirrorY: return mirror_y(*cur);
    case Step::Invert: return invert(*cur);
    case Step::Emboss: return into_other(apply_emboss_into);
    case Step::Spot:
      if (cur->type != PixelType::RGBA8) {
        into_other([](const Picture& in, Picture& out) { convert_picture_into(in, PixelType::RGBA8, out); });
      }
      return overlay_with_transparency(*cur, *o.spot, 0, 0, o.spotTransparency);
  }
}

Result<BatchLine> process_image(const ProcessAllOptions& o, const Chain& chain, const fs::path& p, BatchWorker& w) {
  w.hold_budget(process_need(o, chain, p, w));
  std::span<const Step> steps = chain.steps();
  // A first grey-scale is made while decoding; a first resize lets a large JPEG be decoded
  // smaller.
  OpenOptions open{.orient = orient_mode(o.auto_fix_exif)};
  if (!steps.empty() && steps.front() == Step::Grey) {
    open.grey = true;
    steps = steps.subspan(1);
  } else if (!steps.empty() && steps.front() == Step::Resize) {
    open.shrink_to = resize_target(o);
  }
  Frames frames = Frames::One;
  open.frames = &frames;
  Status opened = open_image(p, open, w.decoded, w.work);
  // Saving over a file of several frames or pages would keep only the first: it is left as it is.
  if (o.overwrite && frames != Frames::One) return overwrite_refusal(p, frames);
  if (!opened) return std::move(opened).take_error();
  // The picture moves between the worker's two buffers, so each step can write the other one.
  Picture* cur = &w.decoded;
  for (const Step& step : steps) {
    if (const Made made = made_by(o, step, {cur->width, cur->height, cur->type}); made.failure) {
      const Shape& m = made.shape;
      if (auto s = check_picture_limit(made.failure, p, m.width, m.height, m.type); !s)
        return std::move(s).take_error();
    }
    if (&step == &steps.back() && goes_in_bands(o, p, step, cur->type)) return save_banded(o, p, step, *cur, w);
    run_step(o, step, w, cur);
  }
  if (o.overwrite) {
    if (auto s = save_image(*cur, p, o.quality); !s) return std::move(s).take_error();
    return BatchLine{level::ok, "已处理：" + text::path_text(p)};
  }
  auto dest = save_image_new(*cur, o.saveDir, file_name_or_img_jpg(p), o.quality);
  if (!dest) return std::move(dest).take_error();
  return made_line("已处理：", *dest, frames);
}

}  // namespace

BatchStep process_all_step(const ProcessAllArgs& args, bool auto_fix_exif, std::optional<Picture> spot) {
  struct Plan {
    ProcessAllOptions o;
    Chain chain{o};
  };
  ProcessAllOptions o;
  static_cast<ProcessAllArgs&>(o) = args;
  o.auto_fix_exif = auto_fix_exif;
  o.quality = std::max(args.quality, 1u);
  if (spot) {
    // Only the RGBA8 picture the steps read is kept: the one loaded goes now, not with the run.
    o.spot = spot->type == PixelType::RGBA8 ? std::move(*spot) : convert_picture(*spot, PixelType::RGBA8);
    spot.reset();
  }
  auto plan = std::make_shared<const Plan>(std::move(o));
  return [plan](const fs::path& p, BatchWorker& w) { return process_image(plan->o, plan->chain, p, w); };
}

void process_all_run(TaskContext& ctx, ProcessAllArgs args) {
  // The spot picture is counted in the budget for the whole run: mapped, it leaves the process
  // with the run.
  platform::MapLargeBlocks counted;
  RunKit kit(ctx);
  if (!args.overwrite && !kit.require_save_dir(args.saveDir)) return;
  auto files = scan_images(kit, args.srcDir, args.recursive, EmptyFolder::Refused);
  if (!files) return;
  log_found(ctx, files->size(), "处理");
  std::optional<Picture> spot;
  if (args.spotEnabled) {
    auto loaded = args.spotPath.empty() ? Result<Picture>(error("")) : load_image(args.spotPath);
    if (loaded) spot = std::move(*loaded);
    else ctx.log(level::info, "斑点/水印图未找到或读取失败，将跳过叠加");
  }
  // The spot every worker reads is held once, for the whole run.
  const uint64_t spot_bytes = spot ? picture_bytes(spot->width, spot->height, PixelType::RGBA8) : 0;
  const BatchStep step = process_all_step(args, ctx.auto_fix_exif(), std::move(spot));
  run_batch(kit, std::move(*files), step, "处理结束", spot_bytes);
}
