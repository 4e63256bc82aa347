// TIFF 6.0 section 2 (image file header, IFD entries), section 8 (NewSubfileType) and the BigTIFF
// variant, read bounded: the fields of IFD0, the directory chain after it up to a capped number
// of directories, a capped number of entries each, nothing allocated from file values.
#include "image/tiff_directory.h"

#include <algorithm>

namespace {

enum : uint16_t { kByte = 1, kShort = 3, kLong = 4, kLong8 = 16 };
constexpr uint64_t kMaxEntries = 4096;

struct Header {
  bool big = false;
  bool bigtiff = false;
  uint64_t ifd0 = 0;
};

std::optional<Header> read_header(ByteSource& src, uint64_t base) {
  uint8_t h[16];
  if (!src.read_exact(base, h, 8)) return std::nullopt;
  Header out;
  if (h[0] == 'I' && h[1] == 'I') out.big = false;
  else if (h[0] == 'M' && h[1] == 'M') out.big = true;
  else return std::nullopt;
  uint16_t magic = load_u16(h + 2, out.big);
  if (magic == 42) {
    out.ifd0 = load_u32(h + 4, out.big);
    return out;
  }
  if (magic != 43 || !src.read_exact(base, h, 16)) return std::nullopt;
  if (load_u16(h + 4, out.big) != 8 || load_u16(h + 6, out.big) != 0) return std::nullopt;
  out.bigtiff = true;
  out.ifd0 = load_u64(h + 8, out.big);
  return out;
}

// The first value of an integer field whose data lies inline or at an offset.
std::optional<uint32_t> first_value(ByteSource& src, uint64_t base, const Header& hd, const uint8_t* entry) {
  uint16_t type = load_u16(entry + 2, hd.big);
  uint64_t count = hd.bigtiff ? load_u64(entry + 4, hd.big) : load_u32(entry + 4, hd.big);
  size_t unit = type == kByte ? 1 : type == kShort ? 2 : type == kLong ? 4 : 0;
  if (unit == 0 || count == 0) return std::nullopt;
  const uint8_t* inline_data = entry + (hd.bigtiff ? 12 : 8);
  size_t inline_size = hd.bigtiff ? 8 : 4;
  uint8_t buf[4];
  const uint8_t* p = inline_data;
  if (count > inline_size / unit) {
    uint64_t off = hd.bigtiff ? load_u64(inline_data, hd.big) : load_u32(inline_data, hd.big);
    if (off > UINT64_MAX - base || !src.read_exact(base + off, buf, unit)) return std::nullopt;
    p = buf;
  }
  if (unit == 1) return p[0];
  if (unit == 2) return load_u16(p, hd.big);
  return load_u32(p, hd.big);
}

// The bytes of one directory entry.
size_t entry_size(const Header& hd) { return hd.bigtiff ? 20 : 12; }

// Where a directory's entries start and how many it holds, read at `at`; none when unreadable.
struct Directory {
  uint64_t entries_at = 0;
  uint64_t entries = 0;
};

std::optional<Directory> read_directory_head(ByteSource& src, const Header& hd, uint64_t at) {
  uint8_t nb[8];
  if (hd.bigtiff) {
    if (at > UINT64_MAX - 8 || !src.read_exact(at, nb, 8)) return std::nullopt;
    return Directory{at + 8, load_u64(nb, hd.big)};
  }
  if (at > UINT64_MAX - 2 || !src.read_exact(at, nb, 2)) return std::nullopt;
  return Directory{at + 2, load_u16(nb, hd.big)};
}

// The offset of the directory after this one (0: none), read from just past its entries; none
// when the directory does not lie whole inside the source.
std::optional<uint64_t> next_directory(ByteSource& src, const Header& hd, const Directory& dir) {
  if (dir.entries > (UINT64_MAX - dir.entries_at - 8) / entry_size(hd)) return std::nullopt;
  const uint64_t at = dir.entries_at + dir.entries * entry_size(hd);
  uint8_t nb[8];
  if (!src.read_exact(at, nb, hd.bigtiff ? 8 : 4)) return std::nullopt;
  return hd.bigtiff ? load_u64(nb, hd.big) : load_u32(nb, hd.big);
}

// Fills in each asked field found among the directory's first kMaxEntries entries; false when
// an entry cannot be read.
bool read_fields(ByteSource& src, uint64_t base, const Header& hd, const Directory& dir, TiffField* fields,
                 size_t count) {
  const uint64_t entries = std::min(dir.entries, kMaxEntries);
  const size_t size = entry_size(hd);
  uint8_t e[20];
  for (uint64_t i = 0; i < entries; ++i) {
    if (!src.read_exact(dir.entries_at + i * size, e, size)) return false;
    uint16_t tag = load_u16(e, hd.big);
    for (size_t k = 0; k < count; ++k) {
      if (fields[k].tag != tag) continue;
      if (!fields[k].value) fields[k].value = first_value(src, base, hd, e);
      if (!fields[k].count) fields[k].count = hd.bigtiff ? load_u64(e + 4, hd.big) : load_u32(e + 4, hd.big);
    }
  }
  return true;
}

// NewSubfileType (254) marks a directory that is another form of a page, not a page of its own.
constexpr uint16_t kNewSubfileType = 254;
constexpr uint32_t kReducedResolution = 1, kTransparencyMask = 4;
constexpr int kMaxDirectories = 64;

// Whether a directory after IFD0, whole and of at least one entry, is a page of its own.
bool is_page(ByteSource& src, uint64_t base, const Header& hd, const Directory& dir) {
  TiffField kind{kNewSubfileType, {}};
  if (!read_fields(src, base, hd, dir, &kind, 1)) return false;
  return (kind.value.value_or(0) & (kReducedResolution | kTransparencyMask)) == 0;
}

}  // namespace

