// Cover text: one cover per title, the title wrapped and sized to the background's centre,
// outlined, optionally on a translucent white band; saved beside its video or into a folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

#include "files/files.h"
#include "image/codecs.h"
#include "image/image.h"
#include "image/ops.h"
#include "image/row_follower.h"
#include "tasks/kit/picture_kit.h"
#include "tasks/covers/covers.h"
#include "tasks/kit/task_kit.h"
#include "tasks/kit/titles.h"
#include "util/saturate.h"
#include "util/text.h"

const record::Spec<CoverTextArgs>& CoverTextArgs::record_spec() {
  using record::required;
  using A = CoverTextArgs;
  static const record::Spec<A> spec{
      "CoverTextArgs",
      {required("bgDir", &A::bgDir), required("source", &A::source), required("videoDir", &A::videoDir),
       required("txtPath", &A::txtPath), required("saveMode", &A::saveMode), required("saveDir", &A::saveDir),
       required("fontName", &A::fontName), required("bold", &A::bold), required("fontColor", &A::fontColor),
       required("borderColor", &A::borderColor), required("borderWidth", &A::borderWidth),
       required("charsPerLine", &A::charsPerLine), required("band", &A::band), required("bandAlpha", &A::bandAlpha),
       required("randomBg", &A::randomBg), required("quality", &A::quality)}};
  return spec;
}

