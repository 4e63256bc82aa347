// The art-text canvas and its drawing primitives.
#include "png/canvas.h"

#include "util/saturate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "png/sse2.h"
#include "util/text.h"

namespace {

// Above this many bytes of rasterised glyphs the cache starts afresh.
constexpr size_t kMaxMaskBytes = size_t{256} << 20;
// Glyph origins further out than this lie far outside any canvas.
constexpr double kMaxPosition = 1e12;

const std::array<float, 256>& unit_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  return table;
}

#if QUARMEL_SSE2
// `saturate::round<uint8_t>` of four non-negative lanes at once, packed into the low four bytes: the truncation,
// one more where the exact fraction is at least one half, then the clamp to 255.
inline __m128i round_to_bytes(__m128 v) {
  const __m128i whole = _mm_cvttps_epi32(v);
  const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
  const __m128i rounded = _mm_sub_epi32(whole, up);
  const __m128i words = _mm_packs_epi32(rounded, rounded);
  return _mm_packus_epi16(words, words);
}
#endif

// A position on the 1/64-pixel grid: the whole pixel (floor) and the phase 0..63 within it.
struct GridPoint {
  int64_t whole = 0;
  uint32_t phase = 0;
};

bool to_grid(double v, GridPoint& out) {
  if (!(std::fabs(v) < kMaxPosition)) return false;
  const double q = std::round(v * 64.0);
  const double whole = std::floor(q / 64.0);
  out.whole = static_cast<int64_t>(whole);
  out.phase = static_cast<uint32_t>(q - whole * 64.0);
  return true;
}

// The alpha that blending a colour of alpha byte `color_alpha` at coverage c into a pixel of
// alpha byte d gives, for every (d, c): entry [d * 256 + c]. When the pixel already holds the
// colour's red, green and blue, the blend keeps them (the weighted mean of equal values lands
// within 1e-4 of them before rounding), so only the alpha changes and this table is the blend.
using AlphaTable = std::array<uint8_t, 256 * 256>;

const AlphaTable& alpha_table(uint8_t color_alpha) {
  thread_local std::array<std::unique_ptr<AlphaTable>, 256> tables;
  std::unique_ptr<AlphaTable>& table = tables[color_alpha];
  if (!table) {
    table = std::make_unique<AlphaTable>();
    const auto& unit = unit_table();
    for (int d = 0; d < 256; ++d) {
      for (int c = 0; c < 256; ++c) {
        const float a = unit[c] * static_cast<float>(color_alpha) / 255.0f;
        const float f = (1.0f - a) * unit[d];
        const float oa = a + f;
        (*table)[d * 256 + c] = oa <= 0.0f ? static_cast<uint8_t>(d) : saturate::round<uint8_t>(oa * 255.0f);
      }
    }
  }
  return *table;
}

}  // namespace

// ---- Canvas ----

namespace {

// Cleared pixel buffers of this thread's finished canvases, so that the many full-size layers of
// one render reuse memory already touched instead of clearing fresh pages each time. Only a
// few moderate buffers are kept.
class LayerPool {
 public:
  ByteBuffer take(size_t size) {
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
      if (it->size() != size) continue;
      ByteBuffer buffer = std::move(*it);
      m_free.erase(it);
      m_bytes -= size;
      return buffer;
    }
    return ByteBuffer(size, 0);
  }
  // Whether a buffer of this size would be kept.
  static bool keeps(size_t size) { return size != 0 && size <= kMaxBuffer; }
  // Takes a buffer that is all zero bytes.
  void give(ByteBuffer buffer) {
    const size_t size = buffer.size();
    if (size == 0 || size > kMaxBuffer) return;
    while (!m_free.empty() && (m_free.size() >= kMaxBuffers || m_bytes + size > kMaxBytes)) {
      m_bytes -= m_free.front().size();
      m_free.erase(m_free.begin());
    }
    if (m_bytes + size > kMaxBytes) return;
    m_bytes += size;
    m_free.push_back(std::move(buffer));
  }

 private:
  static constexpr size_t kMaxBuffer = size_t{8} << 20;
  static constexpr size_t kMaxBytes = size_t{24} << 20;
  static constexpr size_t kMaxBuffers = 6;
  std::vector<ByteBuffer> m_free;
  size_t m_bytes = 0;
};

LayerPool& layer_pool() {
  thread_local LayerPool pool;
  return pool;
}

}  // namespace

