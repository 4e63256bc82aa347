// Fonts through FreeType: parsing, glyph metrics and coverage, the folders fonts are sought
// in, `load_font`, and the renderer's process-wide font cache.
#include "png/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "files/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "png/builtin_fonts.h"
#include "png/font_table.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

// Larger files are refused before they are read: real font collections stay far below this.
constexpr size_t kMaxFontFileBytes = size_t{512} << 20;
// A glyph whose pixel box would be wider or taller than this is not drawn (the rasterizer's
// fixed-point coordinates would overflow); no picture is that large.
constexpr double kMaxGlyphPixels = double{1 << 20};
constexpr std::string_view kSimplifiedChineseFamily = "Noto Sans CJK SC";

// FreeType's own error texts, which the library is built without.
std::string ft_error_text(FT_Error err) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(err)) {
// clang-format off
#define FT_ERRORDEF(e, v, s) case v: return s;
#define FT_ERROR_END_LIST }
// clang-format on
#include FT_ERRORS_H
  return text::fmt("FreeType error {}", std::to_string(err));
}

// A FreeType library per thread for rasterising outlines outside the font's lock.
FT_Library raster_library() {
  struct Holder {
    FT_Library lib = nullptr;
    Holder() {
      if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~Holder() {
      if (lib) FT_Done_FreeType(lib);
    }
  };
  thread_local Holder holder;
  return holder.lib;
}

// The whole font file, bounded; a folder is refused as the system refuses to read one.
Result<std::string> read_font_bytes(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return error(platform::os_error_text(static_cast<int>(std::errc::is_a_directory)));
  return read_file_bytes(path, kMaxFontFileBytes);
}

int64_t floor_to_int(double v) { return static_cast<int64_t>(std::floor(v)); }
int64_t ceil_to_int(double v) { return static_cast<int64_t>(std::ceil(v)); }

}  // namespace

// A glyph's outline in font units as FreeType loads it.
struct UnitOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  int flags = 0;
};

// Loaded outlines are kept until they hold this many points in all, then dropped together.
constexpr size_t kMaxKeptOutlinePoints = size_t{1} << 20;

struct Font::Impl {
  std::string bytes;  // the face reads from these for its whole life
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::mutex face_mutex;  // one thread at a time inside `face` and `outlines`
  uint16_t units_per_em = 0;
  int16_t ascent = 0;
  int16_t descent = 0;
  std::string family;
  // Outlines already loaded (null: the glyph has none), since text effects draw the same
  // glyphs many times over.
  std::unordered_map<GlyphId, std::shared_ptr<const UnitOutline>> outlines;
  size_t kept_points = 0;

  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Loads the glyph's outline in font units; false when it has none. Call under `face_mutex`.
  bool load_outline(GlyphId glyph) {
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    const FT_GlyphSlot slot = face->glyph;
    return slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0 && slot->outline.n_contours > 0;
  }

  // The glyph's outline, loaded once; null when it has none. Call under `face_mutex`.
  std::shared_ptr<const UnitOutline> unit_outline(GlyphId glyph) {
    if (auto it = outlines.find(glyph); it != outlines.end()) return it->second;
    std::shared_ptr<UnitOutline> loaded;
    if (load_outline(glyph)) {
      const FT_Outline& o = face->glyph->outline;
      loaded = std::make_shared<UnitOutline>();
      loaded->points.assign(o.points, o.points + o.n_points);
      loaded->tags.assign(o.tags, o.tags + o.n_points);
      loaded->contours.assign(o.contours, o.contours + o.n_contours);
      loaded->flags = o.flags;
      if (kept_points + loaded->points.size() > kMaxKeptOutlinePoints) {
        outlines.clear();
        kept_points = 0;
      }
      kept_points += loaded->points.size();
    }
    outlines.emplace(glyph, loaded);
    return loaded;
  }
};

namespace {

Result<FT_Face> open_face(FT_Library lib, const std::string& bytes, FT_Long index) {
  FT_Face face = nullptr;
  FT_Error err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                    static_cast<FT_Long>(bytes.size()), index, &face);
  if (err != 0) return error(ft_error_text(err));
  return face;
}

// Opens the face to use: the one at `index`, or the Simplified Chinese face of a CJK collection
// (found by its family name; the first face when the collection has none).
Status open_chosen_face(Font::Impl& f, FacePick pick, FT_Long index) {
  auto first = open_face(f.library, f.bytes, pick == FacePick::SimplifiedChinese ? 0 : index);
  if (!first) return std::move(first).take_error();
  f.face = *first;
  if (pick != FacePick::SimplifiedChinese) return {};
  const FT_Long count = f.face->num_faces;
  for (FT_Long i = 0; i < count; ++i) {
    auto face = i == 0 ? Result<FT_Face>(f.face) : open_face(f.library, f.bytes, i);
    if (!face) continue;
    if ((*face)->family_name && (*face)->family_name == kSimplifiedChineseFamily) {
      if (*face != f.face) {
        FT_Done_Face(f.face);
        f.face = *face;
      }
      return {};
    }
    if (*face != f.face) FT_Done_Face(*face);
  }
  return {};
}