namespace {

// The block of lines fills at most this share of the picture's width and of its height.
constexpr float kTextShare = 0.64f;
constexpr uint32_t kSmallestSize = 12;
constexpr uint32_t kLargestSize = 300;

// The largest size from 12 up to 300, stopping at the first that does not fit; 12 when none fits.
uint32_t fitting_size(const Font& font, const std::vector<std::string>& lines, uint32_t width, uint32_t height) {
  const float max_w = kTextShare * static_cast<float>(width);
  const float max_h = kTextShare * static_cast<float>(height);
  uint32_t best = kSmallestSize;
  for (uint32_t size = kSmallestSize; size <= kLargestSize; ++size) {
    const TextBlockSize block = measure_lines(font, lines, static_cast<float>(size));
    if (block.width > max_w || block.height > max_h) break;
    best = size;
  }
  return best;
}

// A whole number of the measure, halves to the even neighbour.
std::string whole(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
  return buf;
}

// The JPEG quality covers are saved at.
uint32_t cover_quality(const CoverTextArgs& args) { return std::max<uint32_t>(1, args.quality); }

// The files of a run: the backgrounds it reads and the covers it has saved.
struct RunFiles {
  InputFiles backgrounds;
  InputFiles covers;
};

// Saves the cover beside its video under the video's name (replacing an older cover, but never
// one of the run's backgrounds, a cover of this run (a.mp4 and a.mkv) nor an entry that is not a
// regular file: that one keeps its place and the cover takes the next free name), or under a
// free name in the save folder: the picture, or the bytes already encoded for it when there are
// any. The path saved.
Result<fs::path> save_cover(const TaskContext& ctx, const RgbaImage& picture, const EncodedBytes* encoded,
                            const CoverTextArgs& args, const CoverTitle& title, const RunFiles& files) {
  const uint32_t quality = cover_quality(args);
  if (args.saveMode == "alongside" && title.video) {
    const fs::path target = fs::path(*title.video).replace_extension("jpg");
    if (encoded) return save_jpeg_at_output_name(ctx, *encoded, target, files.backgrounds, &files.covers);
    return save_jpeg_at_output_name(ctx, picture, target, quality, files.backgrounds, &files.covers);
  }
  const std::string name = clean_file_name(title.title, "未命名封面") + ".jpg";
  if (encoded) return save_encoded_jpeg_new(*encoded, args.saveDir, name);
  return save_jpeg_new(picture, args.saveDir, name, quality);
}

// The titles of the run, from the videos' names or the lines of the txt file; none when the
// run has been refused.
std::optional<std::vector<CoverTitle>> read_titles(RunKit& kit, const CoverTextArgs& args) {
  std::vector<CoverTitle> titles;
  if (args.source == "video") {
    auto videos = kit.list(args.videoDir, extension_list(video_extensions), true, std::nullopt);
    if (!videos) return std::nullopt;
    for (fs::path& video : *videos) titles.push_back(CoverTitle{file_stem_or_unnamed(video), std::move(video)});
  } else {
    auto content = read_title_file(args.txtPath);
    if (!content) {
      kit.refuse("读取 txt 失败：" + content.error());
      return std::nullopt;
    }
    titles = cover_title_lines(*content);
  }
  return titles;
}

// What every cover of a run is drawn with.
struct CoverLook {
  TextStyle style;  // its size is fitted to each background
  uint32_t per_line;
};

// The title's size fitted to a background, its block and where the block goes.
struct TitlePlace {
  uint32_t size = 0;
  TextBlockSize block;
  int32_t x = 0, y = 0;
};

TitlePlace place_title(const Font& font, const std::vector<std::string>& lines, uint32_t width, uint32_t height) {
  TitlePlace p;
  p.size = fitting_size(font, lines, width, height);
  p.block = measure_lines(font, lines, static_cast<float>(p.size));
  p.x = std::max(1, saturate::trunc<int32_t>((static_cast<float>(width) - p.block.width) / 2));
  p.y = std::max(1, saturate::trunc<int32_t>((static_cast<float>(height) - p.block.height) / 2));
  return p;
}

// The translucent white band, centred, clipped to the picture (only its visible part is made),
// and where it goes.
struct Band {
  RgbaImage pixels;
  uint32_t x = 0, y = 0;
};

Band lay_band(uint32_t width, uint32_t height, float text_height, uint32_t band_alpha) {
  const uint32_t band_w = std::max<uint32_t>(1, saturate::trunc<uint32_t>(0.8f * static_cast<float>(width)));
  const uint32_t band_h = std::max<uint32_t>(1, saturate::trunc<uint32_t>(1.25f * text_height));
  Band band;
  band.x = width > band_w ? (width - band_w) / 2 : 0;
  band.y = height > band_h ? (height - band_h) / 2 : 0;
  const uint8_t alpha =
      saturate::trunc<uint8_t>(static_cast<float>(std::min<uint32_t>(band_alpha, 100)) / 100.0f * 255.0f);
  band.pixels = make_picture(std::min(band_w, width - band.x), std::min(band_h, height - band.y));
  for (size_t i = 0; i < band.pixels.data.size(); i += 4) {
    band.pixels.data[i] = band.pixels.data[i + 1] = band.pixels.data[i + 2] = 255;
    band.pixels.data[i + 3] = alpha;
  }
  return band;
}

// The band (when asked) and the title, laid out for a picture of one size: painted a cut of
// rows at a time, as the rows come, or whole.
struct CoverDrawing {
  std::optional<Band> band;
  LaidText title;

  void paint_rows(RgbaImage& picture, RowSpan rows) const {
    if (band) composite_over_rows(picture, band->pixels, band->x, band->y, rows.top, rows.bottom);
    paint(picture, title, rows);
  }
};

CoverDrawing lay_cover(uint32_t width, uint32_t height, const CoverTextArgs& args, const CoverLook& look,
                       const std::vector<std::string>& lines, const TitlePlace& place) {
  CoverDrawing drawing;
  if (args.band) drawing.band = lay_band(width, height, place.block.height, args.bandAlpha);
  TextStyle style = look.style;
  style.size = static_cast<float>(place.size);
  drawing.title = lay_lines(style, lines, place.x, place.y, width, height);
  return drawing;
}

// The pixels of a run, kept from one cover to the next: the background opened as the cover
// (RGBA), the room its turn or conversion takes, and the cover's JPEG bytes.
struct CoverBuffers {
  RgbaImage picture;
  Picture spare;
  EncodedBytes encoded;
};

// Makes a cover of a background as it is decoded: from the first rows the encoder's thread lays
// the cover out and then encodes it, following the rows the decoder's thread has painted (each
// cut of rows is painted as it comes once the layout is there). A background decoded without
// reports of its rows (or one no cover is drawn on, or no thread to spare) is painted and
// encoded once decoded whole, as are the rows a failed layout or encoder left. The bytes are
// those that encoding the finished cover gives; the pictures are still made one at a time.
// Destroyed before finish, it gives the cover up (a failed decode): the encoder stops.
class CoverPipeline {
 public:
  CoverPipeline(const CoverTextArgs& args, const CoverLook& look, const std::vector<std::string>& lines,
                CoverBuffers& buffers)
      : m_args(args),
        m_look(look),
        m_lines(lines),
        m_buffers(buffers),
        m_encoder(buffers.picture, cover_quality(args), buffers.encoded) {}

