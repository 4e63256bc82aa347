// Text drawing for the cover tasks: character wrapping, measuring, outlined and slanted lines.
#include "png/text_draw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/ops.h"
#include "util/saturate.h"
#include "util/text.h"

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Pixels per font unit for a size given as the ascent-to-descent height.
float scale_for(const Font& font, float size) {
  return size / static_cast<float>(static_cast<int32_t>(font.ascent()) - font.descent());
}

bool drawable(float scale) { return scale > 0 && std::isfinite(scale); }

// The glyphs of one line rasterised once, with the line box's top-left at (x, y); the outline
// stamps reuse them at whole-pixel offsets.
std::vector<GlyphMask> rasterize_line(const Font& font, std::string_view line, float scale, int64_t x, int64_t y,
                                      const PixelBox& clip) {
  std::vector<GlyphMask> masks;
  const float baseline = static_cast<float>(font.ascent()) * scale;
  const double origin_y = static_cast<double>(y) + static_cast<double>(baseline);
  float pen = 0;
  GlyphId previous = 0;
  bool first = true;
  for (char32_t c : text::to_u32(line)) {
    const GlyphId glyph = font.glyph_id(c);
    if (!first) pen += font.kerning(previous, glyph) * scale;
    auto mask = font.rasterize(glyph, scale, static_cast<double>(x) + static_cast<double>(pen), origin_y, clip);
    if (mask) masks.push_back(std::move(*mask));
    pen += font.advance(glyph) * scale;
    previous = glyph;
    first = false;
  }
  return masks;
}

// Blends the line's glyphs into the picture shifted by (dx, dy); pixels outside are skipped.
void stamp(RgbaImage& image, const std::vector<GlyphMask>& masks, int64_t dx, int64_t dy, ColorWord color) {
  const int64_t w = image.width, h = image.height;
  for (const GlyphMask& m : masks) {
    const int64_t left = m.left + dx, top = m.top + dy;
    const int64_t x0 = std::max<int64_t>(0, -left), x1 = std::min<int64_t>(m.width, w - left);
    const int64_t y0 = std::max<int64_t>(0, -top), y1 = std::min<int64_t>(m.height, h - top);
    for (int64_t j = y0; j < y1; ++j) {
      uint8_t* row = image.row(static_cast<uint32_t>(top + j));
      for (int64_t i = x0; i < x1; ++i) {
        const uint8_t v = m.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
        if (v == 0) continue;  // no coverage leaves the pixel exactly as it is
        blend_coverage(row + (left + i) * 4, color, static_cast<float>(v) / 255.0f);
      }
    }
  }
}

PixelBox picture_box(const RgbaImage& image, int64_t margin) {
  return {-margin, -margin, int64_t{image.width} + margin, int64_t{image.height} + margin};
}

}  // namespace

std::vector<std::string> wrap_chars(std::string_view text, uint32_t n) {
  n = std::max<uint32_t>(n, 1);
  std::u32string chars;
  for (char32_t c : text::to_u32(text)) {
    if (!is_control(c)) chars.push_back(c);
  }
  std::vector<std::string> lines;
  size_t at = 0;
  while (chars.size() - at > n) {
    lines.push_back(text::to_utf8(std::u32string_view(chars).substr(at, n)));
    at += n;
  }
  if (at < chars.size()) {
    const size_t rest = chars.size() - at;
    std::string last((n - rest) / 2, ' ');
    last += text::to_utf8(std::u32string_view(chars).substr(at));
    lines.push_back(std::move(last));
  }
  return lines;
}

TextBlockSize measure_lines(const Font& font, const std::vector<std::string>& lines, float size) {
  const float scale = scale_for(font, size);
  float widest = 0;
  for (const std::string& line : lines) {
    float width = 0;
    GlyphId previous = 0;
    bool first = true;
    for (char32_t c : text::to_u32(line)) {
      const GlyphId glyph = font.glyph_id(c);
      if (!first) width += font.kerning(previous, glyph) * scale;
      width += font.advance(glyph) * scale;
      previous = glyph;
      first = false;
    }
    widest = std::max(widest, width);
  }
  return {widest, size * static_cast<float>(std::max<size_t>(lines.size(), 1))};
}

