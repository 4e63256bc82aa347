// The hidden-text generator: text mask, box feather, cell patterns under three mechanisms, the
// grey PNG and its time-stamped file.
#include "tasks/hidden_text/hidden_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "files/files.h"
#include "image/codecs.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "png/fonts.h"
#include "util/text.h"
#include "util/saturate.h"

namespace {

constexpr uint32_t kMinSide = 32;
constexpr uint32_t kMaxSide = 4000;
// Starting state of the density mechanism's random sequence. It is reset on every draw_pattern
// call, so the same request always draws the same picture.
constexpr uint64_t kSeed = 0x2545F4914F6CDD1DULL;
constexpr uint64_t kMultiplier = 0x5851F42D4C957F2DULL;
// The single-precision 0.4 widened to double, as the tone mechanism uses it.
constexpr double kToneFactor = 0.4000000059604645;

enum class Pattern { Checker, Dots, Grid, Lines, Diag, Brick, Rings, Wave };
enum class Mode { Tone, Dens, Shift };

// Any other name, "checker" included, gives Checker.
Pattern pattern_of(std::string_view name) {
  if (name == "dots") return Pattern::Dots;
  if (name == "grid") return Pattern::Grid;
  if (name == "lines") return Pattern::Lines;
  if (name == "diag") return Pattern::Diag;
  if (name == "brick") return Pattern::Brick;
  if (name == "rings") return Pattern::Rings;
  if (name == "wave") return Pattern::Wave;
  return Pattern::Checker;
}

// Any name other than "tone" or "dens" gives Shift.
Mode mode_of(std::string_view name) {
  if (name == "tone") return Mode::Tone;
  if (name == "dens") return Mode::Dens;
  return Mode::Shift;
}

// Adds in unsigned arithmetic, so a sum past the int32 range wraps modulo 2^32 instead of being
// signed overflow.
int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// For a negative odd v the remainder is -1, so negative values are classed correctly too.
bool even(int32_t v) { return v % 2 == 0; }

// Whether the cell at (column, row) is on. Only Rings uses the grid's column and row counts, and
// Brick shares Checker's predicate.
bool pattern_bit(Pattern p, int32_t column, int32_t row, int32_t columns, int32_t rows) {
  switch (p) {
    case Pattern::Checker:
    case Pattern::Brick: return even(wrapping_add(column, row));
    case Pattern::Grid: return even(column) || even(row);
    case Pattern::Lines: return even(column);
    // A negative sum keeps a non-positive remainder, so -3 is on and -1 is off.
    case Pattern::Diag: return wrapping_add(column, row) % 3 == 0;
    case Pattern::Dots:
      // One dot every other cell in both directions.
      return even(column) && even(row);
    // Each row shifts the column by a sine of the row before the parity test. For example, row 2,
    // column 3 gives sin(1.2) * 1.6 + 3 ≈ 4.49, which rounds to 4 and is on.
    case Pattern::Wave: return even(saturate::trunc<int32_t>(std::round(std::sin(row * 0.6) * 1.6 + column)));
    case Pattern::Rings: {
      // A grid with fewer than 2 columns or rows divides by 1. The distance from the centre is
      // split into bands of 1/24: column 0 of 10 and row 5 of 10 give 0.5, band 12, which is on.
      const double c = columns < 2 ? 1.0 : columns;
      const double r = rows < 2 ? 1.0 : rows;
      const double dx = column / c - 0.5;
      const double dy = row / r - 0.5;
      return even(saturate::trunc<int32_t>(std::floor(24.0 * std::sqrt(dx * dx + dy * dy))));
    }
  }
  return false;
}

// An unknown id falls back to the first preset, while the result still reports the requested
// scheme.
const HiddenPreset& preset_for(std::string_view scheme) {
  for (const HiddenPreset& p : hidden_presets()) {
    if (p.id == scheme) return p;
  }
  return hidden_presets()[0];
}

uint32_t clamp_side(uint32_t v) { return std::clamp(v, kMinSide, kMaxSide); }

// For example, auto size with 480 x 280 and 4 characters gives min(140, 102) = 102. The count
// includes newlines and is never 0, because the text is non-empty after trimming.
float text_size(const HiddenTextArgs& args, size_t char_count, uint32_t w, uint32_t h) {
  if (args.sizeMode == "custom") {
    if (std::isnan(args.fontSize)) return 6.0f;
    return std::clamp(args.fontSize, 6.0f, 600.0f);
  }
  const float n = static_cast<float>(char_count);
  const float size = std::min(static_cast<float>(h) * 0.5f, static_cast<float>(w) * 0.85f / n);
  return size <= 16.0f ? 16.0f : size;
}

// There is always at least one line. A trailing or doubled newline adds an empty line that draws
// nothing but still takes a slot in the vertical centring.
std::vector<std::u32string> split_lines(const std::u32string& s) {
  std::vector<std::u32string> lines(1);
  for (char32_t c : s) {
    if (c == U'\n') lines.emplace_back();
    else lines.back().push_back(c);
  }
  return lines;
}

// Every line centred on the picture, each glyph's coverage kept as the larger value per pixel.
std::vector<uint8_t> draw_mask(const Font& font, const std::vector<std::u32string>& lines, float size, uint32_t w,
                               uint32_t h) {
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
  // Maps the font's ascent-minus-descent height onto `size` pixels.
  const float scale = size / static_cast<float>(font.ascent() - font.descent());
  const PixelBox clip{0, 0, w, h};
  const float count = static_cast<float>(lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    float advance = 0;
    for (char32_t c : lines[k]) advance += font.advance(font.glyph_id(c)) * scale;
    // A line wider than the picture starts at a negative x, and its overhang is clipped.
    float pen = (static_cast<float>(w) - advance) * 0.5f;
    // Lines are spaced 1.2 * size apart around the picture's middle and shifted down by 0.35 *
    // size. With 2 lines, size 100 and h 280, the baselines are 115 and 235.
    const float baseline =
        (static_cast<float>(k) - (count - 1.0f) * 0.5f) * (1.2f * size) + static_cast<float>(h) * 0.5f + 0.35f * size;
    for (char32_t c : lines[k]) {
      const GlyphId glyph = font.glyph_id(c);
      if (auto g = font.rasterize(glyph, scale, pen, baseline, clip)) {
        for (uint32_t gy = 0; gy < g->height; ++gy) {
          const int64_t y = g->top + gy;
          // Coordinates are int64, so glyph pixels above or left of the picture compare as
          // negative and are skipped.
          if (y < 0 || y >= h) continue;
          for (uint32_t gx = 0; gx < g->width; ++gx) {
            const int64_t x = g->left + gx;
            if (x < 0 || x >= w) continue;
            uint8_t& m = mask[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
            // Taking the maximum keeps overlapping glyphs from adding up past full coverage.
            m = std::max(m, g->at(gx, gy));
          }
        }
      }
      pen += font.advance(glyph) * scale;
    }
  }
  return mask;
}

// The whole-number mean over the window [i - r, i + r] cut to 0..n-1, for n samples `stride`
// apart. A running sum makes the cost independent of the radius.
void box_mean_line(const uint8_t* in, uint8_t* out, int64_t n, size_t stride, int64_t r) {
  // The sum starts as the window of i = 0, which is [0, min(n - 1, r)].
  uint64_t sum = 0;
  const int64_t first_hi = std::min(n - 1, r);
  for (int64_t i = 0; i <= first_hi; ++i) sum += in[i * stride];
  for (int64_t i = 0; i < n; ++i) {
    const int64_t lo = std::max<int64_t>(0, i - r);
    const int64_t hi = std::min(n - 1, i + r);
    // The divisor counts only the samples inside the cut window, so edges average fewer samples
    // rather than counting zeros. With n = 5, r = 2 and i = 0, it divides by 3.
    out[i * stride] = static_cast<uint8_t>(sum / static_cast<uint64_t>(hi - lo + 1));
    // These two lines slide the window one step: they add the sample entering at i + r + 1 and
    // drop the one leaving at i - r.
    if (i + r + 1 < n) sum += in[(i + r + 1) * stride];
    if (i - r >= 0) sum -= in[(i - r) * stride];
  }
}

// Two box passes, along rows then along columns. A radius beyond the picture averages whole
// rows or columns, so it is cut to the picture first.
void feather_mask(std::vector<uint8_t>& mask, uint32_t w, uint32_t h, double feather) {
  // This also rejects a NaN feather.
  if (!(feather > 0)) return;
  const double cut = std::min(feather, static_cast<double>(std::max(w, h)));
  // A fractional radius is truncated, so a feather of 0.5 gives r = 0 and no blur.
  const int64_t r = static_cast<int64_t>(cut);
  if (r == 0) return;
  std::vector<uint8_t> rows(mask.size());
  for (uint32_t y = 0; y < h; ++y) {
    box_mean_line(mask.data() + static_cast<size_t>(y) * w, rows.data() + static_cast<size_t>(y) * w, w, 1, r);
  }
  // The column pass reads the row-blurred copy with stride w and writes the result back into the
  // mask.
  for (uint32_t x = 0; x < w; ++x) box_mean_line(rows.data() + x, mask.data() + x, h, w, r);
}

struct Tones {
  // These are grey levels: off for plain pixels and on for marked ones. The light depth uses {25,
  // 240}.
  double off = 235;
  double on = 40;
};

struct PatternPass {
  Pattern pattern;
  Mode mode;
  double cell;
  int32_t columns;
  int32_t rows;
  double visible;
  double twist;
  Tones tones;
};

ByteBuffer draw_pattern(const PatternPass& p, const std::vector<uint8_t>& mask, uint32_t w, uint32_t h) {
  ByteBuffer out(mask.size());
  std::vector<int32_t> column_of(w);
  // The cell column of every x, computed once for all rows.
  for (uint32_t x = 0; x < w; ++x) column_of[x] = saturate::trunc<int32_t>(std::floor(x / p.cell));
  // The row's bits for the grid's own columns; other columns (shifted ones) are computed.
  std::vector<uint8_t> bits(static_cast<size_t>(std::max(p.columns, 0)));
  auto bit_at = [&](int32_t column, int32_t row) {
    // Columns outside the grid, including negative ones, come from a shift and bypass the cached
    // row.
    if (column >= 0 && static_cast<size_t>(column) < bits.size()) return bits[column] != 0;
    return pattern_bit(p.pattern, column, row, p.columns, p.rows);
  };
  uint64_t state = kSeed;
  const double span = p.tones.on - p.tones.off;
  for (uint32_t y = 0; y < h; ++y) {
    const int32_t row = saturate::trunc<int32_t>(std::floor(y / p.cell));
    // The row cache is recomputed only when y enters a new cell row. With cell 5, that happens at
    // y = 0, 5, 10 and so on.
    if (y == 0 || row != saturate::trunc<int32_t>(std::floor((y - 1) / p.cell))) {
      for (size_t c = 0; c < bits.size(); ++c) {
        bits[c] = pattern_bit(p.pattern, static_cast<int32_t>(c), row, p.columns, p.rows);
      }
    }
    const uint8_t* mrow = mask.data() + static_cast<size_t>(y) * w;
    uint8_t* orow = out.data() + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      const int32_t column = column_of[x];
      const double m = mrow[x] / 255.0;
      const bool bit = bit_at(column, row);
      double value = p.tones.off;
      switch (p.mode) {
        case Mode::Tone:
          // Only on cells darken, in proportion to coverage. With dark tones, m = 1 and visible
          // 0.65, the value is 235 - 195 * 0.4 = 157.
          if (bit) value = ((m * span) * kToneFactor) * (p.visible / 0.65) + p.tones.off;
          break;
        case Mode::Dens: {
          // The state advances on every pixel, bit or not, so each pixel's draw depends only on
          // its position in scan order.
          state = state * kMultiplier + 1;
          // The top 31 bits, scaled to [0, 1).
          const double draw = static_cast<double>(state >> 33) * 0x1p-31;
          // The threshold runs from 1 - visible outside the text to 1 under full coverage. With
          // visible 0.65, on cells outside the text are drawn about 35% of the time, and under
          // full coverage always.
          if (bit && draw < m * p.visible + (1 - p.visible)) value = p.tones.on;
          break;
        }
        case Mode::Shift: {
          // The pixel takes the bit of the cell s columns further on, with s = round(m * twist).
          // Outside the text s is 0, and twist 6 at m = 0.5 shifts by 3.
          const int32_t s = saturate::trunc<int32_t>(std::round(m * p.twist));
          if (bit_at(wrapping_add(column, s), row)) value = p.tones.on;
          break;
        }
      }
      orow[x] = saturate::trunc<uint8_t>(value);
    }
  }
  return out;
}

// "hidden_{scheme}_{stamp}.png" with the scheme made safe as a name, so the file stays in the folder.
std::string hidden_file_name(std::string_view scheme) {
  const std::string stamp =
      text::format_timestamp(platform::local_time(std::chrono::system_clock::now()), "%Y%m%d_%H%M%S");
  // The first preset's id is the fallback handed to clean_file_name.
  return text::fmt("hidden_{}_{}.png", clean_file_name(scheme, hidden_presets()[0].id), stamp);
}

Result<std::string> save_png(const std::string& folder_text, std::string_view scheme, std::string_view png) {
  const fs::path folder(folder_text);
  // Any failure to create the folder is returned unchanged.
  if (Status made = make_folder(folder); !made) return std::move(made).take_error();
  auto path = save_new_file(png, folder, hidden_file_name(scheme));
  if (!path) return error("保存失败：" + path.error());
  return text::path_text(*path);
}

}  // namespace

