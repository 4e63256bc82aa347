// Pieces the cover and composition tasks share: the white canvas, the pixel budget, random
// picks and draw pools, fitting a picture to cover a box, and the guard that keeps a run from
// replacing its own inputs.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/picture.h"
#include "platform/file_io.h"
#include "util/result.h"

namespace fs = std::filesystem;

// "超出内存上限（512 MiB）": how every refusal past the budget of one picture ends, its size
// read from decode_limit_bytes.
std::string over_budget_text();

// "画布尺寸 {w}x{h} 超出内存上限（512 MiB）" when a w x h picture of the type would pass the
// 512 MiB budget of one picture.
Status check_pixel_budget(uint64_t width, uint64_t height, PixelType type = PixelType::RGBA8);

// An 8-bit RGBA canvas, every pixel opaque white; refused (before allocating) past the budget.
Result<RgbaImage> white_canvas(uint32_t width, uint32_t height);
// A white canvas of the picture's size with the picture laid over it at (0, 0); a picture
// without alpha is only converted to RGBA, which gives the same pixels. Refused past the budget.
Result<RgbaImage> on_white(const Picture& picture);

// A uniform index below n (n > 0) from a random source private to the calling thread.
size_t random_index(size_t n);
// Takes a uniformly random entry out of a non-empty pool; the last entry fills its place.
template <class Pool>
typename Pool::value_type take_random(Pool& pool) {
  const size_t i = random_index(pool.size());
  typename Pool::value_type taken = std::move(pool[i]);
  if (i + 1 != pool.size()) pool[i] = std::move(pool.back());
  pool.pop_back();
  return taken;
}

// How a pool gives its entries: the first one left, a random one (as take_random takes it), or
// a random one that stays in the pool.
enum class Draw { InOrder, Random, RandomWithRepeats };

// The entries a run draws from (backgrounds, covers, titles), refilled when it has run dry.
// A draw from a pool that is empty and that the refill leaves empty gives none; the caller
// logs its own text for that.
template <class T>
class DrawPool {
 public:
  using Refill = std::function<std::vector<T>()>;

  DrawPool(std::vector<T> entries, Draw how, Refill refill = {})
      : m_entries(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())),
        m_how(how),
        m_refill(std::move(refill)) {}

  bool empty() const { return m_entries.empty(); }
  size_t size() const { return m_entries.size(); }

  std::optional<T> draw() {
    if (m_entries.empty() && m_refill) {
      std::vector<T> again = m_refill();
      m_entries.assign(std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
    }
    if (m_entries.empty()) return std::nullopt;
    if (m_how == Draw::RandomWithRepeats) return m_entries[random_index(m_entries.size())];
    if (m_how == Draw::Random) return take_random(m_entries);
    T first = std::move(m_entries.front());
    m_entries.pop_front();
    return first;
  }

 private:
  std::deque<T> m_entries;
  Draw m_how;
  Refill m_refill;
};

// The files of the folder as collect_files lists them; none when the listing fails.
std::vector<fs::path> files_or_none(const std::string& folder, const std::vector<std::string>& extensions,
                                    bool recursive);
// A pool's refill that lists the folder again, as files_or_none.
DrawPool<fs::path>::Refill relist(std::string folder, std::vector<std::string> extensions, bool recursive);

// How the covering size of a picture is rounded: to the nearest pixel and never below the box
// (the cover background), or down and at least 1 (a sticker fitted over a collage, which may
// then fall a pixel short of the box).
enum class CoverRounding { Nearest, Down };

// The part of a picture, scaled to cover a box, that falls inside the box, and where it lies.
struct CoverPiece {
  RgbaImage picture;
  uint32_t x = 0;
  uint32_t y = 0;
};

// Scales the picture (aspect kept, Lanczos-3) by max(W / w, H / h) and centres it on the
// W x H box; what overhangs is cut. Only the part inside the box is ever resampled, so a
// picture whose full scaled size would pass the budget frames the same as a small one.
// Refused when the box passes the budget.
Result<CoverPiece> fit_to_cover(const Picture& picture, uint32_t width, uint32_t height, CoverRounding rounding);

// The files a run reads, by identity, so that no output replaces one of them whatever the
// spelling of its path.
class InputFiles {
 public:
  void add(const fs::path& path);
  void add_all(const std::vector<fs::path>& paths);
  // True when an existing entry at the path is one of the inputs.
  bool holds(const fs::path& path) const;

 private:
  std::set<platform::FileId> m_ids;
};

class TaskContext;

// Saves the picture as JPEG at a fixed name, replacing an earlier output there, but never one of
// the run's inputs, one of the `outputs` the run has made already (when given) nor an entry that
// is not a regular file (a link, a folder): that one keeps its place and the picture takes the
// next free name beside it, with an info line that says so. Returns the path saved.
Result<fs::path> save_jpeg_at_output_name(const TaskContext& ctx, const Picture& picture, const fs::path& target,
                                          uint32_t quality, const InputFiles& inputs,
                                          const InputFiles* outputs = nullptr);
// The same with the bytes already encoded (as save_encoded_jpeg_new writes them).
Result<fs::path> save_jpeg_at_output_name(const TaskContext& ctx, std::string_view encoded, const fs::path& target,
                                          const InputFiles& inputs, const InputFiles* outputs = nullptr);
