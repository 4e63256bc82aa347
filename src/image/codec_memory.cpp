// The codecs' memory, per format. The figures below are bytes a pixel beside the picture, as
// bench/codec_memory measured them on photo-like 4000x3000 pictures (over the sizes given where a
// range is), and the margin taken. The CodecMemory tests hold each figure against a child's peak
// at 600x400, 1200x900 and 2400x1800.
#include "image/codec_memory.h"

#include <algorithm>
#include <cstring>

#include "image/codec_parts.h"
#include "image/image_file.h"
#include "image/tiff_directory.h"
#include "platform/file_io.h"

namespace {

// A figure of hundredths of a byte a pixel, rounded up.
uint64_t per_pixel(uint64_t pixels, uint64_t hundredths) { return (pixels * hundredths + 99) / 100; }

// ---------- Colour ----------

// A picture whose embedded profile converts it to sRGB (color_profile.h) holds, beside the picture
// converted in place: the profile as the file's library gives it (libjpeg's saved APP2 segments
// and the copy that joins them, libpng's inflated iCCP chunk, libtiff's tag), lcms2's copy and
// what it reads of it, and the transform made for the picture's type with its tables. Measured
// with a profile of 1.5 MB: 4.8 MB beside the decoder.
uint64_t colour_hold(uint64_t profile_bytes) { return profile_bytes ? kColourConversionFixed + 4 * profile_bytes : 0; }
// The same for a profile whose length a header gives: no more than the file holds, whatever a
// corrupt length says (the library reads no more).
uint64_t colour_hold(uint64_t profile_bytes, uint64_t file_bytes) {
  return colour_hold(std::min(profile_bytes, file_bytes));
}

// ---------- JPEG ----------

// ITU T.81 B.2.2-B.2.3: the frame header and the first scan's header. A file in several scans
// (progressive, or sequential with its components in separate scans) is read whole into the
// coefficients of every block before any row comes out: 128 bytes a block of each component,
// the blocks padded to whole MCUs. Measured beside the picture: 3.06 B/px for 4:2:0 and 6.06 for
// 4:4:4 progressive files (the coefficients' 3 and 6), 0.05 for a baseline file.
uint64_t jpeg_hold(ByteSource& src) {
  uint8_t b[4 + 3 * 255];
  if (!src.read_exact(0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return 0;
  uint64_t pos = 2, coefficients = 0, pixels = 0, profile = 0;
  int frame_components = 0;
  bool progressive = false;
  for (int guard = 0; guard < 100000; ++guard) {
    if (!src.read_exact(pos, b, 2) || b[0] != 0xFF) return 0;
    const uint8_t m = b[1];
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    pos += 2;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    if (m == 0xD9 || !src.read_exact(pos, b, 2)) return 0;
    const uint16_t len = load_u16(b, true);
    if (len < 2) return 0;
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (m == 0xE2 && len > 16 && src.read_exact(pos + 2, b, 12) && std::memcmp(b, "ICC_PROFILE", 12) == 0) {
      profile += len - 16;  // after the segment's length, the name and the segment's number and count
    } else if (sof) {
      if (len < 8 || !src.read_exact(pos + 2, b, 6)) return 0;
      const uint64_t height = load_u16(b + 1, true), width = load_u16(b + 3, true);
      const int n = b[5];
      if (n == 0 || len < 8 + 3 * n || !src.read_exact(pos + 8, b, 3 * n)) return 0;
      int hmax = 1, vmax = 1;
      for (int c = 0; c < n; ++c) hmax = std::max(hmax, b[3 * c + 1] >> 4), vmax = std::max(vmax, b[3 * c + 1] & 15);
      for (int c = 0; c < n; ++c) {
        const uint64_t h = std::max(1, b[3 * c + 1] >> 4), v = std::max(1, b[3 * c + 1] & 15);
        const uint64_t across = (width * h + 8 * hmax - 1) / (8 * hmax),
                       down = (height * v + 8 * vmax - 1) / (8 * vmax);
        coefficients += (across + h - 1) / h * h * ((down + v - 1) / v * v) * 128;
      }
      progressive = (m & 3) == 2;  // SOF2, SOF6, SOF10, SOF14
      frame_components = n;
      pixels = width * height;
    } else if (m == 0xDA) {
      if (!frame_components || !src.read_exact(pos + 2, b, 1)) return 0;
      const bool several_scans = progressive || b[0] < frame_components;
      return (several_scans ? coefficients : 0) + per_pixel(pixels, 10) + colour_hold(profile) + kCodecLibraryFixed;
    }
    pos += len;
  }
  return 0;
}

// ---------- WebP ----------

// The RIFF chunks (VP8X flags, ALPH, VP8, VP8L, ANIM) tell the decoder's work. Measured beside
// the picture: lossy 0.13 B/px; lossy with alpha 5.06 (6.9 at 1200x900: the alpha plane, and
// the lossless decoder of its stream, which holds a whole ARGB picture of 4 B/px unless the
// stream can be read a byte a pixel: 1.5-2.1 then); lossless 4.09 (4.3 at 1200x900: the ARGB
// picture and its row cache). An animation composes its first frame on two canvases of 4 B/px
// (the frame and the one before it), decoding that frame as a still picture of its own, before
// it is copied into the picture: 8.03 for lossy frames (10.0 at 1200x900). Counted as 0.25, 5.5
// and 5 B/px, and 8 more for an animation, beside the fixed part.
uint64_t webp_hold(ByteSource& src, uint64_t file_bytes) {
  uint8_t b[30];
  if (!src.read_exact(0, b, 12) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0) return 0;
  bool lossless = false, alpha = false, animated = false;
  uint64_t pixels = 0, profile = 0;
  uint64_t pos = 12;
  for (int chunk = 0; chunk < 64 && src.read_exact(pos, b, 8); ++chunk) {
    const uint32_t size = load_u32(b + 4, false);
    const uint8_t* d = b;
    if (std::memcmp(b, "VP8X", 4) == 0 && src.read_exact(pos + 8, b, 10)) {
      animated = (d[0] & 0x02) != 0, alpha = (d[0] & 0x10) != 0;
      pixels = (uint64_t(d[4] | d[5] << 8 | d[6] << 16) + 1) * (uint64_t(d[7] | d[8] << 8 | d[9] << 16) + 1);
    } else if (std::memcmp(b, "ICCP", 4) == 0) {
      profile = size;
    } else if (std::memcmp(b, "ALPH", 4) == 0) {
      alpha = true;
    } else if (std::memcmp(b, "VP8L", 4) == 0 || std::memcmp(b, "VP8 ", 4) == 0 || std::memcmp(b, "ANMF", 4) == 0) {
      lossless = lossless || std::memcmp(b, "VP8 ", 4) != 0;  // an animation's frames may be either
      break;
    }
    pos += 8 + uint64_t(size) + (size & 1);
  }
  if (!pixels) {
    auto size = codec::read_size(ImageFormat::Webp, src);
    if (!size) return 0;
    pixels = uint64_t(size->width) * size->height;
  }
  const uint64_t still = per_pixel(pixels, lossless ? 500 : alpha ? 550 : 25);
  return (animated ? per_pixel(pixels, 800) : 0) + still + colour_hold(profile, file_bytes) + kCodecLibraryFixed;
}

// ---------- TIFF ----------

// A layout the decoder reads straight into the picture (tiff_direct_type) holds one compressed
// strip or tile at a time (at most the file); any other goes through the library's RGBA reader,
// which also holds one decoded strip (the whole picture, in its stored form, for a file of one
// strip). Measured beside the picture: 0.03 B/px for an uncompressed 8-bit RGB file; through the
// RGBA reader, in one strip, 3.05-3.17 for YCbCr in JPEG and for grey in three samples, 1.13-1.29
// for an 8-bit palette.
uint64_t tiff_hold(ByteSource& src, uint64_t file_bytes) {
  TiffField f[4] = {{256, {}}, {257, {}}, {278, {}}, {34675, {}}};  // 34675: the ICC profile
  auto layout = read_tiff_layout(src);
  if (!layout || !read_ifd0_fields(src, 0, f, 4) || !f[0].value || !f[1].value) return 0;
  const uint64_t width = *f[0].value, height = *f[1].value;
  uint64_t strip = 0;
  if (!tiff_direct_type(*layout)) {
    const uint64_t rows = std::min<uint64_t>(f[2].value.value_or(height), height);
    strip = (width * layout->samples * layout->bits + 7) / 8 * rows;
  }
  return file_bytes + strip + per_pixel(width * height, 10) + colour_hold(f[3].count, file_bytes) + kCodecLibraryFixed;
}

// ---------- PNG ----------

// The iCCP chunk, which comes before the first IDAT, holds the profile deflated: libpng inflates
// it whole (to at most its own limit of 8,000,000 bytes), and deflate packs at most 1032 bytes
// into one.
uint64_t png_profile_bytes(ByteSource& src) {
  uint8_t b[8];
  uint64_t pos = 8;
  for (int chunk = 0; chunk < 100000 && src.read_exact(pos, b, 8); ++chunk) {
    const uint64_t length = load_u32(b, true);
    if (std::memcmp(b + 4, "IDAT", 4) == 0) break;
    if (std::memcmp(b + 4, "iCCP", 4) == 0) return std::min<uint64_t>(length * 1032, 8000000);
    pos += 12 + length;
  }
  return 0;
}

uint64_t hold_of(ImageFormat format, ByteSource& src, uint64_t file_bytes) {
  switch (format) {
    case ImageFormat::Jpeg: return jpeg_hold(src);
    case ImageFormat::Webp: return webp_hold(src, file_bytes);
    case ImageFormat::Tiff: return tiff_hold(src, file_bytes);
    // Rows and tables only: measured 0.04-0.05 B/px (PNG), 0.03 (GIF), 0.02 (BMP).
    case ImageFormat::Png:
    case ImageFormat::Gif:
    case ImageFormat::Bmp: {
      auto size = codec::read_size(format, src);
      const uint64_t profile = format == ImageFormat::Png ? colour_hold(png_profile_bytes(src)) : 0;
      return size ? per_pixel(uint64_t(size->width) * size->height, 10) + profile + kCodecLibraryFixed : 0;
    }
  }
  return 0;
}

}  // namespace

uint64_t decoder_hold(const fs::path& path) {
  auto format = image_file::format_of(path);
  if (!format) return 0;
  auto file = platform::ReadableFile::open(path);
  if (!file) return 0;
  FileSource src(std::move(*file));
  std::error_code ec;
  const uint64_t file_bytes = fs::file_size(path, ec);
  return hold_of(*format, src, ec ? 0 : file_bytes);
}

EncoderHold encoder_hold(ImageFormat format, uint64_t width, uint64_t height, PixelType type) {
  constexpr uint64_t kFraming = 1 << 16;
  const uint64_t pixels = width * height, bytes = picture_bytes(width, height, type);
  switch (format) {
    // The output at most 3 B/px (a photo at quality 90 takes 0.25); libjpeg's rows and pools.
    case ImageFormat::Jpeg: return {3 * pixels + kFraming, per_pixel(pixels, 10) + kCodecLibraryFixed};
    // Stored bytes, each deflate block's framing and a filter byte a row; zlib's window and rows.
    case ImageFormat::Png:
    case ImageFormat::Tiff: return {bytes + bytes / 64 + height + kFraming, per_pixel(pixels, 10) + kCodecLibraryFixed};
    // Grey, RGB or RGBA rows padded to 4 bytes; the 8-bit copy of any other type.
    case ImageFormat::Bmp: {
      const PixelType written = channels_of(type) == 1 ? PixelType::L8
                                : has_alpha(type)      ? PixelType::RGBA8
                                                       : PixelType::RGB8;
      const uint64_t copy = type == written ? 0 : picture_bytes(width, height, written);
      return {(width * bytes_per_pixel(written) + 3) / 4 * 4 * height + kFraming, copy + kCodecLibraryFixed};
    }
    // Codes of at most 12 bits a pixel. Beside: the RGBA8 copy of any other type, an index a
    // pixel, and the three colour planes the reduction reads. Measured beside the picture and the
    // output from 1000x750 to 4000x3000: 3.6-4.1 B/px from RGBA8, 7.6-8.1 from RGB8 (8.45 with
    // the output, measured before); counted as 5 and 9.
    case ImageFormat::Gif: {
      const uint64_t copy = type == PixelType::RGBA8 ? 0 : 4 * pixels;
      return {2 * pixels + kFraming, copy + 4 * pixels + per_pixel(pixels, 100) + kCodecLibraryFixed};
    }
    // Lossless: the library's ARGB picture and the encoder's own copy, hash chain and backward
    // references. Measured beside the picture and the output from 8-bit RGB or RGBA: 28.4 B/px
    // at 4000x3000, 34.8 at 2000x1500, 38.8 at 1000x750 (about 28 B/px and 8-20 MB); counted as
    // 34 B/px and 12 MiB, and the 8-bit copy of any other type (measured 4 B/px from RGBA16).
    case ImageFormat::Webp: {
      const PixelType eight = has_alpha(type) ? PixelType::RGBA8 : PixelType::RGB8;
      const uint64_t copy = type == eight ? 0 : picture_bytes(width, height, eight);
      return {4 * pixels + kFraming, copy + 34 * pixels + (uint64_t{12} << 20)};
    }
  }
  return {bytes + kFraming, kCodecLibraryFixed};
}
