// Picture-and-text batches: each background with PNG watermarks at keypad positions, a title
// and lines of copy, saved as JPEG; titles from the page or from a folder of text files.
#include <algorithm>
#include <optional>

#include "files/files.h"
#include "image/image.h"
#include "image/ops.h"
#include "tasks/kit/picture_kit.h"
#include "tasks/covers/covers.h"
#include "tasks/kit/task_kit.h"
#include "tasks/kit/titles.h"
#include "util/saturate.h"
#include "util/text.h"

const record::Spec<BatchTuwenArgs>& BatchTuwenArgs::record_spec() {
  using record::required;
  using A = BatchTuwenArgs;
  static const record::Spec<A> spec{
      "BatchTuwenArgs",
      {required("bgDir", &A::bgDir), required("pngDir", &A::pngDir), required("saveDir", &A::saveDir),
       required("titleMode", &A::titleMode), required("txtDir", &A::txtDir), required("titles", &A::titles),
       required("copyText", &A::copyText), required("positions", &A::positions),
       required("randomPosition", &A::randomPosition), required("transparency", &A::transparency),
       required("titleFont", &A::titleFont), required("copyFont", &A::copyFont), required("titlePos", &A::titlePos),
       required("titleX", &A::titleX), required("titleY", &A::titleY), required("copyX", &A::copyX),
       required("copyY", &A::copyY), required("nameMode", &A::nameMode), required("quality", &A::quality)}};
  return spec;
}

namespace {

// A title and the copy drawn under it; `unreadable` is the reader's error when the copy file
// could not be read, and the picture then fails.
struct Words {
  std::string title;
  std::string copy;
  std::optional<std::string> unreadable;
};

// The keypad codes of the watermarks: the pieces between commas, trimmed; "5" when none is left.
std::vector<std::string> position_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    std::string piece = text::trim(text.substr(start, comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = comma + 1;
  }
  if (out.empty()) out.push_back("5");
  return out;
}

// Text goes no further left or up than the picture's edge.
void draw(RgbaImage& canvas, const TextStyle& style, const std::vector<std::string>& lines, int64_t x, int64_t y) {
  const auto at = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  draw_lines(canvas, style, lines, at(x), at(y));
}

class TuwenRun {
 public:
  TuwenRun(TaskContext& ctx, BatchTuwenArgs args) : m_ctx(ctx), m_kit(ctx), m_args(std::move(args)) {}

  void run() {
    if (!m_kit.require_save_dir(m_args.saveDir)) return;
    auto backgrounds = m_kit.list(m_args.bgDir, m_picture_exts, true, "背景图片目录没有素材：" + m_args.bgDir);
    if (!backgrounds) return;
    m_backgrounds =
        DrawPool<fs::path>(std::move(*backgrounds), Draw::InOrder, relist(m_args.bgDir, m_picture_exts, true));
    std::vector<fs::path> watermarks = files_or_none(m_args.pngDir, {"png"}, true);
    if (watermarks.empty()) m_ctx.log(level::info, "png 目录为空，将不添加 png 水印");
    m_watermarks = DrawPool<fs::path>(std::move(watermarks), Draw::Random, relist(m_args.pngDir, {"png"}, true));
    auto title_font = load_font(m_args.titleFont.name, m_args.titleFont.bold);
    if (!title_font) return m_kit.refuse(title_font.error());
    auto copy_font = load_font(m_args.copyFont.name, m_args.copyFont.bold);
    if (!copy_font) return m_kit.refuse(copy_font.error());
    m_title = text_style(m_args.titleFont, std::move(*title_font));
    m_copy = text_style(m_args.copyFont, std::move(*copy_font));
    if (m_from_files) {
      std::vector<fs::path> texts = files_or_none(m_args.txtDir, {"txt"}, false);
      if (texts.empty()) return m_kit.refuse("txt 目录没有 txt 文件：" + m_args.txtDir);
      m_texts = DrawPool<fs::path>(std::move(texts), Draw::InOrder, relist(m_args.txtDir, {"txt"}, false));
    }
    m_titles = DrawPool<std::string>(trimmed_lines(m_args.titles), Draw::Random,
                                     [titles = m_args.titles] { return trimmed_lines(titles); });
    m_positions = position_list(m_args.positions);
    std::error_code ignored;
    fs::create_directories(m_args.saveDir, ignored);

    const size_t planned = m_from_files ? m_texts.size() : m_backgrounds.size();
    for (size_t k = 0; k < planned && !m_kit.stop_requested(); ++k) {
      auto background = m_backgrounds.draw();
      if (!background) {
        m_ctx.log(level::error, "背景底图已用完");
        break;
      }
      m_ctx.log(level::info, "使用背景底图：" + text::path_text(*background));
      auto words = next_words();
      if (!words) break;
      m_kit.tally(make_picture(*background, *words) ? Outcome::Made : Outcome::Failed);
    }
    m_kit.finish("批量生成完成，共 " + std::to_string(m_kit.made()) + " 张");
  }

