// PNG through libpng: every colour type decoded to the nearest 8/16-bit picture type
// (palette and tRNS expanded), and every picture type encoded as it is stored.
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "image/codec_memory.h"
#include "image/codec_parts.h"
#include "image/color_profile.h"

namespace codec {
namespace {

constexpr auto F = ImageFormat::Png;
// PNG stores 16-bit samples big-endian while pictures keep them in native order, so on
// little-endian hosts png_set_swap is turned on when reading and when writing 16-bit pictures.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// Holds the text of libpng's last error, which becomes the Status message; decode_png and
// encode_png preset it to "unknown error" for failures that give none.
struct Messages {
  char text[256];
};

// Copies the message, cut to 255 characters, then jumps back to the setjmp in decode_png_raw or
// encode_png_raw, which frees the structs and returns false; this handler must not return to
// libpng.
void on_png_error(png_structp png, png_const_charp msg) {
  auto* m = static_cast<Messages*>(png_get_error_ptr(png));
  std::snprintf(m->text, sizeof m->text, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

struct Reader {
  ByteSpan data;
  size_t pos;
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // Written as remaining < n so that pos + n is never formed and cannot overflow; a short input
  // becomes a png_error, so it ends in the longjmp.
  if (r->data.size() - r->pos < n) png_error(png, "unexpected end of file");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

// Called after png_set_expand, so the depth is 8 or 16 and palettes have become RGB or RGBA; the
// default case takes RGB_ALPHA.
PixelType type_for(int color_type, int bit_depth) {
  bool wide = bit_depth == 16;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return wide ? PixelType::L16 : PixelType::L8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? PixelType::LA16 : PixelType::LA8;
    case PNG_COLOR_TYPE_RGB: return wide ? PixelType::RGB16 : PixelType::RGB8;
    default: return wide ? PixelType::RGBA16 : PixelType::RGBA8;
  }
}

// Kept outside decode_png_raw, so values written after setjmp stay valid once libpng jumps back.
struct DecodeState {
  Reader reader;
  Picture* out;
  Messages messages;
  // Set only when check_decode_size refuses, so that decode_png reports the memory limit instead
  // of libpng's text.
  bool limit_exceeded;
  SrgbConversion colour;  // from the iCCP chunk, for colour pictures
};

// The conversion the iCCP chunk of a colour picture asks; none for grey.
SrgbConversion read_colour(png_structp png, png_infop info) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep icc = nullptr;
  png_uint_32 length = 0;
  if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR)) return {};
  if (!png_get_iCCP(png, info, &name, &compression, &icc, &length)) return {};
  return SrgbConversion::from_profile({icc, length});
}

bool decode_png_raw(DecodeState& st) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st.messages, on_png_error, on_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when on_png_error jumps back here.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &st.reader, read_fn);
  // Width and height limits raised to the largest the format allows; the size is bounded by
  // check_decode_size instead.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // Critical chunks with bad CRCs stay errors.
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
  png_read_info(png, info);
  st.colour = read_colour(png, info);
  png_set_expand(png);  // palette -> RGB, grey below 8 bits -> 8 bits, tRNS -> alpha
  if (kLittleEndianHost) png_set_swap(png);
  // Adam7 pictures need every row read once per pass, 7 passes; others need 1.
  int passes = png_set_interlace_handling(png);
  // Makes the width, colour type and bit depth read next reflect the expansion.
  png_read_update_info(png, info);
  uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  PixelType type = type_for(png_get_color_type(png, info), png_get_bit_depth(png, info));
  // Checked before prepare_picture so an oversized picture is never allocated.
  if (!check_decode_size(w, h, type)) {
    st.limit_exceeded = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  prepare_picture(*st.out, w, h, type);
  // With interlace handling on, each pass combines its pixels into the rows read so far: the
  // colours are converted once the last pass is done, else a band of rows at a time as they come.
  constexpr uint32_t kBand = 64;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < h; ++y) {
      png_read_row(png, st.out->row(y), nullptr);
      // For h = 150: y = 63 converts rows 0..63, y = 127 rows 64..127, and y = 149 starts at 128
      // with count 22, rows 128..149.
      if (passes == 1 && ((y + 1) % kBand == 0 || y + 1 == h))
        st.colour.convert_rows(*st.out, y / kBand * kBand, y % kBand + 1);
    }
  }
  if (passes > 1) st.colour.convert(*st.out);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void write_fn(png_structp png, png_bytep data, png_size_t n) {
  static_cast<EncodedBytes*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// Output goes to an in-memory string, so there is nothing to flush.
void flush_fn(png_structp) {}

struct EncodeState {
  const Picture* picture;
  EncodedBytes* out;
  PngSpeed speed;
  Messages messages;
};

bool encode_png_raw(EncodeState& st) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st.messages, on_png_error, on_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  const Picture& pic = *st.picture;
  png_set_write_fn(png, st.out, write_fn, flush_fn);
  int color = 0;
  switch (channels_of(pic.type)) {
    case 1: color = PNG_COLOR_TYPE_GRAY; break;
    case 2: color = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case 3: color = PNG_COLOR_TYPE_RGB; break;
    default: color = PNG_COLOR_TYPE_RGB_ALPHA; break;
  }
  // Depth is 8 or 16 from bytes_per_sample; output is never interlaced.
  png_set_IHDR(png, info, pic.width, pic.height, bytes_per_sample(pic.type) * 8, color, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Only 16-bit pictures reach this with Fast, since encode_png sends 8-bit ones to
  // encode_png_fast.
  if (st.speed == PngSpeed::Fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  // The room for the whole output first: growing by doubling would hold the old and the new.
  st.out->reserve(encoder_hold(ImageFormat::Png, pic.width, pic.height, pic.type).output);
  png_write_info(png, info);
  // Set after png_write_info, and only for 16-bit samples.
  if (kLittleEndianHost && bytes_per_sample(pic.type) == 2) png_set_swap(png);
  for (uint32_t y = 0; y < pic.height; ++y) png_write_row(png, const_cast<uint8_t*>(pic.row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Status decode_png(ByteSpan data, Picture& out) {
  DecodeState st{{data, 0}, &out, {}, false, {}};
  std::strcpy(st.messages.text, "unknown error");
  if (decode_png_raw(st)) return {};
  if (st.limit_exceeded) return error("Memory limit exceeded");
  return error(decode_error(F, st.messages.text));
}

}  // namespace codec

Status encode_png(const Picture& picture, EncodedBytes& out, PngSpeed speed) {
  // Cleared first and again on failure, so a failed encode leaves no partial bytes that libpng
  // appended.
  out.clear();
  if (picture.empty()) return error(codec::encode_error(ImageFormat::Png, "image has zero width or height"));
  if (speed == PngSpeed::Fast && bytes_per_sample(picture.type) == 1) return codec::encode_png_fast(picture, out);
  codec::EncodeState st{&picture, &out, speed, {}};
  std::strcpy(st.messages.text, "unknown error");
  if (codec::encode_png_raw(st)) return {};
  out.clear();
  return error(codec::encode_error(ImageFormat::Png, st.messages.text));
}
