// The white canvas, the pixel budget, random picks, fitting to cover a box, the input guard.
#include "tasks/kit/picture_kit.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "files/files.h"
#include "image/convert.h"
#include "image/image.h"
#include "image/resize.h"
#include "tasks/kit/file_moves.h"
#include "task.h"
#include "util/saturate.h"
#include "util/text.h"

std::string over_budget_text() { return text::fmt("超出内存上限（{} MiB）", std::to_string(decode_limit_bytes >> 20)); }

Status check_pixel_budget(uint64_t width, uint64_t height, PixelType type) {
  if (fits_picture_budget(width, height, type)) return {};
  return error(text::fmt("画布尺寸 {}x{} {}", std::to_string(width), std::to_string(height), over_budget_text()));
}

Result<RgbaImage> white_canvas(uint32_t width, uint32_t height) {
  if (Status fits = check_pixel_budget(width, height); !fits) return std::move(fits).take_error();
  RgbaImage canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.type = PixelType::RGBA8;
  canvas.data.assign(static_cast<size_t>(width) * height * 4, 255);
  return canvas;
}

Result<RgbaImage> on_white(const Picture& picture) {
  // A picture without alpha hides all of the white: it is the canvas once made opaque RGBA,
  // with no fill and no blend.
  if (!has_alpha(picture.type)) {
    if (Status fits = check_pixel_budget(picture.width, picture.height); !fits) return std::move(fits).take_error();
    RgbaImage canvas;
    convert_picture_into(picture, PixelType::RGBA8, canvas);
    return canvas;
  }
  auto canvas = white_canvas(picture.width, picture.height);
  if (canvas) overlay_with_transparency(*canvas, picture, 0, 0, 0);
  return canvas;
}

size_t random_index(size_t n) {
  thread_local std::mt19937_64 source{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, n - 1)(source);
}

std::vector<fs::path> files_or_none(const std::string& folder, const std::vector<std::string>& extensions,
                                    bool recursive) {
  auto found = collect_files(folder, extensions, recursive);
  return found ? std::move(*found) : std::vector<fs::path>{};
}

DrawPool<fs::path>::Refill relist(std::string folder, std::vector<std::string> extensions, bool recursive) {
  return [folder = std::move(folder), extensions = std::move(extensions), recursive] {
    return files_or_none(folder, extensions, recursive);
  };
}

namespace {

// The scaled length of one side: rounded to the nearest pixel and at least the box, or rounded
// down and at least 1.
uint64_t covering_length(double scaled, uint32_t box, CoverRounding rounding) {
  if (rounding == CoverRounding::Nearest) return std::max(saturate::round<uint32_t>(scaled), box);
  return std::max<uint32_t>(saturate::trunc<uint32_t>(std::floor(scaled)), 1);
}

// One axis of the framing: where the scaled side starts on the box (its centre on the box's
// centre, the half truncated toward zero), which part of it shows, and where that part lies.
struct AxisFrame {
  uint32_t from = 0;    // first shown pixel of the scaled side
  uint32_t length = 0;  // shown pixels
  uint32_t at = 0;      // where they lie on the box
};

AxisFrame frame_axis(uint64_t scaled, uint32_t box) {
  const int64_t start = (static_cast<int64_t>(box) - static_cast<int64_t>(scaled)) / 2;
  AxisFrame f;
  f.from = start < 0 ? static_cast<uint32_t>(-start) : 0;
  f.at = start > 0 ? static_cast<uint32_t>(start) : 0;
  f.length = static_cast<uint32_t>(std::min<uint64_t>(scaled - f.from, box - f.at));
  return f;
}

}  // namespace

Result<CoverPiece> fit_to_cover(const Picture& picture, uint32_t width, uint32_t height, CoverRounding rounding) {
  const PixelType widest = bytes_per_pixel(picture.type) > 4 ? picture.type : PixelType::RGBA8;
  if (Status fits = check_pixel_budget(width, height, widest); !fits) return std::move(fits).take_error();
  const double pw = std::max<uint32_t>(picture.width, 1), ph = std::max<uint32_t>(picture.height, 1);
  const double scale = std::max(width / pw, height / ph);
  const uint64_t sw = covering_length(pw * scale, width, rounding);
  const uint64_t sh = covering_length(ph * scale, height, rounding);
  const AxisFrame fx = frame_axis(sw, width), fy = frame_axis(sh, height);
  Picture part;
  resize_window_into(picture, static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), fx.from, fy.from, fx.length,
                     fy.length, ResizeFilter::Lanczos3, part);
  CoverPiece piece;
  piece.x = fx.at;
  piece.y = fy.at;
  if (part.type == PixelType::RGBA8) piece.picture = std::move(part);
  else convert_picture_into(part, PixelType::RGBA8, piece.picture);
  return piece;
}

void InputFiles::add(const fs::path& path) {
  if (auto id = platform::file_id(path)) m_ids.insert(*id);
}

void InputFiles::add_all(const std::vector<fs::path>& paths) {
  for (const fs::path& p : paths) add(p);
}

bool InputFiles::holds(const fs::path& path) const {
  if (m_ids.empty() || !platform::entry_exists(path)) return false;
  auto id = platform::file_id(path);
  return id && m_ids.count(*id) > 0;
}

namespace {

// save_jpeg_at_output_name through its two ways of writing: at the target (replacing), or at a
// free name beside it.
template <class AtTarget, class BesideIt>
Result<fs::path> save_at_output_name(const TaskContext& ctx, const fs::path& target, const InputFiles& inputs,
                                     const InputFiles* outputs, AtTarget at_target, BesideIt beside_it) {
  const char* kept = inputs.holds(target)                ? "是本次使用的素材图片"
                     : outputs && outputs->holds(target) ? "是本次刚生成的成品"
                                                         : nullptr;
  if (!kept) {
    auto saved = at_target();
    if (saved && *saved != target) ctx.log(level::info, saved_aside_text(target, *saved));
    return saved;
  }
  auto saved = beside_it();
  if (saved) {
    ctx.log(level::info,
            text::fmt("{} {}，不覆盖，成品改存为 {}", text::path_text(target), kept, text::path_text(*saved)));
  }
  return saved;
}

}  // namespace

Result<fs::path> save_jpeg_at_output_name(const TaskContext& ctx, const Picture& picture, const fs::path& target,
                                          uint32_t quality, const InputFiles& inputs, const InputFiles* outputs) {
  return save_at_output_name(
      ctx, target, inputs, outputs, [&] { return save_jpeg_replacing(picture, target, quality); },
      [&] { return save_jpeg_new(picture, target.parent_path(), target.filename().string(), quality); });
}

Result<fs::path> save_jpeg_at_output_name(const TaskContext& ctx, std::string_view encoded, const fs::path& target,
                                          const InputFiles& inputs, const InputFiles* outputs) {
  return save_at_output_name(
      ctx, target, inputs, outputs, [&] { return save_encoded_jpeg_replacing(encoded, target); },
      [&] { return save_encoded_jpeg_new(encoded, target.parent_path(), target.filename().string()); });
}