// Parses into a font, or answers the reader's own error text.
Result<FontRef> parse_face(std::string bytes, FacePick pick, FT_Long index = 0) {
  auto impl = std::make_unique<Font::Impl>();
  impl->bytes = std::move(bytes);
  if (FT_Error err = FT_Init_FreeType(&impl->library); err != 0) {
    impl->library = nullptr;
    return error(ft_error_text(err));
  }
  if (auto s = open_chosen_face(*impl, pick, index); !s) return std::move(s).take_error();
  FT_Face face = impl->face;
  if (!FT_IS_SCALABLE(face)) return error("not an outline font");
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);  // a font without one maps every character to glyph 0
  impl->units_per_em = face->units_per_EM;
  impl->ascent = face->ascender;
  impl->descent = face->descender;
  impl->family = face->family_name ? face->family_name : "";
  // Every text size is a fraction of this height: a font without one cannot be drawn.
  if (impl->ascent - impl->descent == 0) return error("ascent and descent are equal (text height 0)");
  return FontRef(std::make_shared<const Font>(std::move(impl)));
}

}  // namespace

Font::Font(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
Font::~Font() = default;

uint16_t Font::units_per_em() const { return m->units_per_em; }
int16_t Font::ascent() const { return m->ascent; }
int16_t Font::descent() const { return m->descent; }
std::string Font::family_name() const { return m->family; }

GlyphId Font::glyph_id(char32_t c) const {
  std::lock_guard hold(m->face_mutex);
  return FT_Get_Char_Index(m->face, c);
}

float Font::advance(GlyphId glyph) const {
  std::lock_guard hold(m->face_mutex);
  FT_Fixed adv = 0;
  if (FT_Get_Advance(m->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &adv) != 0) return 0;
  return static_cast<float>(adv);
}

float Font::kerning(GlyphId left, GlyphId right) const {
  std::lock_guard hold(m->face_mutex);
  if (!FT_HAS_KERNING(m->face)) return 0;
  FT_Vector k{0, 0};
  if (FT_Get_Kerning(m->face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
  return static_cast<float>(k.x);
}

std::optional<GlyphBounds> Font::glyph_bounds(GlyphId glyph) const {
  std::lock_guard hold(m->face_mutex);
  if (!m->load_outline(glyph)) return std::nullopt;
  FT_BBox box;
  FT_Outline_Get_CBox(&m->face->glyph->outline, &box);
  return GlyphBounds{static_cast<int32_t>(box.xMin), static_cast<int32_t>(box.yMin), static_cast<int32_t>(box.xMax),
                     static_cast<int32_t>(box.yMax)};
}

std::optional<GlyphMask> Font::rasterize(GlyphId glyph, float scale, double x, double y, const PixelBox& clip) const {
  // The outline is taken under the lock, placed and rasterised outside it.
  std::shared_ptr<const UnitOutline> unit;
  {
    std::lock_guard hold(m->face_mutex);
    unit = m->unit_outline(glyph);
  }
  if (!unit) return std::nullopt;
  const size_t n = unit->points.size();
  thread_local std::vector<double> px, py;  // pixel positions, y downwards
  px.resize(n);
  py.resize(n);
  for (size_t i = 0; i < n; ++i) {
    px[i] = x + static_cast<double>(unit->points[i].x) * scale;
    py[i] = y - static_cast<double>(unit->points[i].y) * scale;
  }

  auto [min_x, max_x] = std::minmax_element(px.begin(), px.end());
  auto [min_y, max_y] = std::minmax_element(py.begin(), py.end());
  if (!std::isfinite(*min_x) || !std::isfinite(*max_x) || !std::isfinite(*min_y) || !std::isfinite(*max_y)) {
    return std::nullopt;
  }
  if (*max_x - *min_x > kMaxGlyphPixels || *max_y - *min_y > kMaxGlyphPixels) return std::nullopt;
  if (std::fabs(*min_x) > 1e15 || std::fabs(*max_x) > 1e15 || std::fabs(*min_y) > 1e15 || std::fabs(*max_y) > 1e15) {
    return std::nullopt;
  }
  // The whole-pixel bounding box, cut to the clip.
  const int64_t left = std::max(floor_to_int(*min_x), clip.left);
  const int64_t right = std::min(ceil_to_int(*max_x), clip.right);
  const int64_t top = std::max(floor_to_int(*min_y), clip.top);
  const int64_t bottom = std::min(ceil_to_int(*max_y), clip.bottom);
  if (left >= right || top >= bottom) return std::nullopt;

  GlyphMask mask;
  mask.left = left;
  mask.top = top;
  mask.width = static_cast<uint32_t>(right - left);
  mask.height = static_cast<uint32_t>(bottom - top);
  mask.coverage.assign(static_cast<size_t>(mask.width) * mask.height, 0);

  // FreeType draws y upwards in 26.6 fixed point, with the bitmap's bottom-left at (0, 0).
  thread_local std::vector<FT_Vector> points;
  points.resize(n);
  for (size_t i = 0; i < n; ++i) {
    points[i].x = static_cast<FT_Pos>(std::llround((px[i] - static_cast<double>(left)) * 64.0));
    points[i].y = static_cast<FT_Pos>(std::llround((static_cast<double>(bottom) - py[i]) * 64.0));
  }
  FT_Outline outline{};
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(unit->contours.size());
  outline.points = points.data();
  outline.tags = const_cast<char*>(unit->tags.data());  // FreeType only reads them
  outline.contours = const_cast<short*>(unit->contours.data());
  outline.flags = unit->flags;

  FT_Bitmap bitmap{};
  bitmap.rows = mask.height;
  bitmap.width = mask.width;
  bitmap.pitch = static_cast<int>(mask.width);
  bitmap.buffer = mask.coverage.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Library lib = raster_library();
  if (!lib || FT_Outline_Get_Bitmap(lib, &outline, &bitmap) != 0) return std::nullopt;
  return mask;
}

float scale_per_em(const Font& font, float size) {
  const float height = static_cast<float>(static_cast<int32_t>(font.ascent()) - font.descent());
  const float per_em = font.units_per_em() == 0 ? 1.0f : height / static_cast<float>(font.units_per_em());
  return per_em * size / height;
}

float scale_per_line_height(const Font& font, float size) {
  return size / static_cast<float>(static_cast<int32_t>(font.ascent()) - font.descent());
}

Result<FontRef> parse_font(std::string bytes, FacePick pick) {
  auto font = parse_face(std::move(bytes), pick);
  if (!font) return error("解析字体失败: " + font.error());
  return font;
}

Result<FontRef> load_font(std::string_view name, bool bold) {
  constexpr std::string_view kDefaultName = "微软雅黑";
  auto path = font_file_path(name, bold);
  if (!path) path = font_file_path(kDefaultName, bold);
  if (!path) {
    const SystemFont* row = find_system_font(name);
    auto loaded = load_stand_in(row ? *row : *find_system_font(kDefaultName), bold);
    if (!loaded) return error("读取字体失败：" + loaded.error());
    return (*loaded)->font;
  }
  auto bytes = read_font_bytes(*path);
  if (!bytes) return error("读取字体失败：" + bytes.error());
  auto font = parse_face(std::move(*bytes), FacePick::First);
  if (!font) return error("解析字体失败：" + font.error());
  return font;
}

// ---- Font folders ----

std::vector<fs::path> font_dirs() {
  std::vector<fs::path> candidates;
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    const fs::path dir = exe->parent_path();
    candidates.push_back(dir / "fonts");
    if (dir.has_parent_path()) candidates.push_back(dir.parent_path() / "fonts");
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) candidates.push_back(cwd / "fonts");
  std::vector<fs::path> dirs;
  for (fs::path& d : candidates) {
    if (dirs.empty() || dirs.back() != d) dirs.push_back(std::move(d));
  }
  return dirs;
}

namespace {

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool is_real_file(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// The folder's subfolders (links not followed), each followed by its own, in name order.
void append_subfolders(const fs::path& dir, int depth, std::vector<fs::path>& out) {
  if (depth > 16) return;
  std::vector<fs::path> children;
  std::error_code ec;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (is_real_folder(it->path())) children.push_back(it->path());
  }
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    out.push_back(child);
    append_subfolders(child, depth + 1, out);
  }
}

}  // namespace

std::vector<fs::path> system_font_dirs() {
  std::vector<fs::path> dirs;
  for (const fs::path& root : platform::system_font_dirs()) {
    dirs.push_back(root);
    if (is_real_folder(root)) append_subfolders(root, 0, dirs);
  }
  return dirs;
}

// ---- The renderer's font cache ----

namespace {

struct FontCache {
  std::mutex cache_mutex;
  std::unordered_map<std::string, LoadedFontRef> fonts;
};

FontCache& font_cache() {
  static FontCache cache;
  return cache;
}

LoadedFontRef cache_find(const std::string& key) {
  FontCache& c = font_cache();
  std::lock_guard hold(c.cache_mutex);
  auto it = c.fonts.find(key);
  return it == c.fonts.end() ? nullptr : it->second;
}

void cache_insert(const std::string& key, const LoadedFontRef& font) {
  FontCache& c = font_cache();
  std::lock_guard hold(c.cache_mutex);
  c.fonts[key] = font;
}

// Whether `path` lies under `dir`, compared whole component by whole component.
bool lies_under(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (const fs::path& part : dir) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// Debian installs the built-in collections under their own names: they too give their
// Simplified Chinese face, so Chinese text keeps its Chinese glyph forms.
FacePick face_pick_for(const fs::path& path) {
  const fs::path name = path.filename();
  return name == "NotoSansCJK-Regular.ttc" || name == "NotoSansCJK-Bold.ttc" ? FacePick::SimplifiedChinese
                                                                             : FacePick::First;
}

// Reads and parses a font file into the cache under `key`.
Result<LoadedFontRef> load_into_cache(const std::string& key, const fs::path& path, FacePick pick, FT_Long index) {
  if (LoadedFontRef hit = cache_find(key)) return hit;
  auto bytes = read_font_bytes(path);
  if (!bytes) return error(text::fmt("无法读取字体 {}: {}", text::path_text(path), bytes.error()));
  auto font = parse_face(std::move(*bytes), pick, index);
  if (!font) return error("解析字体失败: " + font.error());
  const std::vector<fs::path> local_dirs = font_dirs();
  const bool local =
      std::any_of(local_dirs.begin(), local_dirs.end(), [&](const fs::path& d) { return lies_under(path, d); });
  auto loaded = std::make_shared<const LoadedFont>(LoadedFont{path, std::move(*font), local});
  cache_insert(key, loaded);
  return LoadedFontRef(loaded);
}

}  // namespace

Result<LoadedFontRef> load_font_file(const fs::path& path) {
  return load_into_cache(text::path_text(path), path, face_pick_for(path), 0);
}

Result<LoadedFontRef> load_embedded_font(std::string_view file_name, std::span<const unsigned char> bytes) {
  const std::string key = "embedded:" + std::string(file_name);
  if (LoadedFontRef hit = cache_find(key)) return hit;
  auto font =
      parse_font(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), FacePick::SimplifiedChinese);
  if (!font) return std::move(font).take_error();
  auto loaded = std::make_shared<const LoadedFont>(LoadedFont{fs::path(file_name), std::move(*font), true});
  cache_insert(key, loaded);
  return LoadedFontRef(loaded);
}

Result<LoadedFontRef> load_stand_in(const SystemFont& font, bool bold) {
  const FaceSource source = stand_in_face(font, bold);
  if (const auto* face = std::get_if<platform::InstalledFace>(&source)) {
    auto loaded = load_into_cache(text::fmt("{}#{}", text::path_text(face->file), std::to_string(face->index)),
                                  face->file, FacePick::First, static_cast<FT_Long>(face->index));
    if (loaded) return loaded;
  }
  // The built-in font, also when an installed face cannot be read.
  const BuiltinFont builtin = bold ? builtin_bold_font() : builtin_regular_font();
  return load_embedded_font(builtin.file_name, builtin.bytes);
}

namespace {

constexpr std::string_view kCjkFallbacks[] = {"msyhbd.ttc", "msyh.ttc",    "simhei.ttf",           "simsun.ttc",
                                              "simkai.ttf", "simfang.ttf", "NotoSansCJK-Bold.ttc", "wqy-microhei.ttc"};
constexpr std::string_view kBoldFallbacks[] = {"arialbd.ttf", "segoeuib.ttf", "calibrib.ttf"};
constexpr std::string_view kNormalFallbacks[] = {"arial.ttf", "segoeui.ttf", "calibri.ttf"};
constexpr std::string_view kImpactFallbacks[] = {"impact.ttf", "arialbd.ttf"};

std::span<const std::string_view> style_fallbacks(std::string_view style) {
  if (style == "bold") return kBoldFallbacks;
  if (style == "normal") return kNormalFallbacks;
  if (style == "impact") return kImpactFallbacks;
  return {};
}

}  // namespace

Result<LoadedFontRef> find_fallback_font(bool cjk, std::string_view style) {
  std::vector<std::string_view> names;
  if (cjk) names.insert(names.end(), std::begin(kCjkFallbacks), std::end(kCjkFallbacks));
  for (std::string_view n : style_fallbacks(style)) names.push_back(n);
  names.push_back("arial.ttf");

  // A candidate that fails to load does not end the search; its error is answered only when
  // no later candidate loads.
  std::optional<Error> first_failure;
  for (const fs::path& dir : system_font_dirs()) {
    if (!is_real_folder(dir)) continue;
    for (std::string_view name : names) {
      const fs::path candidate = dir / name;
      if (!is_real_file(candidate)) continue;
      auto font = load_font_file(candidate);
      if (font) return font;
      if (!first_failure) first_failure = std::move(font).take_error();
    }
  }
  if (first_failure) return *first_failure;
  return error("未找到可用字体，请确认 fonts/ 目录与程序同级或在其父目录");
}