  // The decoder's report: the first `rows` rows of the picture are decoded.
  void rows_decoded(uint32_t rows) {
    if (m_stage == Stage::Unsized) start();
    if (m_stage != Stage::Streaming) return;
    std::lock_guard hold(m_paint_lock);
    m_decoded = rows;
    if (m_laid) paint_decoded();
  }

  // Where the title goes on the picture decoded whole.
  const TitlePlace& place() {
    if (!m_place) {
      const RgbaImage& picture = m_buffers.picture;
      m_place = place_title(*m_look.style.font, m_lines, picture.width, picture.height);
    }
    return *m_place;
  }

  // Once the picture is decoded whole and fits a cover: the cover drawn, and whether its bytes
  // are in the buffers.
  bool finish() {
    m_stage = Stage::Whole;
    return m_encoder.finish([this] {
      RgbaImage& picture = m_buffers.picture;
      if (!m_laid) {
        m_drawing = lay_cover(picture.width, picture.height, m_args, m_look, m_lines, place());
        m_laid = true;
      }
      m_drawing.paint_rows(picture, {m_painted, picture.height});
      m_painted = picture.height;
    });
  }

 private:
  // Unsized: no rows yet. Streaming: rows are painted and encoded as they come. Whole: the
  // cover is made from the picture decoded whole (so too once finished).
  enum class Stage { Unsized, Streaming, Whole };

  // At the first rows, the picture sized: starts the encoder, unless the picture is not one a
  // cover is drawn on.
  void start() {
    const RgbaImage& picture = m_buffers.picture;
    m_stage = Stage::Whole;
    if (picture.type != PixelType::RGBA8 || m_lines.empty() || !check_pixel_budget(picture.width, picture.height))
      return;
    place();
    if (m_encoder.start([this] { lay_out(); })) m_stage = Stage::Streaming;
  }

  // On the encoder's thread, before it encodes: the layout and the rows decoded meanwhile.
  void lay_out() {
    const RgbaImage& picture = m_buffers.picture;
    CoverDrawing drawing = lay_cover(picture.width, picture.height, m_args, m_look, m_lines, *m_place);
    std::lock_guard hold(m_paint_lock);
    m_drawing = std::move(drawing);
    m_laid = true;
    paint_decoded();
  }

  // With the paint lock held and the cover laid out: paints the rows decoded since the last
  // call and lets the encoder have them.
  void paint_decoded() {
    m_drawing.paint_rows(m_buffers.picture, {m_painted, m_decoded});
    m_painted = std::max<int64_t>(m_painted, m_decoded);
    m_encoder.open_to(static_cast<uint32_t>(m_painted));
  }

