// BMP, our own code: the Windows and OS/2 headers, 1/4/8-bit palettes (plain and RLE), 16/24/32
// bits with or without bit-field masks. Every size is checked against the data before use and
// nothing is allocated from an unchecked header value.
#include <cstring>

#include "image/codec_parts.h"
#include "image/convert.h"

namespace codec {
namespace {

// Compression codes of the info header; 6 is bit fields with an alpha mask.
constexpr auto F = ImageFormat::Bmp;
enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

Error bad(std::string_view what) { return error(decode_error(F, what)); }

// One channel of a bit-field pixel: shift is the mask's lowest set bit and bits the length of the
// run of set bits from there, so 0x03E0 gives shift 5, bits 5.
struct Mask {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Mask(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  // Scales the field to 0..255 with rounding: a 5-bit value of 16 gives (16*255 + 15) / 31 = 132,
  // and 31 gives 255; an absent mask reads as 0.
  uint8_t get(uint32_t v) const {
    if (!mask) return 0;
    uint64_t x = (v & mask) >> shift;
    uint64_t max = (uint64_t{1} << bits) - 1;
    return static_cast<uint8_t>((x * 255 + max / 2) / max);
  }
};

// Width and height are 64-bit so a negated 32-bit height and a 16-bit OS/2 size both fit; the
// palette, when read, always holds 256 RGB entries.
struct Header {
  int64_t width = 0, height = 0;
  bool top_down = false;
  uint16_t bpp = 0;
  uint32_t compression = kRgb;
  uint32_t colours_used = 0;
  uint32_t header_size = 0;
  uint32_t data_offset = 0;
  Mask r, g, b, a;
  std::vector<uint8_t> palette;  // RGB triples
};

// Reads the 14-byte file header (data offset at 10, info header size at 14), then the info header;
// only the listed sizes pass, and the whole info header must lie in the data before any field is
// read. A negative height marks rows stored top-down.
Result<Header> read_header(ByteSpan d) {
  if (d.size() < 18 || d[0] != 'B' || d[1] != 'M') return bad("not a BMP file");
  Header h;
  h.data_offset = load_u32(&d[10], false);
  h.header_size = load_u32(&d[14], false);
  const uint32_t hs = h.header_size;
  if (hs != 12 && hs != 16 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124) {
    return bad("unsupported header size");
  }
  if (d.size() < 14 + uint64_t(hs)) return bad("truncated header");
  const uint8_t* p = &d[18];
  if (hs == 12) {
    h.width = load_u16(p, false), h.height = load_u16(p + 2, false), h.bpp = load_u16(p + 6, false);
  } else {
    h.width = static_cast<int32_t>(load_u32(p, false));
    int32_t height = static_cast<int32_t>(load_u32(p + 4, false));
    h.top_down = height < 0;
    h.height = height < 0 ? -int64_t(height) : height;
    h.bpp = load_u16(p + 10, false);
    h.compression = hs >= 20 ? load_u32(p + 12, false) : kRgb;
    h.colours_used = hs >= 36 ? load_u32(p + 28, false) : 0;
  }
  if (h.width <= 0 || h.height <= 0) return bad("image has zero or negative width or height");
  if (hs == 64 && h.compression > kRle4) return bad("unsupported OS/2 compression");
  const uint8_t* masks = nullptr;
  size_t after = 14 + hs;
  // Headers of 52 bytes or more hold the masks 40 bytes in; shorter ones are followed by 12 mask
  // bytes, or 16 with alpha, and `after` moves past them so the palette is read beyond.
  if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
    if (h.bpp != 16 && h.bpp != 32) return bad("bit fields need 16 or 32 bits per pixel");
    if (hs >= 52) {
      masks = &d[14 + 40];
    } else {
      size_t n = h.compression == kAlphaBitfields ? 16 : 12;
      if (d.size() < after + n) return bad("truncated bit fields");
      masks = &d[after];
      after += n;
    }
    h.r = Mask(load_u32(masks, false)), h.g = Mask(load_u32(masks + 4, false)), h.b = Mask(load_u32(masks + 8, false));
    bool alpha_field = hs >= 56 || h.compression == kAlphaBitfields;
    if (alpha_field) h.a = Mask(load_u32(masks + 12, false));
  } else if (h.compression == kRgb) {
    if (h.bpp == 16) h.r = Mask(0x7C00), h.g = Mask(0x03E0), h.b = Mask(0x001F);
    if (h.bpp == 32) h.r = Mask(0xFF0000), h.g = Mask(0xFF00), h.b = Mask(0xFF);
  } else if (h.compression == kRle8 ? h.bpp != 8 : h.compression == kRle4 ? h.bpp != 4 : true) {
    return bad("unsupported compression");
  }
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
    return bad("unsupported bits per pixel");
  }
  // Entries are 3 bytes in a core header, 4 otherwise, stored blue first; the count is
  // colours_used capped at 256, or 2^bpp when zero, then cut to what the file holds. Unread
  // entries stay black.
  if (h.bpp <= 8) {
    size_t entry = hs == 12 ? 3 : 4;
    size_t count = h.colours_used ? std::min<uint32_t>(h.colours_used, 256) : (size_t{1} << h.bpp);
    count = std::min<size_t>(count, (d.size() - after) / entry);
    if (count == 0) return bad("missing palette");
    h.palette.resize(256 * 3, 0);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = &d[after + i * entry];
      h.palette[i * 3] = e[2], h.palette[i * 3 + 1] = e[1], h.palette[i * 3 + 2] = e[0];
    }
  }
  return h;
}