void blend_coverage(uint8_t* pixel, ColorWord color, float coverage) {
  // Overlapping contours may add up past full coverage; the colour never goes beyond itself.
  const float c = std::min(1.0f, std::fabs(coverage));
  const float keep = 1.0f - c;
  for (int k = 0; k < 3; ++k) {
    const float channel = static_cast<float>((color >> (8 * k)) & 0xFF);
    pixel[k] = saturate::trunc<uint8_t>(static_cast<float>(pixel[k]) * keep + channel * c);
  }
  pixel[3] = saturate::trunc<uint8_t>(static_cast<float>(pixel[3]) * keep + 255.0f * c);
}

void draw_text_on_image(RgbaImage& image, ColorWord color, int32_t x, int32_t y, float size, const Font& font,
                        std::string_view line) {
  const float scale = scale_for(font, size);
  if (!drawable(scale) || image.empty()) return;
  stamp(image, rasterize_line(font, line, scale, x, y, picture_box(image, 0)), 0, 0, color);
}

void draw_outlined_lines(RgbaImage& image, const Font& font, const std::vector<std::string>& lines, float size,
                         int32_t x, int32_t y, ColorWord fill, ColorWord outline, int32_t outline_width) {
  const float scale = scale_for(font, size);
  if (!drawable(scale) || image.empty()) return;
  const int64_t pitch = saturate::trunc<int32_t>(size);
  const int64_t w = std::max(outline_width, 0);
  for (size_t k = 0; k < lines.size(); ++k) {
    const int64_t top = int64_t{y} + static_cast<int64_t>(k) * pitch;
    const auto masks = rasterize_line(font, lines[k], scale, x, top, picture_box(image, w));
    for (int64_t i = -w; i <= w; ++i) {
      for (int64_t j = -w; j <= w; ++j) {
        if (i != 0 || j != 0) stamp(image, masks, i, j, outline);
      }
    }
    stamp(image, masks, 0, 0, fill);
  }
}

void draw_styled_lines(RgbaImage& image, const Font& font, const std::vector<std::string>& lines, float size,
                       uint32_t x, uint32_t y, ColorWord fill, ColorWord outline, int32_t outline_width, Slant slant) {
  if (slant == Slant::Upright) {
    const auto to_i32 = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); };
    draw_outlined_lines(image, font, lines, size, to_i32(x), to_i32(y), fill, outline, outline_width);
    return;
  }
  const TextBlockSize block = measure_lines(font, lines, size);
  const uint64_t u =
      uint64_t{saturate::trunc<uint32_t>(std::ceil(0.25f * block.height))} + saturate::trunc<uint32_t>(block.width) + 1;
  const uint64_t v = uint64_t{saturate::trunc<uint32_t>(block.height)} + 2;
  const uint64_t shear = saturate::trunc<uint32_t>(static_cast<float>(v) * 0.25f);
  // Only the part that lands on the picture is drawn and sheared: the scratch never grows
  // beyond the picture, however large the text.
  if (x >= image.width || y >= image.height) return;
  const uint64_t sheared_width = std::min<uint64_t>(u + shear + 1, image.width - x);
  const uint32_t scratch_w = static_cast<uint32_t>(std::min(u, sheared_width));
  const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(v, image.height - y));
  RgbaImage scratch = make_picture(scratch_w, rows);
  draw_outlined_lines(scratch, font, lines, size, 0, 0, fill, outline, outline_width);

  RgbaImage sheared = make_picture(static_cast<uint32_t>(sheared_width), rows);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint64_t shift = shear + 1 - r / 4;
    if (shift >= sheared_width) continue;
    const uint64_t count = std::min<uint64_t>(scratch_w, sheared_width - shift);
    std::copy_n(scratch.row(r), count * 4, sheared.row(r) + shift * 4);
  }
  composite_over(image, sheared, x, y);
}
