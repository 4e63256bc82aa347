// Source-over compositing: a picture over a canvas, faded by a transparency, at a position or a
// keypad place.
#include "image/ops.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/convert.h"
#include "util/saturate.h"
#include "util/text.h"

// Blends pictures over an 8-bit RGBA canvas using non-premultiplied source-over.
// composite_over_rows does the blending, clipped to the canvas and to a span of canvas rows so
// that a canvas can be worked in bands, and composite_over runs it over every row.
// overlay_with_transparency_rows accepts pictures of any pixel type: it converts them to RGBA in
// bounded bands and lowers their alpha by the transparency before passing each band to
// composite_over. keypad_position turns a one-digit code into a top-left position, which
// lay_at_keypad clamps to zero and hands to overlay_with_transparency.
void composite_over(RgbaImage& canvas, const RgbaImage& top, int64_t x, int64_t y) {
  composite_over_rows(canvas, top, x, y, 0, canvas.height);
}

void composite_over_rows(RgbaImage& canvas, const RgbaImage& top, int64_t x, int64_t y, int64_t row_top,
                         int64_t row_bottom) {
  // The clipped rectangle in canvas coordinates: a top placed at x = -5 starts drawing at canvas
  // column 0 with its own column 5, through the x0 - x offset below.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>({y, row_top, 0});
  const int64_t x1 = std::min<int64_t>(x + top.width, canvas.width);
  const int64_t y1 = std::min<int64_t>({y + top.height, row_bottom, int64_t{canvas.height}});
  for (int64_t cy = y0; cy < y1; ++cy) {
    uint8_t* b = canvas.row(static_cast<uint32_t>(cy)) + x0 * 4;
    const uint8_t* f = top.row(static_cast<uint32_t>(cy - y)) + (x0 - x) * 4;
    for (int64_t cx = x0; cx < x1; ++cx, b += 4, f += 4) {
      const uint8_t fa = f[3];
      // Fully transparent pixels leave the canvas as it is and opaque ones replace it without the
      // float path; below, sa is above zero, so out_a is never zero.
      if (fa == 0) continue;
      if (fa == 255) {
        std::memcpy(b, f, 4);
        continue;
      }
      // The share of the canvas that shows through is computed once, so an opaque canvas
      // stays exactly opaque (sa + (1 - sa) is 1 in single precision).
      const float sa = fa / 255.0f, da = b[3] / 255.0f;
      const float under = da * (1.0f - sa);
      const float out_a = sa + under;
      for (int k = 0; k < 3; ++k) {
        const float cs = f[k] / 255.0f, cd = b[k] / 255.0f;
        b[k] = saturate::trunc<uint8_t>((cs * sa + cd * under) / out_a * 255.0f);
      }
      b[3] = saturate::trunc<uint8_t>(out_a * 255.0f);
    }
  }
}

void overlay_with_transparency(RgbaImage& canvas, const Picture& picture, int64_t x, int64_t y, uint32_t transparency,
                               Fade fade) {
  if (canvas.type != PixelType::RGBA8) canvas = convert_picture(canvas, PixelType::RGBA8);
  overlay_with_transparency_rows(canvas, picture, x, y, transparency, fade, 0, canvas.height);
}

void overlay_with_transparency_rows(RgbaImage& canvas, const Picture& picture, int64_t x, int64_t y,
                                    uint32_t transparency, Fade fade, int64_t row_top, int64_t row_bottom) {
  // An RGBA8 picture with no transparency needs no conversion or fading, so it is blended straight
  // from its own rows.
  if (picture.type == PixelType::RGBA8 && transparency == 0)
    return composite_over_rows(canvas, picture, x, y, row_top, row_bottom);
  // The picture's rows that fall on those canvas rows, converted a band of rows at a time, so
  // that a large picture needs no RGBA copy of its own.
  const int64_t first = std::clamp<int64_t>(std::max<int64_t>(row_top, 0) - y, 0, picture.height);
  const int64_t end = std::clamp<int64_t>(std::min<int64_t>(row_bottom, canvas.height) - y, 0, picture.height);
  // Transparency is a percentage capped at 100. ToInvisible scales alpha by (100 - t) / 100,
  // rounded, so t = 30 turns 255 into 179 and t = 100 makes it 0. The other fade scales by (255 -
  // t) / 255, so t = 30 gives 225 and even t = 100 leaves 155.
  const uint32_t t = std::min<uint32_t>(transparency, 100);
  const auto faded = [fade, t](uint32_t a) {
    return static_cast<uint8_t>(fade == Fade::ToInvisible ? (a * (100 - t) + 50) / 100 : a * (255 - t) / 255);
  };
  // About 1 MiB of RGBA per band, and at least one row: a 1000-pixel-wide picture gives 1048576 /
  // 4001 = 262 rows.
  const int64_t band_rows =
      static_cast<int64_t>(std::max<size_t>(1, (size_t{1} << 20) / (size_t{picture.width} * 4 + 1)));
  RgbaImage band;
  for (int64_t top = first; top < end; top += band_rows) {
    const uint32_t rows = static_cast<uint32_t>(std::min(band_rows, end - top));
    band.width = picture.width, band.height = rows, band.type = PixelType::RGBA8;
    band.data.resize(band.stride() * rows);
    for (uint32_t r = 0; r < rows; ++r)
      convert_row(picture.row(static_cast<uint32_t>(top) + r), picture.type, band.row(r), PixelType::RGBA8,
                  picture.width);
    if (transparency != 0) {
      for (size_t i = 3; i < band.data.size(); i += 4) band.data[i] = faded(band.data[i]);
    }
    composite_over(canvas, band, x, y + top);
  }
}

std::pair<int32_t, int32_t> keypad_position(std::string_view code, uint32_t canvas_w, uint32_t canvas_h,
                                            uint32_t item_w, uint32_t item_h) {
  const auto side = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); };
  const int32_t cw = side(canvas_w), ch = side(canvas_h), w = side(item_w), h = side(item_h);
  // 32-bit arithmetic that wraps rather than overflows; halves truncate towards zero.
  auto sub = [](int32_t a, int32_t b) { return static_cast<int32_t>(int64_t{a} - b); };
  // Left and top sit at 1, not 0. For a 1000x800 canvas and a 200x100 item, the centre is (400,
  // 350) and '3' gives (800, 700). An item wider than the canvas gets a negative right or centre
  // x.
  const int32_t left = 1, centre_x = sub(cw / 2, w / 2), right = sub(cw, w);
  const int32_t top = 1, centre_y = sub(ch / 2, h / 2), bottom = sub(ch, h);
  std::string trimmed = text::trim(code);
  // A code that is not a single character after trimming, or any character outside 1-4 and 6-9,
  // means the centre; the digits follow a numeric keypad, with 7 at top-left.
  const char c = trimmed.size() == 1 ? trimmed[0] : '5';
  switch (c) {
    case '1': return {left, bottom};
    case '2': return {centre_x, bottom};
    case '3': return {right, bottom};
    case '4': return {left, centre_y};
    case '6': return {right, centre_y};
    case '7': return {left, top};
    case '8': return {centre_x, top};
    case '9': return {right, top};
    default: return {centre_x, centre_y};
  }
}

void lay_at_keypad(RgbaImage& canvas, const Picture& picture, std::string_view code, uint32_t transparency, Fade fade) {
  auto [x, y] = keypad_position(code, canvas.width, canvas.height, picture.width, picture.height);
  // Negative positions become 0, so an oversized item starts at the canvas's top-left and
  // overhangs to the right and bottom.
  overlay_with_transparency(canvas, picture, std::max(x, 0), std::max(y, 0), transparency, fade);
}