// The index is masked to 0..255, so it always falls inside the 256-entry palette.
void put_index(const Header& h, uint8_t* out, uint32_t idx) {
  const uint8_t* c = &h.palette[(idx & 0xFF) * 3];
  out[0] = c[0], out[1] = c[1], out[2] = c[2];
}

Status decode_plain(ByteSpan d, const Header& h, Picture& out) {
  // Rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes in a 16-byte stride. decode_bmp
  // has checked data_offset lies inside the data, so avail cannot wrap.
  uint64_t stride = (static_cast<uint64_t>(h.width) * h.bpp + 31) / 32 * 4;
  uint64_t avail = d.size() - h.data_offset;
  // A file whose last row lacks its padding still holds every pixel.
  uint64_t row_bytes = (static_cast<uint64_t>(h.width) * h.bpp + 7) / 8;
  if (stride * (h.height - 1) + row_bytes > avail) return bad("unexpected end of file");
  int ch = channels_of(out.type);
  for (uint32_t y = 0; y < out.height; ++y) {
    uint32_t file_row = h.top_down ? y : out.height - 1 - y;
    const uint8_t* src = &d[h.data_offset + file_row * stride];
    uint8_t* dst = out.row(y);
    for (uint32_t x = 0; x < out.width; ++x, dst += ch) {
      // 1-bit and 4-bit pixels take the most significant bits first; 24-bit ones are stored blue,
      // green, red; 16 and 32 bits go through the masks.
      switch (h.bpp) {
        case 1: put_index(h, dst, (src[x >> 3] >> (7 - (x & 7))) & 1); break;
        case 4: put_index(h, dst, (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15); break;
        case 8: put_index(h, dst, src[x]); break;
        case 24: dst[0] = src[x * 3 + 2], dst[1] = src[x * 3 + 1], dst[2] = src[x * 3]; break;
        default: {
          uint32_t v = h.bpp == 16 ? load_u16(src + x * 2, false) : load_u32(src + x * 4, false);
          dst[0] = h.r.get(v), dst[1] = h.g.get(v), dst[2] = h.b.get(v);
          if (ch == 4) dst[3] = h.a.get(v);
        }
      }
    }
  }
  return {};
}

// RLE8 and RLE4 (BMP's run-length modes): runs, literal groups, end of line, end of bitmap
// and deltas; pixels the stream never reaches keep palette entry 0.
Status decode_rle(ByteSpan d, const Header& h, Picture& out) {
  const bool four = h.compression == kRle4;
  const uint64_t w = out.width, height = out.height;
  uint64_t x = 0, y = 0;  // y counts rows as stored (bottom-up unless top-down)
  // Writes only inside the picture yet always advances x, so runs, literals and deltas past an
  // edge drop their pixels. The picture is RGB8 here, as RLE headers never set an alpha mask,
  // hence the 3-byte step.
  auto put = [&](uint32_t idx) {
    if (x < w && y < height) put_index(h, out.row(static_cast<uint32_t>(h.top_down ? y : height - 1 - y)) + x * 3, idx);
    ++x;
  };
  for (uint32_t yy = 0; yy < out.height; ++yy) {
    uint8_t* row = out.row(yy);
    for (uint32_t xx = 0; xx < out.width; ++xx) put_index(h, row + xx * 3, 0);
  }
  size_t i = h.data_offset;
  // Stops at the end-of-bitmap escape or once a line end or delta moves y past the last row; data
  // running out first is an error.
  while (y < height) {
    if (i + 2 > d.size()) return bad("unexpected end of file");
    uint8_t n = d[i], v = d[i + 1];
    i += 2;
    if (n > 0) {
      // An encoded run repeats v n times, RLE4 alternating its high and low nibbles: n = 5, v =
      // 0x12 gives 1, 2, 1, 2, 1.
      for (uint32_t k = 0; k < n && x < w; ++k) put(four ? ((k & 1) ? v & 15 : v >> 4) : v);
      continue;
    }
    // Escapes: 0 ends the line, 1 ends the bitmap, 2 is a delta of two bytes (columns, then stored
    // rows), 3 or more a literal group of that many pixels; an RLE4 literal of 5 pixels reads 3
    // bytes and skips 4.
    if (v == 0) {
      x = 0, ++y;
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      if (i + 2 > d.size()) return bad("unexpected end of file");
      x += d[i], y += d[i + 1];
      i += 2;
    } else {
      size_t bytes = four ? (v + 1u) / 2 : v;
      if (i + bytes > d.size()) return bad("unexpected end of file");
      for (uint32_t k = 0; k < v; ++k) put(four ? ((k & 1) ? d[i + k / 2] & 15 : d[i + k / 2] >> 4) : d[i + k]);
      i += (bytes + 1) & ~size_t{1};  // literal groups are padded to a 16-bit boundary
    }
  }
  return {};
}

}  // namespace

