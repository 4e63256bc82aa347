// Picture-and-text batches: each background with PNG watermarks at keypad positions, a title
// and lines of copy, saved as JPEG; titles from the page or from a folder of text files.
#include <algorithm>
#include <deque>

#include "files/files.h"
#include "image/image.h"
#include "tasks/batch/batch.h"
#include "tasks/kit/picture_kit.h"
#include "tasks/covers/covers.h"
#include "tasks/kit/task_kit.h"
#include "tasks/kit/titles.h"
#include "util/saturate.h"
#include "util/text.h"

namespace {

// A title and the copy drawn under it.
struct Words {
  std::string title;
  std::string copy;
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

std::vector<fs::path> files_or_none(const std::string& folder, const std::vector<std::string>& exts, bool recursive) {
  auto found = collect_files(folder, exts, recursive);
  return found ? std::move(*found) : std::vector<fs::path>{};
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
    if (text::trim(m_args.saveDir).empty()) return m_kit.refuse(kEmptySaveDirText);
    auto backgrounds = m_kit.list(m_args.bgDir, m_picture_exts, true, "背景图片目录没有素材：" + m_args.bgDir);
    if (!backgrounds) return;
    m_backgrounds.assign(backgrounds->begin(), backgrounds->end());
    m_watermarks = files_or_none(m_args.pngDir, {"png"}, true);
    if (m_watermarks.empty()) m_ctx.log(level::info, "png 目录为空，将不添加 png 水印");
    auto title_font = load_font(m_args.titleFont.name, m_args.titleFont.bold);
    if (!title_font) return m_kit.refuse(title_font.error());
    auto copy_font = load_font(m_args.copyFont.name, m_args.copyFont.bold);
    if (!copy_font) return m_kit.refuse(copy_font.error());
    m_title = text_style(m_args.titleFont, std::move(*title_font));
    m_copy = text_style(m_args.copyFont, std::move(*copy_font));
    if (m_from_files) {
      std::vector<fs::path> texts = files_or_none(m_args.txtDir, {"txt"}, false);
      if (texts.empty()) return m_kit.refuse("txt 目录没有 txt 文件：" + m_args.txtDir);
      m_texts.assign(texts.begin(), texts.end());
    }
    m_titles = trimmed_lines(m_args.titles);
    m_positions = position_list(m_args.positions);
    std::error_code ignored;
    fs::create_directories(m_args.saveDir, ignored);

    const size_t planned = m_from_files ? m_texts.size() : m_backgrounds.size();
    for (size_t attempts = 0; attempts < planned;) {
      if (m_kit.stop_requested()) break;
      auto background = next_background();
      if (!background) break;
      auto words = next_words();
      if (!words) break;
      ++attempts;
      m_kit.tally(make_picture(*background, *words) ? Outcome::Made : Outcome::Failed);
    }
    m_kit.finish("批量生成完成，共 " + std::to_string(m_kit.made()) + " 张");
  }

 private:
  std::optional<fs::path> next_background() {
    if (m_backgrounds.empty()) {
      std::vector<fs::path> again = files_or_none(m_args.bgDir, m_picture_exts, true);
      m_backgrounds.assign(again.begin(), again.end());
      if (m_backgrounds.empty()) {
        m_ctx.log(level::error, "背景底图已用完");
        return std::nullopt;
      }
    }
    fs::path path = std::move(m_backgrounds.front());
    m_backgrounds.pop_front();
    m_ctx.log(level::info, "使用背景底图：" + text::path_text(path));
    return path;
  }

  // The next title and its copy: a title not used yet in this cycle with the page's copy, or
  // the next text file's name and content.
  std::optional<Words> next_words() {
    if (!m_from_files) {
      if (m_titles.empty()) m_titles = trimmed_lines(m_args.titles);
      if (m_titles.empty()) {
        m_ctx.log(level::error, "请设置标题");
        return std::nullopt;
      }
      const size_t pick = random_index(m_titles.size());
      Words words{std::move(m_titles[pick]), m_args.copyText};
      m_titles.erase(m_titles.begin() + static_cast<std::ptrdiff_t>(pick));
      return words;
    }
    if (m_texts.empty()) {
      std::vector<fs::path> again = files_or_none(m_args.txtDir, {"txt"}, false);
      m_texts.assign(again.begin(), again.end());
      if (m_texts.empty()) {
        m_ctx.log(level::error, "txt 文件已用完");
        return std::nullopt;
      }
    }
    const fs::path file = std::move(m_texts.front());
    m_texts.pop_front();
    auto content = read_text_file(file);
    return Words{file_stem_or_unnamed(file), content ? std::move(*content) : std::string()};
  }

