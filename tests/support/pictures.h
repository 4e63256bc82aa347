// Pictures for the cli tests: small solid inputs written to disk, and saved outputs read back
// pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "image/picture.h"
#include "support/temp_dir.h"

// A pixel's colour channels, red, green, blue; {-1, -1, -1} where there is no such pixel.
using Colour = std::array<int, 3>;
inline constexpr Colour kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// A w x h PNG of one colour (8-bit RGB), its folders created.
void write_png(const fs::path& path, uint32_t w, uint32_t h, Colour c);
// A w x h picture of one colour, or of one colour with one alpha (RGBA), saved by its extension
// at quality 100, its folders created.
fs::path write_picture(const fs::path& path, uint32_t w, uint32_t h, Colour c, std::optional<int> alpha = {});

// A w x h 8-bit RGB picture whose every pixel differs from its neighbours (red across, blue down,
// green mixed): a background where a row out of place shows.
Picture gradient_picture(uint32_t w, uint32_t h);

// A saved picture read back (an empty picture, and the test failed, when it cannot be read).
Picture load_picture(const fs::path& file);
// The pixel of an 8-bit RGB or RGBA picture; {-1, -1, -1} outside it or for any other picture.
Colour colour_at(const Picture& pic, uint32_t x, uint32_t y);
// The same for a saved picture, which must read back as 8-bit RGB.
Colour colour_at(const fs::path& file, uint32_t x, uint32_t y);
// Whether every channel is within `tolerance` of the wanted one (JPEG moves flat areas a little).
bool near(Colour got, Colour want, int tolerance = 16);

// A saved cover, read back as 8-bit RGB.
class Shot {
 public:
  explicit Shot(const fs::path& file);
  uint32_t width() const { return m_pic.width; }
  uint32_t height() const { return m_pic.height; }
  Colour at(uint32_t x, uint32_t y) const { return colour_at(m_pic, x, y); }
  // Whether the pixel is within `tolerance` of the colour in every channel (JPEG keeps flat
  // areas to a level or two).
  bool is(uint32_t x, uint32_t y, Colour c, int tolerance = 6) const { return near(at(x, y), c, tolerance); }
  // The first and last column of row y whose pixel is near the colour; none when there is none.
  std::optional<std::pair<uint32_t, uint32_t>> span_in_row(uint32_t y, Colour c, int tolerance = 40) const;
  // The same for column x: first and last row.
  std::optional<std::pair<uint32_t, uint32_t>> span_in_column(uint32_t x, Colour c, int tolerance = 40) const;

 private:
  Picture m_pic;
};