Status decode_bmp(ByteSpan data, Picture& out) {
  auto h = read_header(data);
  if (!h) return std::move(h).take_error();
  // Sizes beyond 32 bits are refused before check_decode_size and prepare_picture see them; the
  // picture is RGBA8 only when the header gave an alpha mask.
  if (h->width > UINT32_MAX || h->height > UINT32_MAX) return bad("image is too large");
  PixelType type = h->a.mask ? PixelType::RGBA8 : PixelType::RGB8;
  if (auto s = check_decode_size(h->width, h->height, type); !s) return s;
  if (h->data_offset >= data.size()) return bad("pixel data offset is past the end of the file");
  prepare_picture(out, static_cast<uint32_t>(h->width), static_cast<uint32_t>(h->height), type);
  if (h->compression == kRle8 || h->compression == kRle4) return decode_rle(data, *h, out);
  return decode_plain(data, *h, out);
}

namespace {

void put_le16(EncodedBytes& s, uint32_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); }
void put_le32(EncodedBytes& s, uint32_t v) { put_le16(s, v & 0xFFFF), put_le16(s, v >> 16); }

}  // namespace

// Writes L8 as 8-bit grey palette, RGB8 as 24-bit, and anything with alpha as 32-bit BGRA with
// a V4 header and bit-field masks, all bottom-up.
Status encode_bmp(const Picture& picture, EncodedBytes& out) {
  // Single-channel pictures become L8, ones with alpha RGBA8, the rest RGB8; a converted copy is
  // made only when the type differs.
  out.clear();
  if (picture.empty()) return error(encode_error(F, "image has zero width or height"));
  if (picture.width > INT32_MAX || picture.height > INT32_MAX) return error(encode_error(F, "image is too large"));
  PixelType type = channels_of(picture.type) == 1 ? PixelType::L8
                   : has_alpha(picture.type)      ? PixelType::RGBA8
                                                  : PixelType::RGB8;
  Picture converted;
  const Picture* src = &picture;
  if (picture.type != type) {
    convert_picture_into(picture, type, converted);
    src = &converted;
  }
  const uint32_t bpp = bytes_per_pixel(type) * 8;
  // A 108-byte V4 header carries the alpha mask; the 40-byte header suffices otherwise. The whole
  // file must fit the 32-bit size field.
  const uint32_t header = type == PixelType::RGBA8 ? 108 : 40;
  const uint32_t palette = type == PixelType::L8 ? 256 * 4 : 0;
  const uint64_t stride = (uint64_t{src->width} * bpp + 31) / 32 * 4;
  const uint64_t total = 14 + header + palette + stride * src->height;
  if (total > UINT32_MAX) return error(encode_error(F, "image is too large for BMP"));
  out.reserve(total);
  out += "BM";
  put_le32(out, static_cast<uint32_t>(total));
  put_le32(out, 0);
  put_le32(out, 14 + header + palette);
  put_le32(out, header);
  put_le32(out, src->width);
  put_le32(out, src->height);
  put_le16(out, 1);
  put_le16(out, bpp);
  put_le32(out, type == PixelType::RGBA8 ? kBitfields : kRgb);
  put_le32(out, static_cast<uint32_t>(stride * src->height));
  put_le32(out, 2835), put_le32(out, 2835);  // 72 dpi
  put_le32(out, type == PixelType::L8 ? 256 : 0);
  put_le32(out, 0);
  if (header == 108) {
    // Masks in red, green, blue, alpha order, matching the BGRA bytes written below.
    put_le32(out, 0x00FF0000), put_le32(out, 0x0000FF00), put_le32(out, 0x000000FF), put_le32(out, 0xFF000000);
    put_le32(out, 0x73524742);  // 'sRGB'
    out.append(36 + 12, '\0');  // endpoints and gamma, unused for sRGB
  }
  // A grey ramp, entry i being (i, i, i), so each L8 value is its own palette index.
  for (uint32_t i = 0; i < palette / 4; ++i) out += char(i), out += char(i), out += char(i), out += '\0';
  // The buffer is reused for every row; only pixel bytes are overwritten, so its padding stays
  // zero. Rows go out from the last to the first, bottom-up as the positive height declares.
  std::string row(stride, '\0');
  for (uint32_t y = src->height; y-- > 0;) {
    const uint8_t* s = src->row(y);
    for (uint32_t x = 0; x < src->width; ++x) {
      if (type == PixelType::L8) {
        row[x] = static_cast<char>(s[x]);
      } else if (type == PixelType::RGB8) {
        row[x * 3] = char(s[x * 3 + 2]), row[x * 3 + 1] = char(s[x * 3 + 1]), row[x * 3 + 2] = char(s[x * 3]);
      } else {
        row[x * 4] = char(s[x * 4 + 2]), row[x * 4 + 1] = char(s[x * 4 + 1]);
        row[x * 4 + 2] = char(s[x * 4]), row[x * 4 + 3] = char(s[x * 4 + 3]);
      }
    }
    out += row;
  }
  return {};
}

}  // namespace codec