  // One picture, built, saved and released; false (the reason logged) when none was saved.
  bool make_picture(const fs::path& background_path, const Words& words) {
    auto background = open_image_oriented(background_path, orient_mode(m_ctx.auto_fix_exif()));
    if (!background) return fail(background.error());
    std::vector<std::string> title_lines = raw_lines(words.title);
    if (title_lines.empty()) title_lines.emplace_back();
    const std::vector<std::string> copy_lines = raw_lines(words.copy);
    const TextBlockSize title_block = measure_lines(*m_title.font, title_lines, m_title.size);
    if (Status fits = text_fits(title_block, m_title, copy_lines); !fits) return fail(fits.error());

    auto canvas = on_white(*background);
    if (!canvas) return fail(text::path_text(background_path) + "：" + canvas.error());
    background = Picture{};
    lay_watermarks(*canvas);

    const int64_t title_x =
        m_args.titlePos == "top_center"
            ? saturate::trunc<int32_t>((static_cast<float>(canvas->width) - title_block.width) * 0.5f)
            : m_args.titleX;
    draw(*canvas, m_title, title_lines, title_x, m_args.titleY);
    const int64_t pitch = saturate::trunc<int32_t>(measure_lines(*m_copy.font, {"测"}, m_copy.size).height);
    for (size_t k = 0; k < copy_lines.size(); ++k) {
      if (copy_lines[k].empty()) continue;
      draw(*canvas, m_copy, {copy_lines[k]}, m_args.copyX, m_args.copyY + static_cast<int64_t>(k) * pitch);
    }

    const std::string name =
        m_args.nameMode == "bg" ? file_stem_or_unnamed(background_path) : clean_file_name(words.title, "未命名封面");
    const fs::path target = unique_output_path(m_args.saveDir, name + ".jpg");
    if (Status saved = save_jpeg(*canvas, target, std::max<uint32_t>(1, m_args.quality)); !saved) {
      return fail(saved.error());
    }
    m_ctx.log(level::ok, "已生成：" + text::path_text(target));
    return true;
  }

  // The title block and each copy line, as drawn, within the pixel budget of one picture.
  Status text_fits(TextBlockSize title_block, const TextStyle& title,
                   const std::vector<std::string>& copy_lines) const {
    if (Status s = check_text_block(title_block, title.size, title.slant); !s) return s;
    for (const std::string& line : copy_lines) {
      if (line.empty()) continue;
      if (Status s = check_text_block(measure_lines(*m_copy.font, {line}, m_copy.size), m_copy.size, m_copy.slant);
          !s) {
        return s;
      }
    }
    return {};
  }

  // The watermarks in position order: one random position or all of them, each taking a PNG
  // not used in this cycle; a PNG that does not open leaves its position empty.
  void lay_watermarks(RgbaImage& canvas) {
    std::vector<std::string> used;
    if (m_args.randomPosition) used.push_back(m_positions[random_index(m_positions.size())]);
    else used = m_positions;
    const auto side = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); };
    for (const std::string& position : used) {
      if (m_watermarks.empty()) m_watermarks = files_or_none(m_args.pngDir, {"png"}, true);
      if (m_watermarks.empty()) return;
      auto mark = open_image_oriented(take_random(m_watermarks), orient_mode(m_ctx.auto_fix_exif()));
      if (!mark) continue;
      auto [x, y] =
          keypad_position(position, side(canvas.width), side(canvas.height), side(mark->width), side(mark->height));
      overlay_with_transparency(canvas, *mark, std::max(x, 0), std::max(y, 0), m_args.transparency);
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
  std::deque<fs::path> m_backgrounds;
  std::deque<fs::path> m_texts;
  std::vector<fs::path> m_watermarks;
  std::vector<std::string> m_titles;
  std::vector<std::string> m_positions;
  TextStyle m_title;
  TextStyle m_copy;
};

}  // namespace

void batch_tuwen_run(TaskContext& ctx, BatchTuwenArgs args) { TuwenRun(ctx, std::move(args)).run(); }
