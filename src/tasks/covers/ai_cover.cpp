// AI-style covers: titles, backgrounds, the cover cut, the art-text layer, saving and previews.
#include "tasks/covers/covers.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "files/files.h"
#include "image/convert.h"
#include "image/image.h"
#include "image/ops.h"
#include "png/render.h"
#include "png/text_draw.h"
#include "tasks/kit/picture_kit.h"
#include "tasks/kit/task_kit.h"
#include "tasks/kit/titles.h"
#include "util/text.h"

// Makes one cover per title: titles come from a text file, from the names of the videos in a
// folder, or from fixed text. For each title, a background is drawn, brought to the cover's size,
// overlaid with the rendered art text and saved under the title's name. ai_cover_run checks the
// save folder, reads the titles and lists the backgrounds before building a CoverMaker, then hands
// each title in order to CoverMaker::make through kit.for_each. The background pool lives in the
// maker, so the drawing order carries over from one title to the next. record_spec binds every
// argument field by name, and all of them are required.
const record::Spec<AiCoverArgs>& AiCoverArgs::record_spec() {
  using A = AiCoverArgs;
  using record::required;
  static const record::Spec<AiCoverArgs> spec{
      "AiCoverArgs",
      {required("bgDir", &A::bgDir), required("bgUse", &A::bgUse), required("titleSource", &A::titleSource),
       required("videoDir", &A::videoDir), required("txtPath", &A::txtPath), required("fixedText", &A::fixedText),
       required("theme", &A::theme), required("effect", &A::effect), required("font", &A::font),
       required("textWidth", &A::textWidth), required("topRatio", &A::topRatio), required("wrapChars", &A::wrapChars),
       required("width", &A::width), required("height", &A::height), required("sizeFromBg", &A::sizeFromBg),
       required("outFormat", &A::outFormat), required("quality", &A::quality), required("saveDir", &A::saveDir),
       required("livePreview", &A::livePreview)}};
  return spec;
}

namespace {

// Fixed sizes are clamped into this range, so a width of 5 becomes 16 and 30000 becomes 20000;
// sizes taken from the background are not clamped.
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 20000;
constexpr uint32_t kPreviewSide = 480;

// The titles of the chosen source; none when the run has been refused.
std::optional<std::vector<std::string>> read_titles(RunKit& kit, const AiCoverArgs& args) {
  if (args.titleSource == "txt") {
    auto content = read_title_file(args.txtPath);
    if (!content) {
      kit.refuse("读取标题文件失败：" + content.error());
      return std::nullopt;
    }
    return trimmed_lines(*content);
  }
  if (args.titleSource == "video") {
    // The listing is not recursive, and each video found gives one title, its file stem.
    auto videos = kit.list(args.videoDir, extension_list(video_extensions), false, std::nullopt);
    if (!videos) return std::nullopt;
    std::vector<std::string> titles;
    titles.reserve(videos->size());
    for (const fs::path& v : *videos) titles.push_back(file_stem_or_unnamed(v));
    return titles;
  }
  // Any source other than "txt" or "video", including an empty one, falls through to the fixed
  // text's trimmed lines.
  return trimmed_lines(args.fixedText);
}

// The background brought to exactly width x height: as it is when it already has that size,
// otherwise scaled to cover the box and its centre cut out.
Result<RgbaImage> cover_background(Picture background, uint32_t width, uint32_t height) {
  // The budget is checked before either branch, so a size over budget is refused even when the
  // background already has it.
  if (Status fits = check_pixel_budget(width, height); !fits) return std::move(fits).take_error();
  if (background.width == width && background.height == height) {
    if (background.type == PixelType::RGBA8) return background;
    return convert_picture(background, PixelType::RGBA8);
  }
  auto piece = fit_to_cover(background, width, height, CoverRounding::Nearest);
  if (!piece) return std::move(piece).take_error();
  return std::move(piece->picture);
}

// The title's lines: wrapped by characters when asked, else (or when nothing is left) the title.
std::vector<std::string> title_lines(const std::string& title, uint32_t wrap) {
  std::vector<std::string> lines;
  // A wrap of 0 turns wrapping off; if wrap_chars yields no lines, the title itself becomes the
  // only line, so the render request always has at least one line.
  if (wrap != 0) lines = wrap_chars(title, wrap);
  if (lines.empty()) lines.push_back(title);
  return lines;
}

// The backgrounds in turn ("seq", starting again after the last) or at random with repeats.
DrawPool<fs::path> background_pool(std::vector<fs::path> backgrounds, bool in_turn) {
  if (!in_turn) return DrawPool<fs::path>(std::move(backgrounds), Draw::RandomWithRepeats);
  // The refill returns a copy of the full list taken before it is moved, so once the last
  // background is drawn the turn starts again from the first.
  auto again = [all = backgrounds] { return all; };
  return DrawPool<fs::path>(std::move(backgrounds), Draw::InOrder, std::move(again));
}

class CoverMaker {
 public:
  CoverMaker(RunKit& kit, const AiCoverArgs& args, std::vector<fs::path> backgrounds)
      : m_kit(kit),
        m_ctx(kit.ctx()),
        m_args(args),
        m_backgrounds(background_pool(std::move(backgrounds), args.bgUse == "seq")),
        m_extension(args.outFormat.size() == 3 && text::to_lower(args.outFormat) == "png" ? "png" : "jpg") {}