Canvas::Canvas(size_t width, size_t height) : m_width(width), m_height(height) {
  if (width != 0 && height > std::numeric_limits<size_t>::max() / 4 / width) throw std::bad_alloc();
  m_bytes = layer_pool().take(width * height * 4);
  m_tint = Tint::Clear;
}

Canvas::~Canvas() {
  if (!LayerPool::keeps(m_bytes.size())) return;
  // Everything outside the ink is zero already: clearing the ink makes the buffer new again.
  const PixelRect ink = intersect(m_ink, whole(*this));
  if (!ink.empty()) {
    const size_t stride = m_width * 4;
    for (int64_t y = ink.y0; y < ink.y1; ++y) {
      std::memset(m_bytes.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(ink.x0) * 4, 0,
                  static_cast<size_t>(ink.x1 - ink.x0) * 4);
    }
  }
  layer_pool().give(std::move(m_bytes));
}

Canvas::Canvas(Canvas&& other) noexcept
    : m_bytes(std::move(other.m_bytes)),
      m_width(other.m_width),
      m_height(other.m_height),
      m_ink(other.m_ink),
      m_tint(other.m_tint),
      m_rgb(other.m_rgb) {
  other.m_bytes.clear();
  other.m_width = other.m_height = 0;
  other.m_ink = {};
}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
  if (this == &other) return *this;
  Canvas gone(std::move(*this));
  m_bytes = std::move(other.m_bytes);
  m_width = other.m_width;
  m_height = other.m_height;
  m_ink = other.m_ink;
  m_tint = other.m_tint;
  m_rgb = other.m_rgb;
  other.m_bytes.clear();
  other.m_width = other.m_height = 0;
  other.m_ink = {};
  return *this;
}

Canvas Canvas::from_bytes(size_t width, size_t height, ByteBuffer bytes) {
  Canvas c;
  if (width != 0 && height > std::numeric_limits<size_t>::max() / 4 / width) return c;
  if (bytes.size() != width * height * 4) return c;
  c.m_bytes = std::move(bytes);
  c.m_width = width;
  c.m_height = height;
  c.m_ink = whole(c);
  return c;
}

Canvas Canvas::from_bytes(size_t width, size_t height, ByteBuffer bytes, PixelRect ink) {
  Canvas c = from_bytes(width, height, std::move(bytes));
  c.m_ink = intersect(ink, whole(c));
  return c;
}

void Canvas::add_ink(PixelRect r) {
  r = intersect(r, whole(*this));
  if (r.empty()) return;
  if (m_ink.empty()) {
    m_ink = r;
    return;
  }
  m_ink = {std::min(m_ink.x0, r.x0), std::min(m_ink.y0, r.y0), std::max(m_ink.x1, r.x1), std::max(m_ink.y1, r.y1)};
}

// ---- Glyphs ----

GlyphId GlyphCache::glyph_id(char32_t c) {
  auto it = m_glyphs.find(c);
  if (it != m_glyphs.end()) return it->second;
  const GlyphId g = m_font.glyph_id(c);
  m_glyphs.emplace(c, g);
  return g;
}

float GlyphCache::advance(GlyphId glyph) {
  auto it = m_advances.find(glyph);
  if (it != m_advances.end()) return it->second;
  const float a = m_font.advance(glyph);
  m_advances.emplace(glyph, a);
  return a;
}

float GlyphCache::kerning(GlyphId left, GlyphId right) {
  const uint64_t key = uint64_t{left} << 32 | right;
  auto it = m_kerning.find(key);
  if (it != m_kerning.end()) return it->second;
  const float k = m_font.kerning(left, right);
  m_kerning.emplace(key, k);
  return k;
}

