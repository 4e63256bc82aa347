// TIFF through libtiff, read from and written to memory. Contiguous 8/16-bit grey and RGB
// files (with or without alpha) decode to their own pixel type; every other layout goes
// through the library's RGBA reader, asked for the file's own orientation so that nothing
// is turned. Encoding writes one uncompressed image of the picture's type.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "image/codec_memory.h"
#include "image/codec_parts.h"
#include "image/color_profile.h"
#include "image/tiff_directory.h"

namespace codec {
namespace {

constexpr auto F = ImageFormat::Tiff;

// The memory libtiff reads or writes through the callbacks below: read_data and size when
// decoding, write_data when encoding, with pos the cursor both share. message holds the first
// error libtiff reports.
struct Stream {
  const uint8_t* read_data = nullptr;
  uint64_t size = 0;
  EncodedBytes* write_data = nullptr;
  uint64_t pos = 0;
  char message[256] = "unknown error";
  bool has_message = false;
};

tmsize_t s_read(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<Stream*>(h);
  // A seek may leave pos at or beyond size, so a read there returns nothing.
  if (n <= 0 || s->pos >= s->size) return 0;
  // A request is cut to what remains: with size 100 and pos 90, asking for 32 copies 10 bytes.
  uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), s->size - s->pos);
  std::memcpy(buf, s->read_data + s->pos, k);
  s->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t s_write(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<Stream*>(h);
  // The decoding stream has no write buffer, so its writes fail with -1.
  if (!s->write_data || n < 0) return -1;
  EncodedBytes& out = *s->write_data;
  // After a seek back, a write overwrites earlier output. Only a write reaching past the end grows
  // the buffer.
  if (out.size() < s->pos + static_cast<uint64_t>(n)) out.resize(s->pos + static_cast<uint64_t>(n));
  std::memcpy(out.data() + s->pos, buf, static_cast<size_t>(n));
  s->pos += static_cast<uint64_t>(n);
  // size tracks the output so that end-relative seeks and s_size see what has been written.
  s->size = std::max<uint64_t>(s->size, out.size());
  return n;
}
toff_t s_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Stream*>(h);
  // Any whence other than SEEK_SET or SEEK_CUR counts from the end.
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->size;
  s->pos = base + off;
  return s->pos;
}
int s_close(thandle_t) { return 0; }
toff_t s_size(thandle_t h) { return static_cast<Stream*>(h)->size; }
// Only a read stream offers its bytes as a mapping; a write stream returns 0.
int s_map(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<Stream*>(h);
  if (!s->read_data) return 0;
  *base = const_cast<uint8_t*>(s->read_data);
  *size = s->size;
  return 1;
}
void s_unmap(thandle_t, void*, toff_t) {}

// Only the first error is kept, formatted and cut to fit the 256-byte buffer, so failure reports
// that one and not later ones.
int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* s = static_cast<Stream*>(user);
  if (!s->has_message) {
    std::vsnprintf(s->message, sizeof s->message, fmt, ap);
    s->has_message = true;
  }
  return 1;
}
// Warnings are discarded and never make a call fail.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Binds the handlers above to the stream and caps any single allocation at decode_limit_bytes. The
// options are freed once the open returns. On null, the reason is in s.message.
TIFF* open_stream(Stream& s, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &s);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(decode_limit_bytes));
  TIFF* tif = TIFFClientOpenExt("memory", mode, &s, s_read, s_write, s_seek, s_close, s_size, s_map, s_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

// Closes the handle on every return path of decode_tiff. A null handle from a failed open is left
// alone.
struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
  }
};

// The tags decode_tiff reads. Width and height stay 0 when their tags are absent, which then fails
// the zero-size check.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  std::optional<uint16_t> photometric;  // none when the file does not say
};

// Reports libtiff's first error when there was one, else the given text.
Error failure(Stream& s, const char* fallback) { return error(decode_error(F, s.has_message ? s.message : fallback)); }

