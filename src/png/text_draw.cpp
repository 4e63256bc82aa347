// Text drawing for the cover tasks: character wrapping, measuring, outlined and slanted lines.
#include "png/text_draw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/ops.h"
#include "png/text_outline.h"
#include "util/saturate.h"
#include "util/text.h"

namespace {

// Covers C0 controls, DEL and the C1 range, so wrap_chars drops tabs and newlines instead of
// giving them a character slot.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A zero, negative, infinite or NaN scale draws nothing, so every drawing path checks this before
// rasterising.
bool drawable(float scale) { return scale > 0 && std::isfinite(scale); }

// The glyphs of one line rasterised once, with the line box's top-left at (x, y); the outline
// reuses them at whole-pixel offsets.
std::vector<GlyphMask> rasterize_line(const Font& font, std::string_view line, float scale, int64_t x, int64_t y,
                                      const PixelBox& clip) {
  std::vector<GlyphMask> masks;
  // The baseline sits the scaled ascent below the box top, so glyph origins are at y plus that
  // distance.
  const float baseline = static_cast<float>(font.ascent()) * scale;
  const double origin_y = static_cast<double>(y) + static_cast<double>(baseline);
  // for_each_glyph reports each glyph with its pen position along the line, and a glyph that
  // yields no mask is skipped.
  for_each_glyph(font, line, scale, [&](GlyphId glyph, float pen) {
    auto mask = font.rasterize(glyph, scale, static_cast<double>(x) + static_cast<double>(pen), origin_y, clip);
    if (mask) masks.push_back(std::move(*mask));
  });
  return masks;
}

// Blends the line's glyphs into the picture's rows within `rows`; pixels outside are skipped.
void stamp(RgbaImage& image, const std::vector<GlyphMask>& masks, ColorWord color, RowSpan rows) {
  const int64_t w = image.width;
  // The span is clamped to the picture, so kEveryRow becomes 0..height.
  const int64_t row_top = std::max<int64_t>(rows.top, 0), row_bottom = std::min<int64_t>(rows.bottom, image.height);
  for (const GlyphMask& m : masks) {
    // Clips mask columns to the picture. For example, a mask at left -3 and width 10 on a 100-wide
    // picture gives columns 3..10.
    const int64_t x0 = std::max<int64_t>(0, -m.left), x1 = std::min<int64_t>(m.width, w - m.left);
    // The same clipping for rows, which also keeps only the requested span.
    const int64_t y0 = std::max<int64_t>(0, row_top - m.top), y1 = std::min<int64_t>(m.height, row_bottom - m.top);
    for (int64_t j = y0; j < y1; ++j) {
      uint8_t* row = image.row(static_cast<uint32_t>(m.top + j));
      for (int64_t i = x0; i < x1; ++i) {
        const uint8_t v = m.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
        if (v == 0) continue;  // no coverage leaves the pixel exactly as it is
        blend_coverage(row + (m.left + i) * 4, color, coverage_of(v));
      }
    }
  }
}

// Spans the whole int64 range, so clamping against it leaves only the picture's own bounds.
constexpr RowSpan kEveryRow{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};

// A negative outline width counts as no outline.
int64_t outline_of(const TextStyle& style) { return std::max(style.outline_width, 0); }

// Upright lines on a picture of width x height: each line's glyphs, and its outline's effects.
std::vector<LaidLine> lay_upright(const TextStyle& style, const TextFrame& frame, const std::vector<std::string>& lines,
                                  int64_t x, int64_t y, uint32_t width, uint32_t height) {
  std::vector<LaidLine> laid;
  if (!drawable(frame.scale) || width == 0 || height == 0) return laid;
  const int64_t w = outline_of(style);
  // The clip grows by the outline width on every side, so glyphs just off the picture still
  // rasterise and their outline stamps can reach in.
  const PixelBox clip{-w, -w, int64_t{width} + w, int64_t{height} + w};
  for (size_t k = 0; k < lines.size(); ++k) {
    LaidLine line;
    line.glyphs =
        rasterize_line(*style.font, lines[k], frame.scale, x, y + static_cast<int64_t>(k) * frame.pitch, clip);
    // An outline is laid only when it has width and the line has glyphs.
    if (w > 0 && !line.glyphs.empty()) lay_outline(line, w, style.outline, width, height);
    laid.push_back(std::move(line));
  }
  return laid;
}

// The rows the laid upright lines cover, their outlines' reach included, within `height` rows.
RowSpan upright_rows(const std::vector<LaidLine>& lines, uint32_t height) {
  // Starts inverted, so a block with no glyphs yields an empty span.
  int64_t top = height, bottom = 0;
  for (const LaidLine& line : lines) {
    for (const GlyphMask& m : line.glyphs) {
      top = std::min(top, m.top), bottom = std::max<int64_t>(bottom, m.top + m.height);
    }
    if (!line.outline.empty()) top = std::min(top, line.reach.top), bottom = std::max(bottom, line.reach.bottom);
  }
  top = std::max<int64_t>(top, 0), bottom = std::min<int64_t>(bottom, height);
  return top < bottom ? RowSpan{top, bottom} : RowSpan{};
}

void paint_upright(RgbaImage& image, const LaidText& laid, RowSpan rows) {
  for (const LaidLine& line : laid.lines) {
    // Each line paints its outline before its fill, and a later line paints over an earlier one.
    if (!line.outline.empty()) paint_outline(image, line, laid.outline, rows);
    stamp(image, line.glyphs, laid.fill, rows);
  }
}

}  // namespace