const GlyphMask* GlyphCache::mask(GlyphId glyph, float scale, uint32_t phase_x, uint32_t phase_y) {
  uint32_t scale_bits = 0;
  static_assert(sizeof(scale_bits) == sizeof(scale));
  std::memcpy(&scale_bits, &scale, sizeof scale);
  // Glyph numbers stay below 2^20 in any font (the format caps them at 65535).
  const uint64_t key = uint64_t{scale_bits} << 32 | uint64_t{glyph & 0xFFFFF} << 12 | phase_x << 6 | phase_y;
  auto it = m_masks.find(key);
  if (it != m_masks.end()) return it->second.get();
  if (m_mask_bytes > kMaxMaskBytes) {
    m_masks.clear();
    m_mask_bytes = 0;
  }
  constexpr int64_t kFar = int64_t{1} << 40;
  auto mask = m_font.rasterize(glyph, scale, phase_x / 64.0, phase_y / 64.0, PixelBox{-kFar, -kFar, kFar, kFar});
  std::unique_ptr<GlyphMask> stored;
  if (mask) {
    m_mask_bytes += mask->coverage.size() + sizeof(GlyphMask);
    stored = std::make_unique<GlyphMask>(std::move(*mask));
  }
  const GlyphMask* result = stored.get();
  m_masks.emplace(key, std::move(stored));
  return result;
}

namespace {

// Calls f(i, coverage[i]) for every i < n whose coverage is not zero, and full(i) instead for
// eight fully covered pixels from i on; zero stretches of a glyph's box are passed over eight
// bytes at a time.
template <class F, class Full>
inline void for_each_covered(const uint8_t* coverage, size_t n, F f, Full full) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, coverage + i, 8);
    if (eight == 0) continue;
    if (eight == ~uint64_t{0}) {
      full(i);
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) {
      if (coverage[k] != 0) f(k, coverage[k]);
    }
  }
  for (; i < n; ++i) {
    if (coverage[i] != 0) f(i, coverage[i]);
  }
}

// Blends one rasterised glyph whose whole-pixel origin is (ox, oy). `strength` gives the blend
// strength of each coverage value and `alphas` the alpha table of the colour; `alone` says the
// canvas holds nothing but this colour.
void blend_mask(Canvas& canvas, const GlyphMask& mask, int64_t ox, int64_t oy, ColorWord color,
                const std::array<float, 256>& strength, const AlphaTable& alphas, bool alone) {
  const int64_t left = ox + mask.left;
  const int64_t top = oy + mask.top;
  const PixelRect box = intersect({left, top, left + mask.width, top + mask.height}, whole(canvas));
  if (box.empty()) return;
  const uint8_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  const uint32_t rgb = color & 0x00FFFFFFu;
  const bool opaque = (color >> 24) == 255;
  const size_t stride = canvas.width() * 4;
  const size_t run = static_cast<size_t>(box.x1 - box.x0);
  for (int64_t y = box.y0; y < box.y1; ++y) {
    const uint8_t* cov = mask.coverage.data() + static_cast<size_t>(y - top) * mask.width + (box.x0 - left);
    uint8_t* row = canvas.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(box.x0) * 4;
    auto one = [&](size_t x, uint8_t c) {
      uint8_t* p = row + 4 * x;
      uint32_t old;
      std::memcpy(&old, p, 4);
      const uint32_t old_alpha = old >> 24;
      // Over a transparent pixel or one of this colour, and at full strength, the blend keeps
      // the colour's values (a weighted mean of equal values lands within 1e-4 of them) and
      // only the alpha changes, as the table has it.
      if (alone || old_alpha == 0 || (old & 0x00FFFFFFu) == rgb || (opaque && c == 255)) {
        const uint32_t now = rgb | uint32_t{alphas[old_alpha * 256 + c]} << 24;
        std::memcpy(p, &now, 4);
      } else {
        blend_partial(p, r, g, b, strength[c]);
      }
    };
    for_each_covered(cov, run, one, [&](size_t x) {
      if (!opaque) {
        for (size_t k = x; k < x + 8; ++k) one(k, 255);
        return;
      }
      const uint32_t full = rgb | 0xFF000000u;
      for (size_t k = x; k < x + 8; ++k) std::memcpy(row + 4 * k, &full, 4);
    });
  }
  canvas.add_ink(box);
}

}  // namespace

void draw_text_run(Canvas& canvas, GlyphCache& font, float size, std::string_view text, double x, double y,
                   ColorWord color) {
  const uint32_t alpha = color >> 24;
  if (alpha == 0 || text.empty()) return;
  const float s = scale_per_em(font.font(), size);
  const float baseline = static_cast<float>(y);
  GridPoint gy;
  if (!to_grid(baseline, gy)) return;
  // The strength of each coverage value: c x alpha / 255 with c = coverage / 255.
  std::array<float, 256> strength{};
  const auto& unit = unit_table();
  for (int c = 0; c < 256; ++c) strength[c] = unit[c] * static_cast<float>(alpha) / 255.0f;
  const AlphaTable& alphas = alpha_table(static_cast<uint8_t>(alpha));
  const bool alone = canvas.holds_only(color);

  for_each_glyph(
      font, text, s,
      [&](GlyphId g, float pen) {
        GridPoint gx;
        if (!to_grid(pen, gx)) return;
        if (const GlyphMask* mask = font.mask(g, s, gx.phase, gy.phase)) {
          blend_mask(canvas, *mask, gx.whole, gy.whole, color, strength, alphas, alone);
        }
      },
      static_cast<float>(x));
  canvas.note_drawn(color, alone);
}