const record::Spec<HiddenTextArgs>& HiddenTextArgs::record_spec() {
  using record::optional;
  using R = HiddenTextArgs;
  // Built once, on first use, as a function-local static.
  static const record::Spec<R> spec{
      "HiddenTextArgs",
      {record::required("text", &R::text), optional("scheme", &R::scheme), optional("font", &R::font),
       optional("bold", &R::bold), optional("sizeMode", &R::sizeMode), optional("fontSize", &R::fontSize),
       optional("width", &R::width), optional("height", &R::height), optional("cell", &R::cell),
       optional("duty", &R::duty), optional("twist", &R::twist), optional("visible", &R::visible),
       optional("feather", &R::feather), optional("depth", &R::depth), optional("saveDir", &R::saveDir)}};
  return spec;
}

const record::Spec<HiddenTextResult>& HiddenTextResult::record_spec() {
  using R = HiddenTextResult;
  using record::required;
  static const record::Spec<HiddenTextResult> spec{
      "HiddenTextResult",
      {required("dataUrl", &R::dataUrl), required("path", &R::path), required("width", &R::width),
       required("height", &R::height), required("scheme", &R::scheme)}};
  return spec;
}

// The order matters: entry 0 serves as the default for an empty scheme, the fallback for an
// unknown one and the file-name fallback.
const std::array<HiddenPreset, 10>& hidden_presets() {
  static const std::array<HiddenPreset, 10> presets = {{
      {"checker_tone", "棋盘格（经典款）", "checker", "tone", 5, 0.5},
      {"dots_tone", "圆点阵", "dots", "tone", 5, 0.5},
      {"grid_tone", "网格", "grid", "tone", 5, 0.5},
      {"dots_size", "圆点大小", "dots", "dens", 6, 0.6},
      {"grid_shift", "网格错位", "grid", "shift", 5, 0.5},
      {"lines_dens", "直条纹", "lines", "dens", 4, 0.6},
      {"checker_shift", "斜纹", "diag", "shift", 5, 0.5},
      {"brick_shift", "砖墙", "brick", "shift", 6, 0.5},
      {"rings_shift", "同心环（指纹）", "rings", "shift", 5, 0.5},
      {"wave_shift", "波浪纹", "wave", "shift", 5, 0.5},
  }};
  return presets;
}

