// Header-only size readers: the stored width and height of each format, read with bounded,
// offset-checked reads and no allocation driven by file values.
#include <cstring>

#include "image/codec_parts.h"
#include "image/tiff_directory.h"

namespace codec {
namespace {

Error bad(ImageFormat f, std::string_view what) { return error(decode_error(f, what)); }

// Every reader ends here. A zero side is checked before an oversized one, so a header of 0 by 2^40
// reports zero size rather than too large.
Result<ImageSize> sized(ImageFormat f, uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) return bad(f, "image has zero width or height");
  if (w > UINT32_MAX || h > UINT32_MAX) return bad(f, "image dimensions are too large");
  return ImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

// ITU T.81 B.1.1: markers, segment lengths, and the frame header of any SOFn.
Result<ImageSize> jpeg_size(ByteSource& src) {
  constexpr auto F = ImageFormat::Jpeg;
  uint8_t b[9];
  // The file must open with the two bytes FF D8. Markers are then read from offset 2.
  if (!src.read_exact(0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return bad(F, "not a JPEG file (no start of image)");
  uint64_t pos = 2;
  // Each step moves `pos` forward and a short read ends the walk, so the guard only caps the
  // number of steps a file made of many tiny segments can take.
  for (int guard = 0; guard < 1000000; ++guard) {
    if (!src.read_exact(pos, b, 2)) return bad(F, "unexpected end of file before the frame header");
    if (b[0] != 0xFF) return bad(F, "invalid marker");
    uint8_t m = b[1];
    // In FF FF, the first byte is padding. Moving one byte makes the second FF the lead byte of
    // the next marker.
    if (m == 0xFF) {  // fill byte
      pos += 1;
      continue;
    }
    pos += 2;
    // 0x01, the restart markers D0 to D7 and a repeated SOI carry no length field, so only their
    // two bytes are passed.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // markers without a segment
    if (m == 0xD9 || m == 0xDA) return bad(F, "no frame header before the scan");
    if (!src.read_exact(pos, b, 2)) return bad(F, "unexpected end of file");
    // The big-endian length counts its own two bytes but not the marker. For example, an APP0 of
    // length 16 whose length starts at 4 puts the next marker at 20.
    uint16_t len = load_u16(b, true);
    if (len < 2) return bad(F, "invalid segment length");
    // C4, C8 and CC fall inside the C0 to CF range but are not frame headers, so they are skipped
    // like any other segment.
    bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      // The five bytes after the length are precision, then height, then width. A length below 8
      // cannot hold them plus the component count.
      if (len < 8 || !src.read_exact(pos + 2, b, 5)) return bad(F, "truncated frame header");
      return sized(F, load_u16(b + 3, true), load_u16(b + 1, true));
    }
    pos += len;
  }
  return bad(F, "too many segments");
}

// PNG spec 5.2-5.3, 11.2.2: signature, then IHDR first.
Result<ImageSize> png_size(ByteSource& src) {
  constexpr auto F = ImageFormat::Png;
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t b[24];
  // The 8-byte signature is followed by IHDR's length and type, then its big-endian width at 16
  // and height at 20.
  if (!src.read_exact(0, b, 24) || std::memcmp(b, sig, 8) != 0) return bad(F, "not a PNG file");
  if (std::memcmp(b + 12, "IHDR", 4) != 0 || load_u32(b + 8, true) != 13) return bad(F, "first chunk is not IHDR");
  uint32_t w = load_u32(b + 16, true), h = load_u32(b + 20, true);
  // PNG sides stop at 2^31 - 1, so larger values are refused even though they fit in 32 bits.
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return bad(F, "invalid image size");
  return sized(F, w, h);
}

// GIF89a section 18: the logical screen descriptor.
Result<ImageSize> gif_size(ByteSource& src) {
  constexpr auto F = ImageFormat::Gif;
  uint8_t b[10];
  if (!src.read_exact(0, b, 10) || (std::memcmp(b, "GIF87a", 6) != 0 && std::memcmp(b, "GIF89a", 6) != 0)) {
    return bad(F, "not a GIF file");
  }
  // After the six-byte version, the logical screen width and height are little-endian 16-bit
  // values.
  return sized(F, load_u16(b + 6, false), load_u16(b + 8, false));
}

Result<ImageSize> bmp_size(ByteSource& src) {
  constexpr auto F = ImageFormat::Bmp;
  uint8_t b[26];
  if (!src.read_exact(0, b, 18) || b[0] != 'B' || b[1] != 'M') return bad(F, "not a BMP file");
  // The 14-byte file header is followed by the info header, whose own size at offset 14 tells
  // which layout follows.
  uint32_t header = load_u32(b + 14, false);
  // The 12-byte core header stores unsigned 16-bit sides at 18 and 20.
  if (header == 12) {
    if (!src.read_exact(0, b, 22)) return bad(F, "truncated header");
    return sized(F, load_u16(b + 18, false), load_u16(b + 20, false));
  }
  // Larger headers store signed 32-bit sides at 18 and 22.
  if (header < 16 || !src.read_exact(0, b, 26)) return bad(F, "invalid header");
  int32_t w = static_cast<int32_t>(load_u32(b + 18, false));
  int32_t h = static_cast<int32_t>(load_u32(b + 22, false));
  if (w <= 0 || h == INT32_MIN) return bad(F, "invalid image size");
  // A negative height marks bottom-up storage reversed, so -600 gives a height of 600. A negative
  // width is refused.
  return sized(F, static_cast<uint64_t>(w), static_cast<uint64_t>(h < 0 ? -int64_t(h) : h));
}

// RIFF container; the first chunk is VP8, VP8L or VP8X.
Result<ImageSize> webp_size(ByteSource& src) {
  constexpr auto F = ImageFormat::Webp;
  uint8_t b[30];
  if (!src.read_exact(0, b, 30) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0) {
    return bad(F, "not a WebP file");
  }
  // The RIFF header takes 12 bytes. The first chunk's type sits at 12, its size at 16 and its
  // payload at 20.
  const uint8_t* d = b + 20;
  if (std::memcmp(b + 12, "VP8 ", 4) == 0) {
    // The frame tag's low bit must be 0 (a key frame), followed by the start code 9D 01 2A.
    if ((d[0] & 1) != 0 || d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return bad(F, "invalid VP8 frame header");
    // The top two bits of each 16-bit side hold a scale, so they are masked off. For example,
    // 0x4280 gives 640.
    return sized(F, load_u16(d + 6, false) & 0x3FFF, load_u16(d + 8, false) & 0x3FFF);
  }
  if (std::memcmp(b + 12, "VP8L", 4) == 0) {
    if (d[0] != 0x2F) return bad(F, "invalid VP8L signature");
    uint32_t bits = load_u32(d + 1, false);
    // Two 14-bit fields hold each side minus one. A low field of 639 gives a width of 640.
    return sized(F, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (std::memcmp(b + 12, "VP8X", 4) == 0) {
    // The canvas sides are 24-bit values minus one. They are widened before the +1, so the largest
    // comes to 2^24.
    uint32_t w = d[4] | d[5] << 8 | d[6] << 16, h = d[7] | d[8] << 8 | d[9] << 16;
    return sized(F, uint64_t(w) + 1, uint64_t(h) + 1);
  }
  return bad(F, "unknown first chunk");
}

Result<ImageSize> tiff_size(ByteSource& src) {
  constexpr auto F = ImageFormat::Tiff;
  // Tags 256 and 257 are TIFF's ImageWidth and ImageLength. If either is left empty, the file is
  // refused.
  TiffField fields[2] = {{256, {}}, {257, {}}};
  if (!read_ifd0_fields(src, 0, fields, 2)) return bad(F, "not a readable TIFF file");
  if (!fields[0].value || !fields[1].value) return bad(F, "image width or length is missing");
  return sized(F, *fields[0].value, *fields[1].value);
}

// PNG spec 11.2.2, 11.3.2.1: IHDR's bit depth and colour type, and a tRNS chunk before IDAT,
// as png_set_expand makes them: a palette becomes RGB, transparency an alpha channel.
PixelType png_type(ByteSource& src) {
  uint8_t b[26];
  if (!src.read_exact(0, b, 26)) return PixelType::RGBA16;
  // IHDR's bit depth is at byte 24 and its colour type at 25.
  const bool wide = b[24] == 16;
  const uint8_t colour = b[25];
  bool transparency = false;
  uint64_t pos = 8;
  for (int chunk = 0; chunk < 256 && src.read_exact(pos, b, 8); ++chunk) {
    if (std::memcmp(b + 4, "tRNS", 4) == 0) transparency = true;
    if (std::memcmp(b + 4, "IDAT", 4) == 0) break;
    // Each chunk takes length, type, data and CRC, hence 12 + length. IHDR of length 13 at 8 puts
    // the next chunk at 33. The walk stops at IDAT, after 256 chunks or at a short read.
    pos += 12 + uint64_t(load_u32(b, true));
  }
  switch (colour) {
    case 0: return transparency ? (wide ? PixelType::LA16 : PixelType::LA8) : (wide ? PixelType::L16 : PixelType::L8);
    case 4: return wide ? PixelType::LA16 : PixelType::LA8;
    case 2:
      return transparency ? (wide ? PixelType::RGBA16 : PixelType::RGBA8) : (wide ? PixelType::RGB16 : PixelType::RGB8);
    // A palette expands to 8-bit samples whatever its depth, so wide is ignored here.
    case 3: return transparency ? PixelType::RGBA8 : PixelType::RGB8;
    // Colour type 6, or any unknown one, keeps its alpha channel.
    default: return wide ? PixelType::RGBA16 : PixelType::RGBA8;
  }
}

// A still WebP without alpha decodes to RGB; with alpha, or animated, to RGBA.
PixelType webp_type(ByteSource& src) {
  uint8_t b[25];
  if (!src.read_exact(0, b, 25)) return PixelType::RGBA8;
  if (std::memcmp(b + 12, "VP8 ", 4) == 0) return PixelType::RGB8;
  if (std::memcmp(b + 12, "VP8L", 4) == 0)
    return (load_u32(b + 21, false) >> 28 & 1) ? PixelType::RGBA8 : PixelType::RGB8;
  // In the VP8X flags byte, 0x10 is alpha and 0x02 is animation. Either one gives RGBA.
  if (std::memcmp(b + 12, "VP8X", 4) == 0) return (b[20] & 0x12) ? PixelType::RGBA8 : PixelType::RGB8;
  return PixelType::RGBA8;
}

// The type the decoder reads the layout into (tiff_direct_type); RGBA8 through the library's
// RGBA reader.
PixelType tiff_type(ByteSource& src) {
  auto layout = read_tiff_layout(src);
  // An unreadable layout falls back to the widest type. A readable layout with no direct type goes
  // through the RGBA8 path.
  if (!layout) return PixelType::RGBA16;
  return tiff_direct_type(*layout).value_or(PixelType::RGBA8);
}

}  // namespace

PixelType decoded_type(ImageFormat format, ByteSource& src) {
  switch (format) {
    // Grey or colour (CMYK is given as RGB).
    case ImageFormat::Jpeg: return PixelType::RGB8;
    case ImageFormat::Png: return png_type(src);
    case ImageFormat::Webp: return webp_type(src);
    case ImageFormat::Tiff: return tiff_type(src);
    case ImageFormat::Gif:
    case ImageFormat::Bmp: return PixelType::RGBA8;
  }
  // Reached only for values outside the listed formats.
  return PixelType::RGBA16;
}

// Each reader reads at absolute offsets from 0, so no read position is shared between calls.
Result<ImageSize> read_size(ImageFormat format, ByteSource& src) {
  switch (format) {
    case ImageFormat::Jpeg: return jpeg_size(src);
    case ImageFormat::Png: return png_size(src);
    case ImageFormat::Gif: return gif_size(src);
    case ImageFormat::Webp: return webp_size(src);
    case ImageFormat::Tiff: return tiff_size(src);
    case ImageFormat::Bmp: return bmp_size(src);
  }
  return error("unknown format");
}

}  // namespace codec