std::vector<std::string> wrap_chars(std::string_view text, uint32_t n) {
  // An n of zero is treated as one.
  n = std::max<uint32_t>(n, 1);
  std::u32string chars;
  for (char32_t c : text::to_u32(text)) {
    if (!is_control(c)) chars.push_back(c);
  }
  std::vector<std::string> lines;
  size_t at = 0;
  // Strictly greater, so exactly n remaining characters still go to the padded last line, which
  // then gets no padding. With 7 characters and n = 3, the lines are 3, 3, then 1 preceded by (3 -
  // 1) / 2 = 1 blank.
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
  const float scale = scale_per_line_height(font, size);
  float widest = 0;
  for (const std::string& line : lines)
    widest = std::max(widest, for_each_glyph(font, line, scale, [](GlyphId, float) {}));
  // The height is size times the line count, for example 3 lines at 40 give 120. One line is
  // assumed when there are none.
  return {widest, size * static_cast<float>(std::max<size_t>(lines.size(), 1))};
}

void blend_coverage(uint8_t* pixel, ColorWord color, float coverage) {
  // Overlapping contours may add up past full coverage; the colour never goes beyond itself.
  const float c = std::min(1.0f, std::fabs(coverage));
  const float keep = 1.0f - c;
  for (int k = 0; k < 3; ++k) {
    // Channel k is the byte at bits 8k, so red is the low byte.
    const float channel = static_cast<float>((color >> (8 * k)) & 0xFF);
    pixel[k] = saturate::trunc<uint8_t>(static_cast<float>(pixel[k]) * keep + channel * c);
  }
  // Alpha is pulled towards opaque. A clear pixel at coverage 0.5 becomes 127.5, truncated to 127.
  pixel[3] = saturate::trunc<uint8_t>(static_cast<float>(pixel[3]) * keep + 255.0f * c);
}

void draw_text_on_image(RgbaImage& image, ColorWord color, int32_t x, int32_t y, float size, const Font& font,
                        std::string_view line) {
  const float scale = scale_per_line_height(font, size);
  if (!drawable(scale) || image.empty()) return;
  stamp(image, rasterize_line(font, line, scale, x, y, PixelBox{0, 0, image.width, image.height}), color, kEveryRow);
}

TextFrame frame_lines(const TextStyle& style, const std::vector<std::string>& lines) {
  TextFrame f;
  // Without a font the frame keeps scale 0, so nothing is ever drawn.
  if (!style.font) return f;
  const Font& font = *style.font;
  f.scale = scale_per_line_height(font, style.size);
  f.pitch = saturate::trunc<int32_t>(style.size);
  f.block = measure_lines(font, lines, style.size);
  f.span_width = saturate::trunc<uint32_t>(f.block.width);
  f.span_height = saturate::trunc<uint32_t>(f.block.height);
  if (style.slant == Slant::Italic) {
    // Example: a block 200 x 100 gives a scratch 226 x 102, a shear of trunc(102 x 0.25) = 25, and
    // a span width of 226 + 25 + 1 = 252.
    f.scratch_width = uint64_t{saturate::trunc<uint32_t>(std::ceil(0.25f * f.block.height))} + f.span_width + 1;
    f.scratch_height = f.span_height + 2;
    f.shear = saturate::trunc<uint32_t>(static_cast<float>(f.scratch_height) * 0.25f);
    f.span_width = f.scratch_width + f.shear + 1;
    f.span_height = f.scratch_height;
  }
  return f;
}