 private:
  // The next title and its copy: a title not used yet in this cycle with the page's copy, or
  // the next text file's name and content.
  std::optional<Words> next_words() {
    if (!m_from_files) {
      auto title = m_titles.draw();
      if (!title) {
        m_ctx.log(level::error, "请设置标题");
        return std::nullopt;
      }
      return Words{std::move(*title), m_args.copyText, std::nullopt};
    }
    auto file = m_texts.draw();
    if (!file) {
      m_ctx.log(level::error, "txt 文件已用完");
      return std::nullopt;
    }
    auto content = read_title_file(*file);
    if (!content) return Words{file_stem_or_unnamed(*file), std::string(), content.error()};
    return Words{file_stem_or_unnamed(*file), std::move(*content), std::nullopt};
  }

  // One picture, built, saved and released; false (the reason logged) when none was saved.
  bool make_picture(const fs::path& background_path, const Words& words) {
    if (words.unreadable) return fail(*words.unreadable);
    auto background = m_kit.open_picture(background_path);
    if (!background) return fail(background.error());
    std::vector<std::string> title_lines = raw_lines(words.title);
    if (title_lines.empty()) title_lines.emplace_back();
    const std::vector<std::string> copy_lines = raw_lines(words.copy);
    const TextFrame title_frame = frame_lines(m_title, title_lines);
    if (Status fits = text_fits(title_frame, copy_lines); !fits) return fail(fits.error());

    auto canvas = on_white(*background);
    if (!canvas) return fail(text::path_text(background_path) + "：" + canvas.error());
    background = Picture{};
    lay_watermarks(*canvas);

    const int64_t title_x =
        m_args.titlePos == "top_center"
            ? saturate::trunc<int32_t>((static_cast<float>(canvas->width) - title_frame.block.width) * 0.5f)
            : m_args.titleX;
    draw(*canvas, m_title, title_lines, title_x, m_args.titleY);
    const int64_t pitch = frame_lines(m_copy, {}).pitch;
    for (size_t k = 0; k < copy_lines.size(); ++k) {
      if (copy_lines[k].empty()) continue;
      draw(*canvas, m_copy, {copy_lines[k]}, m_args.copyX, m_args.copyY + static_cast<int64_t>(k) * pitch);
    }

    const std::string name =
        m_args.nameMode == "bg" ? file_stem_or_unnamed(background_path) : clean_file_name(words.title, "未命名封面");
    auto saved = save_jpeg_new(*canvas, m_args.saveDir, name + ".jpg", std::max<uint32_t>(1, m_args.quality));
    if (!saved) return fail(saved.error());
    m_ctx.log(level::ok, "已生成：" + text::path_text(*saved));
    return true;
  }

  // The title block and each copy line, as drawn, within the pixel budget of one picture.
  Status text_fits(const TextFrame& title_frame, const std::vector<std::string>& copy_lines) const {
    if (Status s = check_text_block(title_frame, m_title.size); !s) return s;
    for (const std::string& line : copy_lines) {
      if (line.empty()) continue;
      if (Status s = check_text_block(frame_lines(m_copy, {line}), m_copy.size); !s) return s;
    }
    return {};
  }

  // The watermarks in position order: one random position or all of them, each taking a PNG
  // not used in this cycle; a PNG that does not open leaves its position empty.
  void lay_watermarks(RgbaImage& canvas) {
    std::vector<std::string> used;
    if (m_args.randomPosition) used.push_back(m_positions[random_index(m_positions.size())]);
    else used = m_positions;
    for (const std::string& position : used) {
      auto mark_path = m_watermarks.draw();
      if (!mark_path) return;
      auto mark = m_kit.open_picture(*mark_path);
      if (!mark) continue;
      lay_at_keypad(canvas, *mark, position, m_args.transparency);
    }
  }

  bool fail(const std::string& text) {
    m_ctx.log(level::error, text);
    return false;
  }

  TaskContext& m_ctx;
  RunKit m_kit;
  BatchTuwenArgs m_args;
  const bool m_from_files = m_args.titleMode == "txt";
  const std::vector<std::string> m_picture_exts = extension_list(image_extensions);
  DrawPool<fs::path> m_backgrounds{{}, Draw::InOrder};
  DrawPool<fs::path> m_texts{{}, Draw::InOrder};
  DrawPool<fs::path> m_watermarks{{}, Draw::Random};
  DrawPool<std::string> m_titles{{}, Draw::Random};
  std::vector<std::string> m_positions;
  TextStyle m_title;
  TextStyle m_copy;
};

}  // namespace

void batch_tuwen_run(TaskContext& ctx, BatchTuwenArgs args) { TuwenRun(ctx, std::move(args)).run(); }
