// Pictures for the title cover tests: solid backgrounds in, saved covers read back pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "image/image.h"
#include "support/temp_dir.h"

using Colour = std::array<int, 3>;
inline const Colour kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// A w x h picture of one colour, or of one colour with one alpha (RGBA), saved by its extension.
inline fs::path write_picture(const fs::path& path, uint32_t w, uint32_t h, Colour c, std::optional<int> alpha = {}) {
  Picture pic = make_picture(w, h, alpha ? PixelType::RGBA8 : PixelType::RGB8);
  const size_t step = alpha ? 4 : 3;
  for (size_t i = 0; i < pic.data.size(); i += step) {
    for (size_t k = 0; k < 3; ++k) pic.data[i + k] = static_cast<uint8_t>(c[k]);
    if (alpha) pic.data[i + 3] = static_cast<uint8_t>(*alpha);
  }
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(save_image(pic, path, 100).ok()) << path;
  return path;
}

// A saved cover, read back as 8-bit RGB.
class Shot {
 public:
  explicit Shot(const fs::path& file) {
    auto pic = load_image(file);
    EXPECT_TRUE(pic.ok()) << (pic ? "" : pic.error());
    if (pic && pic->type == PixelType::RGB8) m_pic = std::move(*pic);
  }
  uint32_t width() const { return m_pic.width; }
  uint32_t height() const { return m_pic.height; }
  Colour at(uint32_t x, uint32_t y) const {
    if (x >= m_pic.width || y >= m_pic.height) return {-1, -1, -1};
    const uint8_t* px = m_pic.row(y) + x * 3;
    return {px[0], px[1], px[2]};
  }
  // Whether the pixel is within `tolerance` of the colour in every channel (JPEG keeps flat
  // areas to a level or two).
  bool is(uint32_t x, uint32_t y, Colour c, int tolerance = 6) const {
    const Colour got = at(x, y);
    for (int k = 0; k < 3; ++k) {
      if (std::abs(got[k] - c[k]) > tolerance) return false;
    }
    return true;
  }
  // The first and last column of row y whose pixel is near the colour; none when there is none.
  std::optional<std::pair<uint32_t, uint32_t>> span_in_row(uint32_t y, Colour c, int tolerance = 40) const {
    std::optional<std::pair<uint32_t, uint32_t>> span;
    for (uint32_t x = 0; x < m_pic.width; ++x) {
      if (!is(x, y, c, tolerance)) continue;
      if (!span) span = std::make_pair(x, x);
      span->second = x;
    }
    return span;
  }
  // The same for column x: first and last row.
  std::optional<std::pair<uint32_t, uint32_t>> span_in_column(uint32_t x, Colour c, int tolerance = 40) const {
    std::optional<std::pair<uint32_t, uint32_t>> span;
    for (uint32_t y = 0; y < m_pic.height; ++y) {
      if (!is(x, y, c, tolerance)) continue;
      if (!span) span = std::make_pair(y, y);
      span->second = y;
    }
    return span;
  }

 private:
  Picture m_pic;
};
