// The art-text renderer: checking the request, resolving theme, effect and font, choosing the
// font size, laying the lines out and drawing them with the effect.
#include "png/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <new>

#include "image/codecs.h"
#include "png/builtin_fonts.h"
#include "png/effects.h"
#include "png/font_table.h"
#include "png/fonts.h"
#include "png/themes.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

// The size search converges in a few rounds; this only guards against a font whose measures
// never settle.
constexpr int kMaxSizeRounds = 64;

// symlink_status does not follow links, so a symbolic link is refused even when it points at a
// regular file. The error_code form does not throw: a missing or unreadable path gives a status
// that is not regular, and so answers false.
bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// ---- Lines ----

std::vector<std::string> nonblank_lines(const std::vector<std::string>& texts) {
  // Only the end of each text is trimmed, so leading indentation survives. A text that is blank
  // after trimming is dropped, which means the layout never sees an empty line.
  std::vector<std::string> lines;
  for (const std::string& t : texts) {
    std::string line = text::trim_end(t);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// The ranges are CJK Unified Ideographs, Hiragana and Katakana, Hangul syllables, and
// halfwidth/fullwidth forms. Other scripts count as not CJK.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Answers true at the first CJK character found in any line. The answer picks which fallback list
// resolve_font uses.
bool holds_cjk(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (char32_t c : text::to_u32(line)) {
      if (is_cjk(c)) return true;
    }
  }
  return false;
}

// ---- Theme ----

// A theme number: one digit 1-9, or two characters and more of an optional "+" and digits only,
// fitting 64 bits. None for anything else.
std::optional<uint64_t> theme_number(std::string_view t) {
  // A single character is a theme number only when it is 1 to 9. Any other single character, such
  // as "+", is not a number, so resolve_theme then looks it up as a theme name. resolve_theme
  // handles "0" itself before this is called.
  if (t.size() == 1) {
    if (t[0] >= '1' && t[0] <= '9') return static_cast<uint64_t>(t[0] - '0');
    return std::nullopt;
  }
  std::string_view digits = t.starts_with('+') ? t.substr(1) : t;
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // This holds exactly when n * 10 + d fits in 64 bits. For example, "18446744073709551616" is
    // refused here. resolve_theme then looks it up as a name and reports an unknown theme rather
    // than an out-of-range number.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

size_t random_theme_index() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before the epoch gives a negative count; it falls back to the first theme.
  if (ns < 0) return 0;
  return static_cast<size_t>(static_cast<uint64_t>(ns) % kThemeCount);
}

Result<size_t> resolve_theme(std::string_view requested) {
  const std::string t = text::trim(requested);
  // Only the single text "0" means random. "00" and "+0" parse as the number 0 and hit the range
  // error below.
  if (t.empty() || t == "0") return random_theme_index();
  if (auto n = theme_number(t)) {
    // Numbers run from 1 to kThemeCount, and the answer is the zero-based index. For example, "+3"
    // gives index 2.
    if (*n < 1 || *n > kThemeCount) {
      return error(text::fmt("主题编号 {} 超出范围 1~{}", std::to_string(*n), std::to_string(kThemeCount)));
    }
    return static_cast<size_t>(*n - 1);
  }
  // A name must equal a listed theme name exactly after trimming; there is no case folding or
  // prefix match.
  const auto& names = theme_names();
  auto it = std::find(names.begin(), names.end(), t);
  if (it == names.end()) return error("未知主题: " + t);
  return static_cast<size_t>(it - names.begin());
}

// ---- Font ----

std::optional<fs::path> first_regular_file(const std::vector<fs::path>& dirs, const fs::path& name) {
  // Folders are tried in the given order and the first regular file wins, so earlier folders
  // shadow later ones.
  for (const fs::path& dir : dirs) {
    fs::path candidate = dir / name;
    if (is_plain_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The font of the request's font text: a path, a built-in style, a table font (its regular file
// in the system folders, else the face standing in for it), or a file name in the program's then
// the system's font folders.
Result<LoadedFontRef> resolve_font(std::string_view requested, bool cjk) {
  const std::string f = text::trim(requested);
  // Any slash or backslash makes the text a path. It is used as given, with no folder search, and
  // a missing file or symlink is an error.
  if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos) {
    if (!is_plain_file(fs::path(f))) return error("字体文件不存在: " + f);
    return load_font_file(fs::path(f));
  }
  // If the embedded font fails to load, a system fallback font is searched with the requested
  // style, or "bold" when the text is empty.
  if (auto builtin = builtin_font_for_style(f)) {
    auto loaded = load_embedded_font(builtin->file_name, builtin->bytes);
    if (loaded) return loaded;
    return find_fallback_font(cjk, f.empty() ? "bold" : f);
  }
  if (const SystemFont* row = find_system_font(f)) {
    if (auto path = first_regular_file(system_font_dirs(), fs::path(row->regular_file))) return load_font_file(*path);
    return load_stand_in(*row, false);
  }
  // The program's own font folders come before the system folders, so a same-named file there
  // wins.
  std::vector<fs::path> dirs = font_dirs();
  for (fs::path& d : system_font_dirs()) dirs.push_back(std::move(d));
  if (auto path = first_regular_file(dirs, fs::path(f))) return load_font_file(*path);
  return error("未找到字体: " + f);
}

// ---- Size and layout ----

struct BlockMeasure {
  double width = 0;
  double height = 0;
};

// Width and height are each the maximum over the lines, not sums: the block is as wide as its
// widest line and as tall as its tallest one.
BlockMeasure measure_block(GlyphCache& font, const std::vector<std::string>& lines, float size) {
  BlockMeasure m;
  for (const std::string& line : lines) {
    const TextExtent e = measure_text(font, size, line);
    m.width = std::max(m.width, e.width);
    m.height = std::max(m.height, e.height);
  }
  return m;
}

// The largest size (from a start of 1.6 line heights, 20..200) at which every line fits the
// width and the line height, each overflow corrected by its exact ratio; never below 6.
float choose_font_size(GlyphCache& font, const std::vector<std::string>& lines, double max_width,
                       double max_line_height) {
  // The starting size is 1.6 times the line height, clamped to 20..200. For example, a line height
  // of 50 starts at 80, 10 starts at 20, and 200 starts at 200.
  double size = std::max(std::min(1.6 * max_line_height, 200.0), 20.0);
  float measured = static_cast<float>(size);
  BlockMeasure m = measure_block(font, lines, measured);
  for (int round = 0; round < kMaxSizeRounds; ++round) {
    if (size <= 6 || (m.height <= max_line_height && m.width <= max_width)) break;
    // Width overflow is corrected first. For example, a width of 1000 against a maximum of 800
    // scales the size by 0.8. The block is then re-measured, because extents need not scale
    // exactly with size.
    if (m.width > max_width) {
      size *= max_width / m.width;
    } else {
      size *= max_line_height / m.height;
    }
    // Once the size has dropped to the floor of 6, the check above ends the loop. The block may
    // then still overflow.
    size = std::max(size, 6.0);
    measured = static_cast<float>(size);
    m = measure_block(font, lines, measured);
  }
  // This answers the size that was last measured, which is not necessarily one that fits.
  return measured;
}

// Precondition: lines is non-empty, because front() is read below. render_checked ensures this by
// rejecting empty input first.
std::vector<LineLayout> lay_out(GlyphCache& font, const std::vector<std::string>& lines, float size, double canvas_w,
                                double canvas_h, double top_ratio) {
  std::vector<LineLayout> layout;
  double total = 0;
  for (const std::string& line : lines) {
    const TextExtent e = measure_text(font, size, line);
    layout.push_back({line, 0, 0, e.width, e.height, size});
    total += e.height;
  }
  // Every gap is a quarter of the first line's height. For example, two lines of height 40 get a
  // gap of 10, for a total block height of 90.
  const double gap = 0.25 * layout.front().height;
  total += static_cast<double>(layout.size() - 1) * gap;
  const double ratio = top_ratio < 0 || top_ratio > 1 ? 0.5 : top_ratio;
  // The block is centred on ratio times the canvas height, then clamped inside it. For example,
  // canvas_h 400, ratio 0.5 and total 90 give top 155. A block taller than the canvas starts at 0.
  double top = ratio * canvas_h - total / 2;
  if (top < 0) top = 0;
  if (top + total > canvas_h) top = std::max(0.0, canvas_h - total);
  double y = top;
  for (LineLayout& line : layout) {
    line.y = y;
    // Each line is centred on its own. A line wider than the canvas gets a negative x.
    line.x = (canvas_w - line.width) / 2;
    y += line.height + gap;
  }
  return layout;
}

// The result is rounded and never 0. For example, a side of 1000 with s 0.333 gives 333, and a
// side of 1 with s 0.1 gives 1.
uint32_t scaled_side(uint32_t side, double s) {
  const double v = std::round(static_cast<double>(side) * s);
  return v < 1 ? 1 : static_cast<uint32_t>(v);
}

Result<RenderedText> render_checked(const RenderRequest& req) {
  const std::vector<std::string> lines = nonblank_lines(req.texts);
  if (lines.empty()) return error("请至少输入一行文字");
  if (req.width == 0 || req.height == 0) return error("画布宽高必须为正整数");

  RenderInfo info;
  info.width = req.width;
  info.height = req.height;
  info.bgWidth = req.bgWidth;
  info.bgHeight = req.bgHeight;
  // The background clamp applies only when both background sides are positive. sizeClamped records
  // whether either side shrank.
  if (req.bgWidth > 0 && req.bgHeight > 0) {
    info.width = std::min(req.width, req.bgWidth);
    info.height = std::min(req.height, req.bgHeight);
    info.sizeClamped = info.width != req.width || info.height != req.height;
  }

  auto theme = resolve_theme(req.theme);
  if (!theme) return std::move(theme).take_error();
  info.theme = std::string(theme_names()[*theme]);
  info.themeIndex = *theme;
  const auto palette = theme_palette(info.theme);
  if (!palette) return error("主题未定义: " + info.theme);
  info.themeDesc = std::string(theme_desc(info.theme));

  std::string effect = text::trim(req.effect);
  if (effect.empty()) effect = std::string(theme_auto_effect(info.theme));
  if (!is_effect_value(effect)) return error("未知效果: " + effect);
  info.effect = effect;

  auto loaded = resolve_font(req.font, holds_cjk(lines));
  if (!loaded) return std::move(loaded).take_error();
  const LoadedFontRef font = *loaded;
  info.fontName = text::path_text(font->source_path.filename());
  info.fontLocal = font->local;

  // A scale outside (0, 1] becomes 1, so rendering only ever shrinks the canvas.
  const double s = req.scale <= 0 || req.scale > 1 ? 1.0 : req.scale;
  const uint32_t w = scaled_side(info.width, s);
  const uint32_t h = scaled_side(info.height, s);
  // Multiplying in 64 bits keeps the product of two 32-bit sides from wrapping.
  if (uint64_t{w} * uint64_t{h} > kMaxCanvasPixels) {
    return error(text::fmt("画布过大: {}×{} 超过 {} 像素", std::to_string(w), std::to_string(h),
                           std::to_string(kMaxCanvasPixels)));
  }
  if (const uint64_t need = render_memory_bytes(w, h, effect); need > kMaxRenderBytes) {
    return error(text::fmt("画布过大: {}×{} 需要约 {} MiB 内存，超过 {} MiB", std::to_string(w), std::to_string(h),
                           std::to_string(need >> 20), std::to_string(kMaxRenderBytes >> 20)));
  }

  GlyphCache glyphs(*font->font);
  const double tw = req.textWidth < 0.1 || req.textWidth > 1 ? 0.84 : req.textWidth;
  // The lines share 85% of the height equally. For example, h 600 with 3 lines gives each line at
  // most 170 pixels.
  const double max_line_h = 0.85 * h / static_cast<double>(lines.size());
  const float size = choose_font_size(glyphs, lines, tw * w, max_line_h);
  const std::vector<LineLayout> layout = lay_out(glyphs, lines, size, w, h, req.topRatio);

  Canvas canvas(w, h);
  const EffectContext ctx{glyphs, layout, w, h, s, palette->text, palette->glow, palette->accent};
  draw_effect_text(effect, canvas, ctx);

  // The size is reported in unscaled canvas units. For example, a size of 40 at s 0.5 reports 80.
  info.fontSize = std::round(static_cast<double>(size) / s);
  RenderedText out;
  // The ink box is read before take_bytes moves the canvas's buffer out.
  out.ink = canvas.ink();
  out.pixels = std::move(canvas).take_bytes();
  out.width = w;
  out.height = h;
  out.info = std::move(info);
  return out;
}

}  // namespace

// ---- Request and info records ----

const record::Spec<RenderRequest>& RenderRequest::record_spec() {
  using R = RenderRequest;
  // The function-local static is built once, on first call, and C++ makes that initialisation
  // thread-safe.
  static const record::Spec<R> spec{"RenderRequest",
                                    {
                                        record::required("texts", &R::texts),
                                        record::required("width", &R::width),
                                        record::required("height", &R::height),
                                        record::optional("theme", &R::theme),
                                        record::optional("effect", &R::effect),
                                        record::optional("font", &R::font),
                                        record::optional("textWidth", &R::textWidth),
                                        record::optional("topRatio", &R::topRatio),
                                        record::optional("scale", &R::scale),
                                        record::optional("bgWidth", &R::bgWidth),
                                        record::optional("bgHeight", &R::bgHeight),
                                    }};
  return spec;
}

const record::Spec<RenderInfo>& RenderInfo::record_spec() {
  using R = RenderInfo;
  using record::required;
  static const record::Spec<RenderInfo> spec{
      "RenderInfo",
      {required("theme", &R::theme), required("themeIndex", &R::themeIndex), required("themeDesc", &R::themeDesc),
       required("effect", &R::effect), required("fontName", &R::fontName), required("fontLocal", &R::fontLocal),
       required("fontSize", &R::fontSize), required("width", &R::width), required("height", &R::height),
       required("sizeClamped", &R::sizeClamped), required("bgWidth", &R::bgWidth), required("bgHeight", &R::bgHeight)}};
  return spec;
}

std::string write_render_info(const RenderInfo& info) { return json::dump(record::write_record(info)); }

// Four bytes per pixel times the number of canvases the effect needs. For example, 1000×1000 with
// 2 canvases needs 8,000,000 bytes.
uint64_t render_memory_bytes(uint32_t width, uint32_t height, std::string_view effect) {
  return uint64_t{width} * height * 4 * effect_canvases(effect);
}

Result<RenderedText> render_art_text(const RenderRequest& request) {
  // Only allocation failure is turned into an error result; any other exception propagates to the
  // caller.
  try {
    return render_checked(request);
  } catch (const std::bad_alloc&) { return error("内存不足，无法渲染该画布"); }
}

Result<EncodedBytes> encode_png(ByteBuffer pixels, uint32_t width, uint32_t height) {
  RenderedText rendered;
  rendered.pixels = std::move(pixels);
  rendered.width = width;
  rendered.height = height;
  // Pixels given without an ink box are treated as inked over the whole canvas.
  rendered.ink = {0, 0, width, height};
  return encode_png(std::move(rendered));
}

Result<EncodedBytes> encode_png(RenderedText rendered) {
  // The buffer must be exactly width × height × 4 RGBA bytes, computed in 64 bits.
  const uint64_t expected = uint64_t{rendered.width} * rendered.height * 4;
  if (rendered.pixels.size() != expected) return error("PNG 编码失败: canvas buffer size mismatch");
  Picture image;
  image.width = rendered.width;
  image.height = rendered.height;
  image.type = PixelType::RGBA8;
  image.data = std::move(rendered.pixels);
  EncodedBytes out;
  const Status encoded = encode_png(image, out, PngSpeed::Fast);
  // Handing the bytes to a canvas that goes away at once clears the ink and keeps them.
  Canvas::from_bytes(image.width, image.height, std::move(image.data), rendered.ink);
  if (!encoded) return error("PNG 编码失败: " + encoded.error());
  return out;
}