Result<HiddenTextResult> make_hidden_text(const HiddenTextArgs& args) {
  // Text made only of whitespace is refused.
  const std::string content = text::trim(args.text);
  if (content.empty()) return error("隐藏内容不能为空");
  const std::string scheme = args.scheme.empty() ? std::string(hidden_presets()[0].id) : args.scheme;
  const std::string font_name = args.font.empty() ? std::string("黑体") : args.font;
  const HiddenPreset& preset = preset_for(scheme);

  auto font = load_font(font_name, args.bold);
  if (!font) return std::move(font).take_error();

  const uint32_t w = clamp_side(args.width);
  const uint32_t h = clamp_side(args.height);
  const std::u32string chars = text::to_u32(content);
  const float size = text_size(args, chars.size(), w, h);

  std::vector<uint8_t> mask = draw_mask(**font, split_lines(chars), size, w, h);
  feather_mask(mask, w, h, args.feather);

  PatternPass pass;
  pass.pattern = pattern_of(preset.pattern);
  pass.mode = mode_of(preset.mode);
  // A cell below 2, including the default 0, takes the preset's cell.
  pass.cell = args.cell >= 2 ? args.cell : preset.cell;
  // Ceil counts a partial last cell. A width of 480 and a height of 280 with cell 6 give 80
  // columns and 47 rows.
  pass.columns = saturate::trunc<int32_t>(std::ceil(w / pass.cell));
  pass.rows = saturate::trunc<int32_t>(std::ceil(h / pass.cell));
  // A visible value of zero or below falls back to 0.65.
  pass.visible = args.visible > 0 ? args.visible : 0.65;
  pass.twist = args.twist;
  // Any depth other than "light" is dark.
  pass.tones = args.depth == "light" ? Tones{25, 240} : Tones{235, 40};

  Picture picture;
  picture.width = w;
  picture.height = h;
  picture.type = PixelType::L8;
  picture.data = draw_pattern(pass, mask, w, h);
  // Frees the mask before encoding, so the mask and the PNG are not held at once.
  mask.clear();
  mask.shrink_to_fit();

  EncodedBytes png;
  if (auto s = encode_png(picture, png); !s) return error("PNG 编码失败：" + s.error());

  HiddenTextResult result;
  const std::string folder = text::trim(args.saveDir);
  // Nothing is written unless saveDir is non-blank; otherwise path stays empty.
  if (!folder.empty()) {
    auto saved = save_png(folder, scheme, png);
    if (!saved) return std::move(saved).take_error();
    result.path = std::move(*saved);
  }
  result.dataUrl = "data:image/png;base64," + base64_encode(png);
  result.width = w;
  result.height = h;
  result.scheme = scheme;
  return result;
}