Status read_strips(TIFF* tif, Stream& s, Picture& out) {
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  // A missing or zero count, or one taller than the image, means one strip covering every row.
  // With 100 rows and 300 per strip, one strip of 100 rows is read.
  if (rows_per_strip == 0 || rows_per_strip > out.height) rows_per_strip = out.height;
  for (uint32_t y = 0; y < out.height; y += rows_per_strip) {
    uint32_t rows = std::min(rows_per_strip, out.height - y);
    tmsize_t want = static_cast<tmsize_t>(rows * out.stride());
    // Strips decode straight into the picture's rows, so the file's scanline must equal the
    // picture's stride, which decode_tiff checks. Any read shorter than rows times stride counts
    // as truncation.
    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), out.row(y), want) < want) {
      return failure(s, "truncated strip");
    }
  }
  return {};
}

Status read_tiles(TIFF* tif, Stream& s, Picture& out) {
  uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  size_t bpp = static_cast<size_t>(bytes_per_pixel(out.type));
  // The tile size is checked like an image size before its buffer is allocated, so oversized tile
  // tags fail instead of allocating.
  if (tw == 0 || th == 0 || !check_decode_size(tw, th, out.type)) return failure(s, "invalid tile size");
  std::vector<uint8_t> tile(static_cast<size_t>(tw) * th * bpp);
  for (uint32_t ty = 0; ty < out.height; ty += th) {
    for (uint32_t tx = 0; tx < out.width; tx += tw) {
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return failure(s, "unreadable tile");
      // Edge tiles reach past the image, and only the part inside is copied. With width 100 and
      // 64-wide tiles, 64 then 36 columns are copied.
      uint32_t rows = std::min(th, out.height - ty), cols = std::min(tw, out.width - tx);
      for (uint32_t r = 0; r < rows; ++r) {
        // Source rows step by the full tile width, not by the copied width.
        std::memcpy(out.row(ty + r) + tx * bpp, tile.data() + r * tw * bpp, cols * bpp);
      }
    }
  }
  return {};
}

// Flips the first sample of each pixel and leaves alpha alone: 8-bit v becomes 255 - v, 16-bit v
// becomes 65535 - v.
void invert_grey(Picture& out) {
  int ch = channels_of(out.type);
  size_t n = static_cast<size_t>(out.width) * out.height;
  if (bytes_per_sample(out.type) == 1) {
    for (size_t i = 0; i < n; ++i) out.data[i * ch] = static_cast<uint8_t>(255 - out.data[i * ch]);
  } else {
    auto* p = reinterpret_cast<uint16_t*>(out.data.data());
    for (size_t i = 0; i < n; ++i) p[i * ch] = static_cast<uint16_t>(65535 - p[i * ch]);
  }
}

Status read_rgba(TIFF* tif, Stream& s, Picture& out) {
  char why[1024];
  // Layouts the RGBA reader cannot handle fail with the library's own reason.
  if (!TIFFRGBAImageOK(tif, why)) return error(decode_error(F, why));
  if (auto st = check_decode_size(out.width, out.height, PixelType::RGBA8); !st) return st;
  // This is top-left when the tag is absent.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  prepare_picture(out, out.width, out.height, PixelType::RGBA8);
  // The library writes one 32-bit word per pixel into the picture's own RGBA8 buffer, which is
  // then unpacked in place.
  auto* raster = reinterpret_cast<uint32_t*>(out.data.data());
  if (!TIFFReadRGBAImageOriented(tif, out.width, out.height, raster, orientation, 0))
    return failure(s, "unreadable image");
  size_t n = static_cast<size_t>(out.width) * out.height;
  // Each word is read before its own four bytes are overwritten. TIFFGetR through TIFFGetA put the
  // bytes in R, G, B, A order whatever the host byte order.
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = raster[i];
    uint8_t* p = out.data.data() + i * 4;
    p[0] = static_cast<uint8_t>(TIFFGetR(v)), p[1] = static_cast<uint8_t>(TIFFGetG(v));
    p[2] = static_cast<uint8_t>(TIFFGetB(v)), p[3] = static_cast<uint8_t>(TIFFGetA(v));
  }
  return {};
}