LaidText lay_lines(const TextStyle& style, const std::vector<std::string>& lines, int32_t x, int32_t y, uint32_t width,
                   uint32_t height) {
  LaidText laid;
  laid.frame = frame_lines(style, lines);
  laid.fill = style.fill;
  laid.outline = style.outline;
  // A missing font leaves no lines and an empty row span, so paint does nothing.
  if (!style.font) return laid;
  if (style.slant == Slant::Upright) {
    laid.lines = lay_upright(style, laid.frame, lines, x, y, width, height);
    laid.rows = upright_rows(laid.lines, height);
    return laid;
  }
  // Only the part that lands on the picture is drawn and sheared: the scratch never grows
  // beyond the picture, however large the text.
  const uint32_t ux = static_cast<uint32_t>(std::max(x, 0)), uy = static_cast<uint32_t>(std::max(y, 0));
  // A block starting beyond the picture lays nothing.
  if (ux >= width || uy >= height) return laid;
  const TextFrame& f = laid.frame;
  // The layer is capped at the picture's remaining width, and the scratch at the same bound.
  const uint64_t sheared_width = std::min<uint64_t>(f.scratch_width + f.shear + 1, width - ux);
  const uint32_t scratch_w = static_cast<uint32_t>(std::min(f.scratch_width, sheared_width));
  const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(f.scratch_height, height - uy));
  // The copy keeps the frame and colours but lays the lines at (0, 0) in the scratch.
  LaidText upright = laid;
  upright.lines = lay_upright(style, f, lines, 0, 0, scratch_w, rows);
  RgbaImage scratch = make_picture(scratch_w, rows);
  paint_upright(scratch, upright, kEveryRow);

  laid.layer = make_picture(static_cast<uint32_t>(sheared_width), rows);
  for (uint32_t r = 0; r < rows; ++r) {
    // Row 0 shifts furthest, and the shift drops by one every four rows. Because shear is a
    // quarter of the scratch height, the shift is at least 1. For shear 25, row 0 moves 26 pixels
    // and row 100 moves 1.
    const uint64_t shift = f.shear + 1 - r / 4;
    // Rows shifted past the capped width stay clear.
    if (shift >= sheared_width) continue;
    const uint64_t count = std::min<uint64_t>(scratch_w, sheared_width - shift);
    std::copy_n(scratch.row(r), count * 4, laid.layer.row(r) + shift * 4);
  }
  laid.layer_x = ux, laid.layer_y = uy;
  const RowSpan in_scratch = upright_rows(upright.lines, rows);
  // Scratch rows are moved down by uy to become picture rows. Without glyphs the span stays empty.
  if (in_scratch.top < in_scratch.bottom) laid.rows = {in_scratch.top + uy, in_scratch.bottom + uy};
  return laid;
}

void paint(RgbaImage& picture, const LaidText& laid, RowSpan rows) {
  if (picture.empty()) return;
  // Only rows that both the caller and the laid text allow are painted.
  rows = {std::max(rows.top, laid.rows.top), std::min(rows.bottom, laid.rows.bottom)};
  if (rows.top >= rows.bottom) return;
  // Upright text is blended straight onto the picture, while italic text composites its prepared
  // layer.
  if (laid.layer.empty()) return paint_upright(picture, laid, rows);
  composite_over_rows(picture, laid.layer, laid.layer_x, laid.layer_y, rows.top, rows.bottom);
}

void paint(RgbaImage& picture, const LaidText& laid) { paint(picture, laid, kEveryRow); }

void draw_lines(RgbaImage& image, const TextStyle& style, const std::vector<std::string>& lines, int32_t x, int32_t y) {
  // Lays out for this picture's size and then paints every row.
  paint(image, lay_lines(style, lines, x, y, image.width, image.height));
}