  const CoverTextArgs& m_args;
  const CoverLook& m_look;
  const std::vector<std::string>& m_lines;
  CoverBuffers& m_buffers;
  Stage m_stage = Stage::Unsized;
  std::optional<TitlePlace> m_place;
  std::mutex m_paint_lock;
  // Under the paint lock while the encoder's thread runs.
  CoverDrawing m_drawing;
  bool m_laid = false;
  int64_t m_decoded = 0, m_painted = 0;
  RowFollower m_encoder;  // last: going first, it stops the thread that uses the rest
};

// One cover: the title wrapped and sized to the background, drawn and saved. A stop seen between
// these steps ends the run without the cover.
Outcome make_cover(RunKit& kit, const CoverTextArgs& args, const CoverLook& look, RunFiles& files,
                   const fs::path& background, const CoverTitle& title, CoverBuffers& buffers) {
  TaskContext& ctx = kit.ctx();
  const std::vector<std::string> lines = wrap_chars(title.title, look.per_line);
  CoverPipeline pipeline(args, look, lines, buffers);
  const OpenOptions as_cover{.orient = orient_mode(ctx.auto_fix_exif()), .rgba = true, .on_rows = [&](uint32_t rows) {
                               pipeline.rows_decoded(rows);
                             }};
  if (Status opened = open_image(background, as_cover, buffers.picture, buffers.spare); !opened) {
    ctx.log(level::error, opened.error());
    return Outcome::Failed;
  }
  if (lines.empty()) return Outcome::Skipped;
  if (kit.stop_requested()) return Outcome::EndRun;
  RgbaImage& picture = buffers.picture;
  const TitlePlace& place = pipeline.place();
  ctx.log(level::info, text::fmt("「{}」使用字号 {}，文字区域 {}x{}", title.title, std::to_string(place.size),
                                 whole(place.block.width), whole(place.block.height)));

  if (Status fits = check_pixel_budget(picture.width, picture.height); !fits) {
    ctx.log(level::error, text::path_text(background) + "：" + fits.error());
    return Outcome::Failed;
  }
  const bool encoded = pipeline.finish();
  if (kit.stop_requested()) return Outcome::EndRun;

  // The cover is written to a temporary file and renamed, so an older cover is replaced whole.
  auto saved = save_cover(ctx, picture, encoded ? &buffers.encoded : nullptr, args, title, files);
  if (!saved) {
    ctx.log(level::error, saved.error());
    return Outcome::Failed;
  }
  files.covers.add(*saved);
  ctx.log(level::ok, "制作完成：" + text::path_text(*saved));
  return Outcome::Made;
}

}  // namespace

void cover_text_run(TaskContext& ctx, CoverTextArgs args) {
  RunKit kit(ctx);
  const bool beside_videos = args.source == "video" && args.saveMode == "alongside";
  if (!beside_videos && !kit.require_save_dir(args.saveDir)) return;
  auto titles = read_titles(kit, args);
  if (!titles) return;
  if (titles->empty()) return kit.refuse("没有读取到任何标题文字");

  const std::vector<std::string> picture_exts = extension_list(image_extensions);
  auto first = kit.list(args.bgDir, picture_exts, true, "背景图片目录没有图片：" + args.bgDir);
  if (!first) return;
  auto font = load_font(args.fontName, args.bold);
  if (!font) return kit.refuse(font.error());
  TextStyle style{std::move(*font),
                  0,
                  opaque_color(args.fontColor),
                  opaque_color(args.borderColor),
                  bounded_outline_width(args.borderWidth),
                  Slant::Upright};
  const CoverLook look{std::move(style), std::max<uint32_t>(1, args.charsPerLine)};

  RunFiles files;
  files.backgrounds.add_all(*first);
  CoverBuffers buffers;
  DrawPool<fs::path> backgrounds(std::move(*first), args.randomBg ? Draw::Random : Draw::InOrder,
                                 relist(args.bgDir, picture_exts, true));
  kit.for_each(*titles, [&](const CoverTitle& title, const ItemStep&) {
    // Checked before a background is spent on it.
    if (auto too_long = title_too_long(title.title)) {
      ctx.log(level::error, *too_long);
      return Outcome::Failed;
    }
    const std::optional<fs::path> background = backgrounds.draw();
    if (!background) {
      ctx.log(level::error, "背景图片已用完");
      return Outcome::EndRun;
    }
    files.backgrounds.add(*background);  // one a rescan found
    return make_cover(kit, args, look, files, *background, title, buffers);
  });
  kit.finish("处理结束，共 " + std::to_string(kit.made()) + " 张");
}