// The conversion the directory's ICC profile (tag 34675) asks.
SrgbConversion read_colour(TIFF* tif) {
  uint32_t length = 0;
  void* icc = nullptr;
  // With no profile tag, or a null profile, a default-constructed conversion is returned.
  if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &icc) || !icc) return {};
  return SrgbConversion::from_profile({static_cast<const uint8_t*>(icc), length});
}

Status read_pixels(TIFF* tif, Stream& s, const Layout& l, std::optional<PixelType> type, Picture& out) {
  out.width = l.width, out.height = l.height;
  // No direct type means the layout goes through the RGBA reader.
  if (!type) return read_rgba(tif, s, out);
  if (auto st = check_decode_size(l.width, l.height, *type); !st) return st;
  prepare_picture(out, l.width, l.height, *type);
  Status st = TIFFIsTiled(tif) ? read_tiles(tif, s, out) : read_strips(tif, s, out);
  // Only direct reads are inverted for min-is-white; the RGBA path is left to the library.
  if (st && l.photometric == PHOTOMETRIC_MINISWHITE) invert_grey(out);
  return st;
}

}  // namespace

Status decode_tiff(ByteSpan data, Picture& out) {
  Stream s;
  s.read_data = data.data();
  s.size = data.size();
  TiffCloser closer{open_stream(s, "r")};
  TIFF* tif = closer.tif;
  if (!tif) return failure(s, "not a TIFF file");
  Layout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  uint16_t photometric = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) l.photometric = photometric;
  if (l.width == 0 || l.height == 0) return error(decode_error(F, "image has zero width or height"));
  const TiffLayout layout{
      .photometric = l.photometric, .samples = l.spp, .bits = l.bps, .planar = l.planar, .sample_format = l.format};
  auto type = tiff_direct_type(layout);
  // Direct reads copy scanlines into rows of width times bytes per pixel, so a type whose size
  // disagrees with libtiff's is dropped. Such files take the RGBA path instead. For 10 RGB8
  // pixels, the scanline must be 30 bytes.
  if (type && TIFFScanlineSize64(tif) != static_cast<uint64_t>(l.width) * bytes_per_pixel(*type)) type.reset();
  Status st = read_pixels(tif, s, l, type, out);
  // An RGB profile does not describe CMYK, Lab or grey samples: those read as stored.
  if (st && tiff_rgb_colours(layout)) read_colour(tif).convert(out);
  return st;
}

Status encode_tiff(const Picture& picture, EncodedBytes& out) {
  // Clearing first means every failure leaves the output empty.
  out.clear();
  if (picture.empty()) return error(encode_error(F, "image has zero width or height"));
  // The room for the whole output first: growing by doubling would hold the old and the new.
  out.reserve(encoder_hold(F, picture.width, picture.height, picture.type).output);
  Stream s;
  s.write_data = &out;
  TIFF* tif = open_stream(s, "w");
  if (!tif) return error(encode_error(F, s.message));
  int ch = channels_of(picture.type);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, ch);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bytes_per_sample(picture.type) * 8);
  // Three or more channels are written as RGB, with RGBA's fourth channel marked below as
  // unassociated alpha. One or two channels are written as min-is-black grey.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (has_alpha(picture.type)) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  bool ok = true;
  for (uint32_t y = 0; ok && y < picture.height; ++y) {
    // Rows are written top to bottom, and the loop stops at the first failed write.
    ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(picture.row(y)), y, 0) >= 0;
  }
  ok = ok && TIFFFlush(tif) == 1;
  TIFFClose(tif);
  // Any recorded error counts as failure even when every call succeeded, and the partial output is
  // discarded.
  if (!ok || s.has_message) {
    out.clear();
    return error(encode_error(F, s.message));
  }
  return {};
}

}  // namespace codec