bool has_further_page(ByteSource& src, uint64_t base) {
  auto hd = read_header(src, base);
  if (!hd) return false;
  uint64_t seen[kMaxDirectories + 1];
  uint64_t at = hd->ifd0;
  for (int n = 0;; ++n) {
    if (at == 0 || at > UINT64_MAX - base || std::find(seen, seen + n, at) != seen + n) return false;
    seen[n] = at;
    auto dir = read_directory_head(src, *hd, base + at);
    auto next = dir ? next_directory(src, *hd, *dir) : std::nullopt;
    if (!next) return false;
    // A whole directory past the cap is not looked into: it may be a page, which a save over the
    // file would lose. An empty directory is no page, and the chain is followed past it: libtiff's
    // reader stops there, but a page after it is still the file's, which a save over it would lose.
    if (n == kMaxDirectories || (n > 0 && dir->entries > 0 && is_page(src, base, *hd, *dir))) return true;
    at = *next;
  }
}

bool read_ifd0_fields(ByteSource& src, uint64_t base, TiffField* fields, size_t count) {
  auto hd = read_header(src, base);
  if (!hd || hd->ifd0 == 0 || hd->ifd0 > UINT64_MAX - base - 16) return false;
  auto dir = read_directory_head(src, *hd, base + hd->ifd0);
  return dir && read_fields(src, base, *hd, *dir, fields, count);
}

std::optional<PixelType> tiff_direct_type(const TiffLayout& l) {
  enum : uint32_t { kMinIsWhite = 0, kMinIsBlack = 1, kRgb = 2, kContiguous = 1, kUnsigned = 1 };
  if (!l.photometric || l.planar != kContiguous || l.sample_format != kUnsigned) return std::nullopt;
  if (l.bits != 8 && l.bits != 16) return std::nullopt;
  const bool wide = l.bits == 16;
  if (*l.photometric == kMinIsBlack || *l.photometric == kMinIsWhite) {
    if (l.samples == 1) return wide ? PixelType::L16 : PixelType::L8;
    if (l.samples == 2) return wide ? PixelType::LA16 : PixelType::LA8;
  }
  if (*l.photometric == kRgb) {
    if (l.samples == 3) return wide ? PixelType::RGB16 : PixelType::RGB8;
    if (l.samples == 4) return wide ? PixelType::RGBA16 : PixelType::RGBA8;
  }
  return std::nullopt;
}

bool tiff_rgb_colours(const TiffLayout& l) {
  enum : uint32_t { kRgb = 2, kPalette = 3, kYCbCr = 6 };
  if (!l.photometric) return l.samples >= 3;
  return *l.photometric == kRgb || *l.photometric == kPalette || *l.photometric == kYCbCr;
}

std::optional<TiffLayout> read_tiff_layout(ByteSource& src) {
  TiffField f[5] = {{262, {}}, {277, {}}, {258, {}}, {284, {}}, {339, {}}};
  if (!read_ifd0_fields(src, 0, f, 5)) return std::nullopt;
  TiffLayout l;
  l.photometric = f[0].value;
  l.samples = f[1].value.value_or(1), l.bits = f[2].value.value_or(1);
  l.planar = f[3].value.value_or(1), l.sample_format = f[4].value.value_or(1);
  return l;
}