TextExtent measure_text(GlyphCache& font, float size, std::string_view text) {
  const float s = scale_per_em(font.font(), size);
  const float pen = for_each_glyph(font, text, s, [](GlyphId, float) {});
  const float height = static_cast<float>(static_cast<int32_t>(font.font().ascent()) - font.font().descent()) * s;
  return {static_cast<double>(pen), static_cast<double>(height)};
}

double line_baseline(const Font& font, const LineLayout& line) {
  return line.y + static_cast<double>(static_cast<float>(font.ascent()) * scale_per_em(font, line.size));
}

// ---- Layers ----

Canvas glow_layer(size_t width, size_t height, GlyphCache& font, const std::vector<LineLayout>& lines, double lift) {
  Canvas layer(width, height);
  for (const LineLayout& line : lines) {
    draw_text_run(layer, font, line.size, line.text, line.x, line_baseline(font.font(), line) - 2 * lift, 0x78FFFFFFu);
  }
  return layer;
}

std::vector<StrokeOffset> stroke_offsets(double w) {
  const double r = std::max(w, 0.5);
  std::vector<StrokeOffset> out;
  out.reserve(20);
  for (int k = 0; k < 12; ++k) {
    const double angle = k * M_PI / 6;
    out.push_back({r * std::cos(angle), r * std::sin(angle)});
  }
  const double inner = 0.55 * r;
  for (int k = 0; k < 8; ++k) {
    const double angle = k * M_PI * 0.25;
    out.push_back({inner * std::cos(angle), inner * std::sin(angle)});
  }
  return out;
}

namespace {

void stamp_outline(Canvas& layer, GlyphCache& font, const std::vector<LineLayout>& lines, ColorWord color,
                   double stroke_width) {
  const std::vector<StrokeOffset> offsets = stroke_offsets(stroke_width);
  for (const LineLayout& line : lines) {
    const double baseline = line_baseline(font.font(), line);
    for (const StrokeOffset& o : offsets) {
      draw_text_run(layer, font, line.size, line.text, line.x + o.dx, baseline + o.dy, color);
    }
  }
}

}  // namespace

Canvas draw_text_lines(size_t width, size_t height, GlyphCache& font, const std::vector<LineLayout>& lines,
                       ColorWord outline, ColorWord fill, double stroke_width) {
  Canvas layer(width, height);
  stamp_outline(layer, font, lines, outline, stroke_width);
  for (const LineLayout& line : lines) {
    draw_text_run(layer, font, line.size, line.text, line.x, line_baseline(font.font(), line), fill);
  }
  return layer;
}

Canvas stroke_text_lines(size_t width, size_t height, GlyphCache& font, const std::vector<LineLayout>& lines,
                         ColorWord color, double stroke_width) {
  Canvas layer(width, height);
  stamp_outline(layer, font, lines, color, stroke_width);
  return layer;
}

// ---- Compositing ----

void blend_partial(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, float a) {
  const float da = unit_table()[p[3]];
  const float f = (1.0f - a) * da;
  const float oa = a + f;
  if (oa <= 0.0f) return;
#if QUARMEL_SSE2
  // The same single-precision steps for the three colour channels side by side, with the alpha
  // value in the fourth lane; each lane is rounded as `saturate::round` rounds.
  uint32_t dst_word, color_word_bytes = uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16;
  std::memcpy(&dst_word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128 dst =
      _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(dst_word)), zero), zero));
  const __m128 col = _mm_cvtepi32_ps(
      _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(color_word_bytes)), zero), zero));
  __m128 v = _mm_div_ps(_mm_add_ps(_mm_mul_ps(dst, _mm_set1_ps(f)), _mm_mul_ps(col, _mm_set1_ps(a))), _mm_set1_ps(oa));
  const __m128 alpha_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  v = _mm_or_ps(_mm_andnot_ps(alpha_lane, v), _mm_and_ps(alpha_lane, _mm_set1_ps(oa * 255.0f)));
  const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(round_to_bytes(v)));
  std::memcpy(p, &out, 4);