  // One cover in steps; a stop seen between them ends the run without it (Outcome::EndRun).
  Outcome make(const std::string& title, const ItemStep& step) {
    // Drawn first: in turn, cover k takes background k whether or not an earlier title failed.
    const fs::path bg_path = *m_backgrounds.draw();
    if (auto too_long = title_too_long(title)) return fail(step, *too_long);
    auto background = m_kit.open_picture(bg_path);
    if (!background) return fail(step, background.error());
    // Sizes from the background are held at 1 or more so a zero-sized picture still gives a valid
    // box.
    uint32_t w = std::max<uint32_t>(background->width, 1), h = std::max<uint32_t>(background->height, 1);
    if (!m_args.sizeFromBg) {
      w = std::clamp(m_args.width, kMinSide, kMaxSide);
      h = std::clamp(m_args.height, kMinSide, kMaxSide);
    }
    auto cover = cover_background(std::move(*background), w, h);
    if (!cover) return fail(step, cover.error());
    // A stop seen here ends the run before any text is rendered or any file is saved.
    if (m_kit.stop_requested()) return Outcome::EndRun;

    auto text_layer = render_art_text(request_for(title, w, h));
    if (!text_layer) { return fail(step, text::fmt("「{}」文字渲染失败：{}", title, text_layer.error())); }
    if (m_kit.stop_requested()) return Outcome::EndRun;
    // The rendered pixels are moved into an RGBA image so composite_over can lay them at 0,0; the
    // layer is reset right after, which frees those pixels before the save.
    RgbaImage layer;
    layer.width = text_layer->width;
    layer.height = text_layer->height;
    layer.data = std::move(text_layer->pixels);
    composite_over(*cover, layer, 0, 0);
    layer = Picture{};

    const std::string name = clean_file_name(title, "封面") + "." + m_extension;
    Outcome outcome = Outcome::Made;
    if (auto saved = save_image_new(*cover, m_args.saveDir, name, std::max<uint32_t>(m_args.quality, 1)); !saved) {
      outcome = fail(step, saved.error());
    } else {
      // The path logged is the one save_image_new returns, which can differ from the name asked
      // for.
      m_ctx.log(level::ok, text::fmt("{} 已生成：{}", step.mark(), text::path_text(*saved)));
    }
    // The preview is sent even when saving failed, so the page still shows the cover that was
    // made.
    send_preview(*cover, step);
    return outcome;
  }

 private:
  Outcome fail(const ItemStep& step, const std::string& why) {
    m_ctx.log(level::error, step.mark() + " " + why);
    return Outcome::Failed;
  }

  RenderRequest request_for(const std::string& title, uint32_t w, uint32_t h) const {
    RenderRequest req;
    req.texts = title_lines(title, m_args.wrapChars);
    req.width = w;
    req.height = h;
    req.theme = text::trim(m_args.theme);
    req.effect = text::trim(m_args.effect);
    req.font = m_args.font;
    req.textWidth = m_args.textWidth;
    req.topRatio = m_args.topRatio;
    req.scale = 1.0;
    return req;
  }

  // The first cover and every fifth, shrunk for the page.
  void send_preview(const RgbaImage& cover, const ItemStep& step) const {
    // Indices 0, 4, 9, 14 and so on pass, because (index + 1) % 5 is 0 for every fifth cover; with
    // livePreview off, nothing is sent.
    if (!m_args.livePreview || (step.index != 0 && (step.index + 1) % 5 != 0)) return;
    if (auto url = image_to_jpeg_data_url(cover, kPreviewSide)) m_ctx.preview(*url);
  }

  RunKit& m_kit;
  TaskContext& m_ctx;
  const AiCoverArgs& m_args;
  DrawPool<fs::path> m_backgrounds;
  std::string m_extension;
};

// An empty theme is logged as random and an empty effect as following the theme, matching what the
// page offers.
std::string or_word(std::string value, const char* when_empty) { return value.empty() ? when_empty : value; }

}  // namespace

void ai_cover_run(TaskContext& ctx, AiCoverArgs args) {
  RunKit kit(ctx);
  if (!kit.require_save_dir(args.saveDir)) return;
  auto titles = read_titles(kit, args);
  if (!titles) return;
  if (titles->empty()) return kit.refuse("没有读取到任何标题文字，请检查素材目录 / 标题文件 / 固定文字");
  auto backgrounds =
      kit.list(args.bgDir, extension_list(image_extensions), false, "背景图片目录没有图片：" + args.bgDir);
  if (!backgrounds) return;
  ctx.log(level::info, text::fmt("待生成 {} 张封面（背景 {} 张，{}，特效 {}）", std::to_string(titles->size()),
                                 std::to_string(backgrounds->size()), or_word(text::trim(args.theme), "随机主题"),
                                 or_word(text::trim(args.effect), "跟随主题")));
  CoverMaker maker(kit, args, std::move(*backgrounds));
  // Each Outcome from make goes back to for_each, so an EndRun stops the remaining titles.
  kit.for_each(*titles, [&](const std::string& title, const ItemStep& step) { return maker.make(title, step); });
  kit.finish(
      text::fmt("AI 封面生成结束：成功 {} 张，失败 {} 张", std::to_string(kit.made()), std::to_string(kit.failed())));
}
