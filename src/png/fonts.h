// Parsed fonts (glyph look-up, metrics, kerning, coverage rasterising) and the two loading
// roads: `load_font` for the cover tasks, and the process-wide cache of the renderer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/text.h"

struct SystemFont;

using GlyphId = uint32_t;

// A glyph's outline bounds in font units, y growing upwards.
struct GlyphBounds {
  int32_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// A rectangle of whole pixels, y growing downwards; right and bottom are exclusive.
struct PixelBox {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// Per-pixel coverage of one rasterised glyph: 0 untouched, 255 fully covered (never more).
struct GlyphMask {
  int64_t left = 0, top = 0;  // pixel position of coverage[0]
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> coverage;  // rows from the top

  uint8_t at(uint32_t x, uint32_t y) const { return coverage[static_cast<size_t>(y) * width + x]; }
};

// Which face of a font collection to take.
enum class FacePick { First, SimplifiedChinese };

// One parsed face. Immutable to its users and shareable between threads: the FreeType face
// inside is only touched under the font's own lock.
class Font {
 public:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Font units per em; ascent (above the baseline) and descent (negative, below it) in font
  // units, unscaled. Ascent minus descent is never 0 (such fonts are refused at parse time).
  uint16_t units_per_em() const;
  int16_t ascent() const;
  int16_t descent() const;
  std::string family_name() const;

  // The glyph the font maps the character to; 0 (the missing-glyph box) when it maps none.
  GlyphId glyph_id(char32_t c) const;
  // The glyph's horizontal advance in font units, unscaled and unhinted (0 when it has none).
  float advance(GlyphId glyph) const;
  // The pair kerning of (left, right) in font units from the font's kerning table; 0 when none.
  float kerning(GlyphId left, GlyphId right) const;
  // The glyph's outline bounds in font units; none when it has no outline (a blank).
  std::optional<GlyphBounds> glyph_bounds(GlyphId glyph) const;
  // The glyph scaled by `scale` pixels per font unit, its origin (on the baseline) placed at the
  // fractional pixel position (x, y) with y growing downwards, turned into coverage over its
  // whole-pixel bounding box cut to `clip`; none when it has no outline or nothing lies inside.
  std::optional<GlyphMask> rasterize(GlyphId glyph, float scale, double x, double y, const PixelBox& clip) const;

 private:
  std::unique_ptr<Impl> m;
};

using FontRef = std::shared_ptr<const Font>;

// Pixels per font unit when `size` is the em: size / units per em (size / (ascent - descent)
// for a font without units per em). The renderer's sizes.
float scale_per_em(const Font& font, float size);
// Pixels per font unit when `size` is the line height from descent to ascent:
// size / (ascent - descent). The cover tasks' sizes.
float scale_per_line_height(const Font& font, float size);

// Steps the pen through the line's glyphs: before every glyph but the first it moves by the
// scaled pair kerning, then calls visit(glyph, pen) with the pen at the glyph's origin, then
// moves by the glyph's scaled advance. The pen starts at `pen`; answers where it ends. `Glyphs`
// is a `Font` or anything that looks glyphs up as one does (`glyph_id`, `advance`, `kerning`).
template <class Glyphs, class Visit>
float for_each_glyph(Glyphs& font, std::string_view line, float scale, Visit visit, float pen = 0) {
  GlyphId previous = 0;
  bool first = true;
  for (char32_t c : text::to_u32(line)) {
    const GlyphId glyph = font.glyph_id(c);
    if (!first) pen += font.kerning(previous, glyph) * scale;
    visit(glyph, pen);
    pen += font.advance(glyph) * scale;
    previous = glyph;
    first = false;
  }
  return pen;
}

// Parses the bytes (taken over: the font keeps them) as a TrueType or OpenType file or
// collection. Errors: "解析字体失败: {}" with the reader's text.
Result<FontRef> parse_font(std::string bytes, FacePick pick = FacePick::First);

// The cover tasks' font: the named table font's file in the fixed font folder (its bold file
// when asked), else that of "微软雅黑", read and parsed on every call; without either file, the
// face standing in for the named table font (for any other name, for "微软雅黑").
// Errors: "读取字体失败：{}", "解析字体失败：{}".
Result<FontRef> load_font(std::string_view name, bool bold);

// The program's own "fonts" folders: beside the program file, in its parent, in the working folder.
std::vector<std::filesystem::path> font_dirs();
// The folders the renderer searches for font files, each root followed by its subfolders.
std::vector<std::filesystem::path> system_font_dirs();

// The renderer's shared font record: where the font came from, the font, and whether it is
// built in or lies under one of the program's own font folders.
struct LoadedFont {
  std::filesystem::path source_path;
  FontRef font;
  bool local = false;
};
using LoadedFontRef = std::shared_ptr<const LoadedFont>;

// A font file through the process-wide cache (keyed by the path text as given). Errors:
// "无法读取字体 {}: {}", "解析字体失败: {}". Failed loads are not cached.
Result<LoadedFontRef> load_font_file(const std::filesystem::path& path);
// A built-in font through the cache under "embedded:{file name}"; its bytes are copied once.
Result<LoadedFontRef> load_embedded_font(std::string_view file_name, std::span<const unsigned char> bytes);
// The face standing in for a table font (see `stand_in_face`) through the cache, an installed
// face under "{path}#{index}"; an installed face that fails to load gives way to the built-in font.
Result<LoadedFontRef> load_stand_in(const SystemFont& font, bool bold);
// The first candidate file of the fallback lists found in the system font folders, loaded
// through the cache (a file that fails to load is passed over for the next candidate).
Result<LoadedFontRef> find_fallback_font(bool cjk, std::string_view style);