#else
  p[0] = saturate::round<uint8_t>((static_cast<float>(p[0]) * f + static_cast<float>(r) * a) / oa);
  p[1] = saturate::round<uint8_t>((static_cast<float>(p[1]) * f + static_cast<float>(g) * a) / oa);
  p[2] = saturate::round<uint8_t>((static_cast<float>(p[2]) * f + static_cast<float>(b) * a) / oa);
  p[3] = saturate::round<uint8_t>(oa * 255.0f);
#endif
}

void blend_over_row(uint8_t* d, const uint8_t* s, size_t pixels) {
  const auto& unit = unit_table();
  for (size_t x = 0; x < pixels; ++x, s += 4, d += 4) {
    const uint8_t sa = s[3];
    if (sa == 0) continue;
    if (sa == 255 || d[3] == 0) {
      std::memcpy(d, s, 4);  // exactly what the general rule gives in both cases
      continue;
    }
    blend_partial(d, s[0], s[1], s[2], unit[sa]);
  }
}

void blend_over(Canvas& dst, const Canvas& src) {
  if (dst.width() != src.width() || dst.height() != src.height()) return;
  const PixelRect box = intersect(src.ink(), whole(dst));
  if (box.empty()) return;
  const size_t stride = dst.width() * 4;
  for (int64_t y = box.y0; y < box.y1; ++y) {
    const size_t start = static_cast<size_t>(y) * stride + static_cast<size_t>(box.x0) * 4;
    blend_over_row(dst.data() + start, src.bytes().data() + start, static_cast<size_t>(box.x1 - box.x0));
  }
  dst.add_ink(box);
}

Canvas canvas_shift_x(const Canvas& canvas, int32_t dx) {
  Canvas out(canvas.width(), canvas.height());
  const int64_t w = static_cast<int64_t>(canvas.width());
  const PixelRect ink = intersect(canvas.ink(), whole(canvas));
  // Destination columns x take source column x - dx.
  const int64_t x0 = std::max<int64_t>(ink.x0 + dx, 0);
  const int64_t x1 = std::min<int64_t>(ink.x1 + dx, w);
  if (ink.empty() || x0 >= x1) return out;
  const size_t stride = canvas.width() * 4;
  for (int64_t y = ink.y0; y < ink.y1; ++y) {
    const size_t row = static_cast<size_t>(y) * stride;
    std::memcpy(out.data() + row + static_cast<size_t>(x0) * 4,
                canvas.bytes().data() + row + static_cast<size_t>(x0 - dx) * 4, static_cast<size_t>(x1 - x0) * 4);
  }
  out.add_ink({x0, ink.y0, x1, ink.y1});
  return out;
}

// ---- Export ----

namespace {

bool fits_image(const Canvas& canvas) {
  const size_t w = canvas.width(), h = canvas.height();
  if (w > std::numeric_limits<uint32_t>::max() || h > std::numeric_limits<uint32_t>::max()) return false;
  if (w != 0 && h > std::numeric_limits<size_t>::max() / 4 / w) return false;
  return w * 4 * h <= canvas.bytes().size();
}

}  // namespace

Result<RgbaImage> canvas_from_rgba(const Canvas& canvas) {
  if (!fits_image(canvas)) return error("canvas buffer size mismatch");
  RgbaImage image;
  image.width = static_cast<uint32_t>(canvas.width());
  image.height = static_cast<uint32_t>(canvas.height());
  image.type = PixelType::RGBA8;
  image.data.assign(canvas.bytes().begin(), canvas.bytes().begin() + canvas.width() * 4 * canvas.height());
  return image;
}

Result<RgbaImage> canvas_from_rgba(Canvas&& canvas) {
  if (!fits_image(canvas)) return error("canvas buffer size mismatch");
  RgbaImage image;
  image.width = static_cast<uint32_t>(canvas.width());
  image.height = static_cast<uint32_t>(canvas.height());
  image.type = PixelType::RGBA8;
  const size_t size = canvas.width() * 4 * canvas.height();
  image.data = std::move(canvas).take_bytes();
  image.data.resize(size);
  return image;
}
