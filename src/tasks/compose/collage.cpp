// Rule collages: the grid, the picking of bases under their use limit, the rule texts, drawing
// the cells and the sticker, and the numbered saves.
#include "tasks/compose/compose.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "files/files.h"
#include "image/image.h"
#include "image/ops.h"
#include "image/resize.h"
#include "tasks/kit/file_moves.h"
#include "tasks/kit/picture_kit.h"
#include "tasks/kit/task_kit.h"
#include "util/text.h"

const record::Spec<CollageArgs>& CollageArgs::record_spec() {
  using record::required;
  using A = CollageArgs;
  static const record::Spec<CollageArgs> spec{
      "CollageArgs",
      {required("baseDir", &A::baseDir), required("stickerDir", &A::stickerDir),
       required("useFirstImage", &A::useFirstImage), required("firstImageDir", &A::firstImageDir),
       required("saveDir", &A::saveDir), required("width", &A::width), required("height", &A::height),
       required("cols", &A::cols), required("rows", &A::rows), required("selection", &A::selection),
       required("maxUsePerBase", &A::maxUsePerBase), required("stickerMode", &A::stickerMode),
       required("quantityMode", &A::quantityMode), required("fixedQty", &A::fixedQty),
       required("highQuality", &A::highQuality), required("preview", &A::preview)}};
  return spec;
}

namespace {

constexpr uint32_t kMaxSide = 20000;
constexpr uint32_t kMaxAttempts = 999999;
constexpr uint32_t kMaxTriesPerCell = 10000;
constexpr uint32_t kPreviewSide = 420;
constexpr const char* kBasesUsedUpText = "底图已用完，如需继续制作请调高\"单个底图最多使用次数\"";

std::string num(uint64_t n) { return std::to_string(n); }

// The canvas and its cells. Columns and rows are held to the canvas's width and height, so a
// cell is never narrower than one pixel.
struct Grid {
  uint32_t width = 1, height = 1;
  uint32_t cols = 1, rows = 1;
  double step_x = 1, step_y = 1;  // width / cols and height / rows
  uint32_t cell_width = 1, cell_height = 1;

  explicit Grid(const CollageArgs& a)
      : width(std::clamp<uint32_t>(a.width, 1, kMaxSide)),
        height(std::clamp<uint32_t>(a.height, 1, kMaxSide)),
        cols(std::clamp<uint32_t>(a.cols, 1, width)),
        rows(std::clamp<uint32_t>(a.rows, 1, height)),
        step_x(static_cast<double>(width) / cols),
        step_y(static_cast<double>(height) / rows),
        cell_width(static_cast<uint32_t>(std::round(step_x))),
        cell_height(static_cast<uint32_t>(std::round(step_y))) {}

  uint64_t cells() const { return static_cast<uint64_t>(cols) * rows; }
  // Cells go column by column, top to bottom within a column; each sits one pixel right of and
  // below its exact place on the grid.
  uint64_t x_of(uint64_t k) const { return static_cast<uint64_t>(static_cast<double>(k / rows) * step_x) + 1; }
  uint64_t y_of(uint64_t k) const { return static_cast<uint64_t>(static_cast<double>(k % rows) * step_y) + 1; }
};

// How many pictures a run makes: the fixed number, or as many as the bases allow.
uint32_t wanted_total(const CollageArgs& a, const Grid& grid, uint64_t bases, uint64_t stickers, uint32_t use_limit) {
  if (a.quantityMode == "fixed") return std::max<uint32_t>(1, a.fixedQty);
  const unsigned __int128 total =
      static_cast<unsigned __int128>(std::max<uint64_t>(1, stickers)) * use_limit * (bases / grid.cells());
  return static_cast<uint32_t>(std::clamp<unsigned __int128>(total, 1, UINT32_MAX));
}

struct Base {
  fs::path path;
  std::string key;  // the path as text: the rule text's part and the use counts' key
};

// The pool of bases with their use counts for the run, and the bases placed in the picture
// being composed.
class BasePicker {
 public:
  BasePicker(const std::vector<fs::path>& files, uint32_t use_limit, bool random)
      : m_use_limit(use_limit), m_random(random) {
    m_pool.reserve(files.size());
    for (const fs::path& f : files) m_pool.push_back({f, text::path_text(f)});
  }

  void start_picture() { m_placed.clear(); }

