/*
 * Writes solid-colour inputs (through the minimal PNG writer or through save_image) and reads
 * saved outputs back for pixel checks. Failures to save or load are recorded with gtest
 * expectations rather than assertions, so the helper still returns (the path, or an empty picture)
 * and the test carries on. Pixel lookups answer {-1, -1, -1} outside the picture or for a pixel
 * type they do not handle, and Shot keeps its loaded picture only when it is 8-bit RGB.
 */
#include "support/pictures.h"

#include <cstdlib>
#include <fstream>

#include "image/image.h"
#include "support/tiny_png.h"

namespace {

// The first and last i below n for which `holds(i)`; none when there is none.
template <class Holds>
std::optional<std::pair<uint32_t, uint32_t>> first_and_last(uint32_t n, Holds holds) {
  // The first match sets both ends and later matches only move the second, so holds at 3, 5 and 9
  // give (3, 9) whatever lies between.
  std::optional<std::pair<uint32_t, uint32_t>> span;
  for (uint32_t i = 0; i < n; ++i) {
    if (!holds(i)) continue;
    if (!span) span = std::make_pair(i, i);
    span->second = i;
  }
  return span;
}

}  // namespace

void write_png(const fs::path& path, uint32_t w, uint32_t h, Colour c) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << tiny_png(w, h, static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]),
                                                    static_cast<uint8_t>(c[2]));
}

fs::path write_picture(const fs::path& path, uint32_t w, uint32_t h, Colour c, std::optional<int> alpha) {
  Picture pic = make_picture(w, h, alpha ? PixelType::RGBA8 : PixelType::RGB8);
  // Four bytes a pixel with alpha, three without; each pixel gets the same colour and, when given,
  // the same alpha.
  const size_t step = alpha ? 4 : 3;
  for (size_t i = 0; i < pic.data.size(); i += step) {
    for (size_t k = 0; k < 3; ++k) pic.data[i + k] = static_cast<uint8_t>(c[k]);
    if (alpha) pic.data[i + 3] = static_cast<uint8_t>(*alpha);
  }
  fs::create_directories(path.parent_path());
  // An expectation, not an assertion: a failed save marks the test failed but the path is still
  // returned.
  EXPECT_TRUE(save_image(pic, path, 100).ok()) << path;
  return path;
}

Picture load_picture(const fs::path& file) {
  auto pic = load_image(file);
  EXPECT_TRUE(pic.ok()) << pic.error();
  return pic ? std::move(*pic) : Picture{};
}

Picture gradient_picture(uint32_t w, uint32_t h) {
  Picture pattern = make_picture(w, h, PixelType::RGB8);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = pattern.row(y) + x * 3;
      // Neighbours differ by 7 across and 13 down in green (mod 251), so a shifted row or column
      // shows even where red and blue change slowly.
      px[0] = static_cast<uint8_t>(x * 255 / w), px[1] = static_cast<uint8_t>((x * 7 + y * 13) % 251);
      px[2] = static_cast<uint8_t>(y * 255 / h);
    }
  }
  return pattern;
}

Colour colour_at(const Picture& pic, uint32_t x, uint32_t y) {
  // RGBA8 is read by stepping a whole pixel of four bytes and returning only the first three.
  if (pic.type != PixelType::RGB8 && pic.type != PixelType::RGBA8) return {-1, -1, -1};
  if (x >= pic.width || y >= pic.height) return {-1, -1, -1};
  const uint8_t* px = pic.row(y) + x * bytes_per_pixel(pic.type);
  return {px[0], px[1], px[2]};
}

Colour colour_at(const fs::path& file, uint32_t x, uint32_t y) {
  const Picture pic = load_picture(file);
  // Unlike the overload above, a file that reads back as RGBA8 gives {-1, -1, -1}.
  return pic.type == PixelType::RGB8 ? colour_at(pic, x, y) : Colour{-1, -1, -1};
}

bool near(Colour got, Colour want, int tolerance) {
  for (int k = 0; k < 3; ++k) {
    if (std::abs(got[k] - want[k]) > tolerance) return false;
  }
  return true;
}

Shot::Shot(const fs::path& file) {
  auto pic = load_image(file);
  // error() is read only when loading failed.
  EXPECT_TRUE(pic.ok()) << (pic ? "" : pic.error());
  // Any other pixel type leaves the picture default-constructed.
  if (pic && pic->type == PixelType::RGB8) m_pic = std::move(*pic);
}

std::optional<std::pair<uint32_t, uint32_t>> Shot::span_in_row(uint32_t y, Colour c, int tolerance) const {
  // Each column is tested with is(), so the span uses the same per-channel tolerance as single
  // pixels.
  return first_and_last(m_pic.width, [&](uint32_t x) { return is(x, y, c, tolerance); });
}

std::optional<std::pair<uint32_t, uint32_t>> Shot::span_in_column(uint32_t x, Colour c, int tolerance) const {
  return first_and_last(m_pic.height, [&](uint32_t y) { return is(x, y, c, tolerance); });
}