  // The next base for a cell, counted as used; none when the pool ran out or 10000 tries found
  // nothing.
  std::optional<Base> pick() {
    for (uint32_t tries = 0; tries < kMaxTriesPerCell && !m_pool.empty(); ++tries) {
      const size_t i = m_random ? random_index(m_pool.size()) : first_unplaced();
      const Base& b = m_pool[i];
      if (!usable(b)) {
        m_pool.erase(m_pool.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (m_placed.count(b.key)) {
        // Repeat a base inside one picture only when no other one is left.
        if (!any_usable_unplaced()) m_placed.clear();
        continue;
      }
      ++m_uses[b.key];
      m_placed.insert(b.key);
      return b;
    }
    return std::nullopt;
  }

 private:
  bool usable(const Base& b) const {
    auto it = m_uses.find(b.key);
    return it == m_uses.end() || it->second < m_use_limit;
  }
  size_t first_unplaced() const {
    for (size_t i = 0; i < m_pool.size(); ++i) {
      if (!m_placed.count(m_pool[i].key)) return i;
    }
    return 0;
  }
  bool any_usable_unplaced() const {
    return std::any_of(m_pool.begin(), m_pool.end(),
                       [&](const Base& b) { return usable(b) && !m_placed.count(b.key); });
  }

  std::vector<Base> m_pool;
  std::unordered_map<std::string, uint32_t> m_uses;
  std::unordered_set<std::string> m_placed;
  uint32_t m_use_limit;
  bool m_random;
};

// One accepted picture: the file of each cell in cell order, and its sticker.
struct Plan {
  std::vector<fs::path> cells;
  std::optional<fs::path> sticker;
  std::string rule;
};

// Lays each cell's picture stretched to the cell. Only the part of a cell inside the canvas is
// resampled; a cell with nothing inside draws nothing.
void draw_cells(const RunKit& kit, RgbaImage& canvas, const Grid& grid, const Plan& plan) {
  const TaskContext& ctx = kit.ctx();
  Picture part;
  for (uint64_t k = 0; k < plan.cells.size(); ++k) {
    const uint64_t x = grid.x_of(k), y = grid.y_of(k);
    if (x >= grid.width || y >= grid.height) continue;
    const auto shown_w = static_cast<uint32_t>(std::min<uint64_t>(grid.cell_width, grid.width - x));
    const auto shown_h = static_cast<uint32_t>(std::min<uint64_t>(grid.cell_height, grid.height - y));
    if (shown_w == 0 || shown_h == 0) continue;
    auto pic = kit.open_picture(plan.cells[k]);
    if (!pic) {
      ctx.log(level::error, pic.error());
      continue;
    }
    const PixelType widest = bytes_per_pixel(pic->type) > 4 ? pic->type : PixelType::RGBA8;
    if (Status fits = check_pixel_budget(shown_w, shown_h, widest); !fits) {
      ctx.log(level::error, text::path_text(plan.cells[k]) + "：" + fits.error());
      continue;
    }
    resize_window_into(*pic, grid.cell_width, grid.cell_height, 0, 0, shown_w, shown_h, ResizeFilter::Lanczos3, part);
    overlay_with_transparency(canvas, part, static_cast<int64_t>(x), static_cast<int64_t>(y), 0);
  }
}

// The sticker at its own size in the centre ("keep"), or scaled to cover the canvas, centred,
// with what overhangs cut. A sticker that cannot be opened is left out without a word.
void draw_sticker(const RunKit& kit, RgbaImage& canvas, const std::string& mode, const fs::path& path) {
  const TaskContext& ctx = kit.ctx();
  auto sticker = kit.open_picture(path);
  if (!sticker) return;
  if (mode == "keep") {
    lay_at_keypad(canvas, *sticker, "5", 0);
    return;
  }
  auto piece = fit_to_cover(*sticker, canvas.width, canvas.height, CoverRounding::Down);
  if (!piece) {
    ctx.log(level::error, text::path_text(path) + "：" + piece.error());
    return;
  }
  overlay_with_transparency(canvas, piece->picture, piece->x, piece->y, 0);
}

class CollageRun {
 public:
  CollageRun(TaskContext& ctx, CollageArgs args) : m_ctx(ctx), m_kit(ctx), m_args(std::move(args)), m_grid(m_args) {}

  void run() {
    if (!m_kit.require_save_dir(m_args.saveDir)) return;
    if (Status fits = check_pixel_budget(m_grid.width, m_grid.height); !fits) return m_kit.refuse(fits.error());
    if (m_grid.cells() > kMaxCollageCells) {
      return m_kit.refuse(text::fmt("拼图格子过多：{} 列 × {} 行，一张最多 {} 格", num(m_grid.cols), num(m_grid.rows),
                                    num(kMaxCollageCells)));
    }
    if (!scan()) return;
    for (uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
      if (m_kit.stop_requested() || m_made >= m_total) break;
      auto plan = next_plan();
      if (!plan) return;  // the run has ended
      if (!m_used_rules.insert(plan->rule).second) {
        m_ctx.log(level::info, "制作规则已使用，跳过：" + plan->rule);
        continue;
      }
      ++m_made;
      make_picture(*plan);
    }
    // The count is of the pictures written; a picture that could not be saved keeps its number.
    const std::string failed = m_kit.failed() > 0 ? "，失败 " + num(m_kit.failed()) + " 张" : "";
    m_kit.finish(text::fmt("制作任务结束，共制作 {} 张{}，请检查是否成功", num(m_kit.made()), failed));
  }

 private:
  // The bases, stickers and first images, and the number of pictures wanted. False when the
  // run has ended.
  bool scan() {
    const auto exts = extension_list(image_extensions);
    auto bases = m_kit.list(m_args.baseDir, exts, true,
                            text::fmt("底图目录 {} 读取不到底图，支持 png/jpg/jpeg/bmp/webp 格式", m_args.baseDir));
    if (!bases) return false;
    if (m_args.stickerMode != "none") {
      if (!m_args.stickerDir.empty()) {
        if (auto found = collect_files(m_args.stickerDir, exts, true)) m_stickers = std::move(*found);
      }
      if (m_stickers.empty()) m_ctx.log(level::info, "贴图目录为空或读取不到贴图，本次将不使用贴图");
    }
    m_use_limit = std::max<uint32_t>(1, m_args.maxUsePerBase);
    m_total = wanted_total(m_args, m_grid, bases->size(), m_stickers.size(), m_use_limit);
    m_ctx.log(level::info, "总制作数量：" + num(m_total));
    std::vector<fs::path> first_images;
    if (m_args.useFirstImage) {
      first_images = files_or_none(m_args.firstImageDir, exts, true);
      if (first_images.empty()) m_ctx.log(level::info, "设置了首图从指定目录获取，但该目录中没有图片");
    }
    m_inputs.add_all(*bases);
    m_inputs.add_all(m_stickers);
    m_inputs.add_all(first_images);
    m_first_images = DrawPool<fs::path>(std::move(first_images), Draw::Random);
    m_picker.emplace(*bases, m_use_limit, m_args.selection == "random");
    return true;
  }

  // The cells and sticker of the next attempt, with its rule text; none when the first images
  // or the bases ran out (the run has then ended).
  std::optional<Plan> next_plan() {
    Plan plan;
    m_picker->start_picture();
    const uint64_t cells = m_grid.cells();
    plan.cells.reserve(cells);
    for (uint64_t k = 0; k < cells; ++k) {
      if (k == 0 && m_args.useFirstImage) {
        std::optional<fs::path> first = m_first_images.draw();
        if (!first) {
          m_ctx.log(level::error, "首图目录已无可用图片");
          m_kit.finish("");
          return std::nullopt;
        }
        const std::string key = text::path_text(*first);
        m_ctx.log(level::info, "第1行，第1列，使用指定首图：" + key);
        plan.rule += "-f-" + key;
        plan.cells.push_back(std::move(*first));
        continue;
      }
      auto base = m_picker->pick();
      if (!base) {
        m_ctx.log(level::info, kBasesUsedUpText);
        m_kit.finish("");
        return std::nullopt;
      }
      plan.rule += "-" + base->key;
      plan.cells.push_back(std::move(base->path));
    }
    if (!m_stickers.empty()) {
      plan.sticker = m_stickers[m_sticker_cursor++ % m_stickers.size()];
      plan.rule += "-t-" + file_stem_or_unnamed(*plan.sticker);
    }
    return plan;
  }

  // Draws, saves and previews picture number m_made; tallies it as written or failed.
  void make_picture(const Plan& plan) {
    auto canvas = white_canvas(m_grid.width, m_grid.height);
    if (!canvas) {
      m_ctx.log(level::error, canvas.error());
      m_kit.tally(Outcome::Failed);
      return;
    }
    draw_cells(m_kit, *canvas, m_grid, plan);
    if (plan.sticker) draw_sticker(m_kit, *canvas, m_args.stickerMode, *plan.sticker);
    if (auto saved = save_output(*canvas, num(m_made) + ".jpg"); !saved) {
      m_ctx.log(level::error, saved.error());
      m_kit.tally(Outcome::Failed);
      return;
    }
    m_kit.tally(Outcome::Made);
    m_ctx.log(level::info, text::fmt("第{}张制作完成，使用规则：{}", num(m_made), plan.rule));
    if (m_args.preview || m_made <= 2) {
      if (auto url = image_to_jpeg_data_url(*canvas, kPreviewSide)) m_ctx.preview(*url);
    }
  }

  // Saves the numbered file in the save folder, which replaces an earlier output of that name
  // but never a picture this run reads nor an entry that is not a regular file (a link, a
  // folder): that one keeps its place and the output takes the next free name beside it.
  Result<fs::path> save_output(const Picture& canvas, const std::string& name) {
    return save_jpeg_at_output_name(m_ctx, canvas, fs::path(m_args.saveDir) / name, m_args.highQuality ? 92 : 85,
                                    m_inputs);
  }

  TaskContext& m_ctx;
  RunKit m_kit;
  CollageArgs m_args;
  Grid m_grid;
  uint32_t m_use_limit = 1;
  uint32_t m_total = 1;
  uint32_t m_made = 0;
  uint64_t m_sticker_cursor = 0;
  std::vector<fs::path> m_stickers;
  DrawPool<fs::path> m_first_images{{}, Draw::Random};
  std::optional<BasePicker> m_picker;
  std::unordered_set<std::string> m_used_rules;
  InputFiles m_inputs;
};

}  // namespace

void collage_run(TaskContext& ctx, CollageArgs args) { CollageRun(ctx, std::move(args)).run(); }
