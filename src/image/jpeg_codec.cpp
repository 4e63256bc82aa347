// JPEG through libjpeg-turbo: decode to L8 or RGB8 (CMYK converted), at a reduced size or to
// grey on request, or to the YCbCr planes of a 4:2:0 file; encode baseline with the library's
// quality scaling of the standard tables; re-encode a band of rows at a time. Errors leave
// libjpeg by longjmp into a frame that holds no C++ objects.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <jpeglib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/codec_memory.h"
#include "image/codec_parts.h"
#include "image/color_profile.h"
#include "image/convert.h"
#include "platform/memory.h"

namespace codec {
namespace {

constexpr auto F = ImageFormat::Jpeg;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  std::jmp_buf* target;  // `jump`, or the frame of another manager that handles both
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(*err->target, 1);
}
void on_message(j_common_ptr, int) {}  // warnings (a damaged tail) are tolerated silently

void install_errors(ErrorManager& err, jpeg_common_struct& cinfo) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.target = &err.jump;
  err.message[0] = '\0';
}

// Adobe CMYK as libjpeg gives it (inverted when an Adobe marker is present) to RGB.
void cmyk_row_to_rgb(const uint8_t* in, uint8_t* out, uint32_t width, bool inverted) {
  for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    uint32_t c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[0] = static_cast<uint8_t>((c * k + 127) / 255);
    out[1] = static_cast<uint8_t>((m * k + 127) / 255);
    out[2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

// Keeps the APP2 segments, where an ICC profile is stored, as the header is read.
void save_profile_segments(jpeg_decompress_struct& cinfo) { jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF); }

// The conversion to sRGB the ICC profile of a file read as RGB colour (not grey, not CMYK) asks,
// from its APP2 segments joined; empty without one.
SrgbConversion read_colour(jpeg_decompress_struct& cinfo) {
  JOCTET* icc = nullptr;
  unsigned length = 0;
  if (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB) return {};
  if (!jpeg_read_icc_profile(&cinfo, &icc, &length)) return {};
  std::unique_ptr<JOCTET, decltype(&std::free)> owned(icc, &std::free);
  return SrgbConversion::from_profile({icc, length});
}

// Rows decoded at a time; a strip of the larger count when its colours are converted, so that
// the conversion has work worth spreading over threads.
constexpr uint32_t kStripRows = 16, kConvertedStripRows = 64;

// Reads up to `n` rows into `rows`: as many as the library gives at once (it gives a row group,
// one or two rows, at a time), or all `n` when `whole`, so that a conversion has a strip worth
// spreading over threads. The count read.
uint32_t read_rows(jpeg_decompress_struct& cinfo, JSAMPROW* rows, uint32_t n, bool whole) {
  uint32_t got = jpeg_read_scanlines(&cinfo, rows, n);
  while (whole && got < n) {
    const uint32_t more = jpeg_read_scanlines(&cinfo, rows + got, n - got);
    if (more == 0) break;
    got += more;
  }
  return got;
}

struct DecodeState {
  ByteSpan data;
  Picture* out;
  JpegDecode how;
  std::vector<uint8_t>* rows;  // decoded rows awaiting conversion
  char message[JMSG_LENGTH_MAX];
  bool limit_exceeded;
  SrgbConversion colour;  // applied to the rows as they come, unless the caller keeps it
};

// Rows as the library gives them (RGBX, or CMYK when `cmyk`) to the picture's type.
void convert_rows(const uint8_t* in, uint32_t count, uint32_t y, uint32_t width, bool cmyk, bool inverted,
                  std::vector<uint8_t>& rgb, Picture& out) {
  const size_t in_stride = static_cast<size_t>(width) * 4;
  if (cmyk && out.type != PixelType::RGB8) rgb.resize(static_cast<size_t>(width) * 3);
  for (uint32_t i = 0; i < count; ++i, in += in_stride) {
    uint8_t* dst = out.row(y + i);
    if (!cmyk) {
      convert_row(in, PixelType::RGBA8, dst, out.type, width);
    } else if (out.type == PixelType::RGB8) {
      cmyk_row_to_rgb(in, dst, width, inverted);
    } else {
      cmyk_row_to_rgb(in, rgb.data(), width, inverted);
      convert_row(rgb.data(), PixelType::RGB8, dst, out.type, width);
    }
  }
}

// Returns false on failure with the message in `st`. Only plain data lives in this frame.
bool decode_jpeg_raw(DecodeState& st) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  install_errors(err, *reinterpret_cast<jpeg_common_struct*>(&cinfo));
  if (setjmp(err.jump)) {
    std::memcpy(st.message, err.message, sizeof st.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, st.data.data(), static_cast<unsigned long>(st.data.size()));
  save_profile_segments(cinfo);
  jpeg_read_header(&cinfo, TRUE);
  st.colour = read_colour(cinfo);
  // A caller that shrinks the picture next converts fewer pixels after (not with grey, which
  // needs the colours first).
  if (st.how.keep_colour && !st.how.grey) *st.how.keep_colour = std::exchange(st.colour, {});
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  PixelType type = grey ? PixelType::L8 : PixelType::RGB8;
  // The limit applies to the stored size, whatever the reduction.
  if (!check_decode_size(cinfo.image_width, cinfo.image_height, type)) {
    st.limit_exceeded = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (st.how.shrink > 1) cinfo.scale_num = 1, cinfo.scale_denom = st.how.shrink;
  jpeg_calc_output_dimensions(&cinfo);
  const bool rgba =
      st.how.rgba && !st.how.grey && fits_picture_budget(cinfo.output_width, cinfo.output_height, PixelType::RGBA8);
  // Colour converted to grey here comes as RGBX: the same RGB, in whole words. Colour or grey
  // wanted as RGBA comes as the library's RGBA, its alpha opaque.
  const bool converts = cmyk || (st.how.grey && !grey);
  if (converts && !cmyk) cinfo.out_color_space = JCS_EXT_RGBX;
  if (rgba && !cmyk) cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (st.how.grey) type = PixelType::L8;
  if (rgba) type = PixelType::RGBA8;
  prepare_picture(*st.out, cinfo.output_width, cinfo.output_height, type);
  JSAMPROW rows[kConvertedStripRows];
  const uint32_t strip = st.colour ? kConvertedStripRows : kStripRows;
  if (converts) {
    // A strip of rows as decoded, converted into the picture as it fills.
    std::vector<uint8_t> rgb;
    const size_t in_stride = static_cast<size_t>(cinfo.output_width) * 4;
    st.rows->resize(in_stride * strip);
    for (uint32_t i = 0; i < strip; ++i) rows[i] = st.rows->data() + i * in_stride;
    while (cinfo.output_scanline < cinfo.output_height) {
      uint32_t y = cinfo.output_scanline;
      uint32_t n = read_rows(cinfo, rows, std::min(strip, cinfo.output_height - y), bool(st.colour));
      st.colour.convert_pixels(st.rows->data(), size_t{n} * cinfo.output_width, PixelType::RGBA8);
      convert_rows(st.rows->data(), n, y, cinfo.output_width, cmyk, cinfo.saw_Adobe_marker, rgb, *st.out);
      if (st.how.on_rows) st.how.on_rows(cinfo.output_scanline);
    }
  } else {
    while (cinfo.output_scanline < cinfo.output_height) {
      uint32_t y = cinfo.output_scanline;
      uint32_t n = std::min(strip, cinfo.output_height - y);
      for (uint32_t i = 0; i < n; ++i) rows[i] = st.out->row(y + i);
      read_rows(cinfo, rows, n, bool(st.colour));
      st.colour.convert_rows(*st.out, y, cinfo.output_scanline - y);
      if (st.how.on_rows) st.how.on_rows(cinfo.output_scanline);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// How a decoding frame that returned false failed: past the memory limit, or the library's text.
Error decoder_failure(bool limit_exceeded, const char* message) {
  return error(limit_exceeded ? std::string("Memory limit exceeded") : decode_error(F, message));
}

struct PlanesState {
  ByteSpan data;
  YccPlanes* out;
  SrgbConversion* colour;
  std::vector<uint8_t>* strip;  // one row of MCUs as the library writes it
  char message[JMSG_LENGTH_MAX];
  bool limit_exceeded;
  bool fits;  // the layout is 4:2:0 YCbCr
};

// Returns false on failure with the message in `st`. Only plain data lives in this frame.
bool decode_jpeg_planes_raw(PlanesState& st) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  install_errors(err, *reinterpret_cast<jpeg_common_struct*>(&cinfo));
  if (setjmp(err.jump)) {
    std::memcpy(st.message, err.message, sizeof st.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, st.data.data(), static_cast<unsigned long>(st.data.size()));
  save_profile_segments(cinfo);
  jpeg_read_header(&cinfo, TRUE);
  const jpeg_component_info* c = cinfo.comp_info;
  st.fits = cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3 && c[0].h_samp_factor == 2 &&
            c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 &&
            c[2].v_samp_factor == 1;
  if (!st.fits) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  *st.colour = read_colour(cinfo);
  if (!check_decode_size(cinfo.image_width, cinfo.image_height, PixelType::RGB8)) {
    st.limit_exceeded = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.raw_data_out = TRUE;
  cinfo.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&cinfo);
  Picture* planes[3] = {&st.out->y, &st.out->cb, &st.out->cr};
  // Each call gives one row of MCUs: 16 luma rows and 8 of each chroma, whole blocks wide.
  size_t strides[3], offsets[3], total = 0;
  for (int i = 0; i < 3; ++i) {
    prepare_picture(*planes[i], c[i].downsampled_width, c[i].downsampled_height, PixelType::L8);
    strides[i] = static_cast<size_t>(c[i].width_in_blocks) * DCTSIZE;
    offsets[i] = total;
    total += strides[i] * c[i].v_samp_factor * DCTSIZE;
  }
  st.strip->resize(total);
  JSAMPROW rows[3][16];
  JSAMPARRAY arrays[3];
  for (int i = 0; i < 3; ++i) {
    for (int r = 0; r < c[i].v_samp_factor * DCTSIZE; ++r) rows[i][r] = st.strip->data() + offsets[i] + r * strides[i];
    arrays[i] = rows[i];
  }
  for (uint32_t mcu_row = 0; cinfo.output_scanline < cinfo.output_height; ++mcu_row) {
    jpeg_read_raw_data(&cinfo, arrays, 16);
    for (int i = 0; i < 3; ++i) {
      Picture& p = *planes[i];
      const uint32_t n = c[i].v_samp_factor * DCTSIZE, top = mcu_row * n;
      for (uint32_t r = 0; r < n && top + r < p.height; ++r) std::memcpy(p.row(top + r), rows[i][r], p.width);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A destination manager that writes into encoded bytes: it takes the room the encoder may fill
// (encoder_hold) before the first byte, so the string never moves while libjpeg fills it, and
// makes it longer within that room as the bytes come.
struct StringDestination {
  jpeg_destination_mgr pub;
  EncodedBytes* out;
  size_t expected;  // the likely size of the whole output; 0 when unknown
  size_t room;      // the most the output may come to
};

// Makes `out` `bytes` long, keeping its first `keep` (its length now): fresh room is mapped in one
// call rather than a fault per page as libjpeg fills it. Past the string's room it moves.
void open_room(EncodedBytes& out, size_t keep, size_t bytes) {
  if (bytes > out.capacity()) out.reserve(bytes);
  platform::prefault(out.data() + keep, bytes - keep);
  out.resize(bytes);
}

void dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  // Whatever the string holds is written over.
  d->out->clear();
  d->out->reserve(d->room);
  open_room(*d->out, 0, std::min(d->out->capacity(), std::max<size_t>(d->expected, 1 << 16)));
  d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data());
  d->pub.free_in_buffer = d->out->size();
}
boolean dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  const size_t used = d->out->size(), room = d->out->capacity();
  open_room(*d->out, used, room > used ? std::min(room, used * 2) : used * 2);
  d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data() + used);
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}
void dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// Points the compressor at `out` and starts it: baseline, the standard tables scaled by the
// quality.
void start_encoder(jpeg_compress_struct& cinfo, StringDestination& dest, EncodedBytes& out, uint32_t width,
                   uint32_t height, J_COLOR_SPACE space, int components, int quality) {
  dest.pub.init_destination = dest_init;
  dest.pub.empty_output_buffer = dest_empty;
  dest.pub.term_destination = dest_term;
  dest.out = &out;
  dest.room = encoder_hold(ImageFormat::Jpeg, width, height, PixelType::RGB8).output;
  cinfo.dest = &dest.pub;
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.in_color_space = space;
  cinfo.input_components = components;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
}

// A row of 8-bit grey as the YCbCr the library would make of it as colour: (v, 128, 128).
void grey_row_as_ycc(const uint8_t* in, size_t step, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x) out[x * 3] = in[x * step];
}

struct TranscodeState {
  ByteSpan data;
  EncodedBytes* out;
  ByteBuffer* band;
  int quality;
  char message[JMSG_LENGTH_MAX];
  bool limit_exceeded;
  bool fits;  // colour or grey, not CMYK
  SrgbConversion colour;
};

// Decodes a band of rows at a time and hands each band to the encoder, as decode_jpeg and
// encode_jpeg (grey written as colour) would through a whole picture. Returns false on failure
// with the message in `st`. Only plain data lives in this frame.
bool transcode_jpeg_raw(TranscodeState& st) {
  jpeg_decompress_struct din;
  jpeg_compress_struct cout;
  ErrorManager derr, cerr;
  StringDestination dest{};
  install_errors(derr, *reinterpret_cast<jpeg_common_struct*>(&din));
  install_errors(cerr, *reinterpret_cast<jpeg_common_struct*>(&cout));
  cerr.target = &derr.jump;  // both end here
  bool encoding = false;
  if (setjmp(derr.jump)) {
    std::memcpy(st.message, cerr.message[0] ? cerr.message : derr.message, sizeof st.message);
    if (encoding) jpeg_destroy_compress(&cout);
    jpeg_destroy_decompress(&din);
    return false;
  }
  jpeg_create_decompress(&din);
  jpeg_mem_src(&din, st.data.data(), static_cast<unsigned long>(st.data.size()));
  save_profile_segments(din);
  jpeg_read_header(&din, TRUE);
  st.colour = read_colour(din);
  const bool grey = din.jpeg_color_space == JCS_GRAYSCALE;
  st.fits = din.jpeg_color_space != JCS_CMYK && din.jpeg_color_space != JCS_YCCK;
  if (!st.fits) {
    jpeg_destroy_decompress(&din);
    return true;
  }
  din.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  if (!check_decode_size(din.image_width, din.image_height, grey ? PixelType::L8 : PixelType::RGB8)) {
    st.limit_exceeded = true;
    jpeg_destroy_decompress(&din);
    return false;
  }
  jpeg_start_decompress(&din);
  const uint32_t width = din.output_width;
  jpeg_create_compress(&cout);
  encoding = true;
  // A photo written again at a like quality comes out about as large as it went in.
  dest.expected = st.data.size() + st.data.size() / 8;
  start_encoder(cout, dest, *st.out, width, din.output_height, grey ? JCS_YCbCr : JCS_RGB, 3, st.quality);
  const size_t stride = static_cast<size_t>(width) * (grey ? 1 : 3);
  const uint32_t strip = st.colour ? kConvertedStripRows : kStripRows;
  st.band->resize(stride * strip + (grey ? static_cast<size_t>(width) * 3 : 0));
  JSAMPROW rows[kConvertedStripRows];
  for (uint32_t i = 0; i < strip; ++i) rows[i] = st.band->data() + i * stride;
  uint8_t* ycc = st.band->data() + stride * strip;
  for (size_t i = 0; grey && i < static_cast<size_t>(width) * 3; i += 3) ycc[i + 1] = ycc[i + 2] = 128;
  while (din.output_scanline < din.output_height) {
    const uint32_t n = read_rows(din, rows, std::min(strip, din.output_height - din.output_scanline), bool(st.colour));
    if (!grey) {
      st.colour.convert_pixels(st.band->data(), size_t{n} * width, PixelType::RGB8);
      jpeg_write_scanlines(&cout, rows, n);
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) {
      grey_row_as_ycc(rows[i], 1, width, ycc);
      jpeg_write_scanlines(&cout, &ycc, 1);
    }
  }
  jpeg_finish_compress(&cout);
  jpeg_destroy_compress(&cout);
  jpeg_finish_decompress(&din);
  jpeg_destroy_decompress(&din);
  return true;
}

struct EncodeState {
  const Picture* picture;
  EncodedBytes* out;
  std::vector<uint8_t>* row_buffer;
  int quality;
  bool grey;
  RowGate* gate;
  char message[JMSG_LENGTH_MAX];
};

bool encode_jpeg_raw(EncodeState& st) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  StringDestination dest{};
  install_errors(err, *reinterpret_cast<jpeg_common_struct*>(&cinfo));
  if (setjmp(err.jump)) {
    std::memcpy(st.message, err.message, sizeof st.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  const Picture& pic = *st.picture;
  // RGB8 and RGBA8 rows go to the library as they are; other types are converted row by row.
  // 8-bit grey written as colour goes as YCbCr (v, 128, 128): what the library's conversion
  // makes of (v, v, v), exactly (its luma weights sum to one, its chroma weights to zero),
  // without converting twice.
  const bool direct =
      pic.type == PixelType::RGB8 || pic.type == PixelType::RGBA8 || (st.grey && pic.type == PixelType::L8);
  const bool grey_as_ycc = !st.grey && (pic.type == PixelType::L8 || pic.type == PixelType::LA8);
  if (st.grey) {
    start_encoder(cinfo, dest, *st.out, pic.width, pic.height, JCS_GRAYSCALE, 1, st.quality);
  } else if (pic.type == PixelType::RGBA8) {
    start_encoder(cinfo, dest, *st.out, pic.width, pic.height, JCS_EXT_RGBX, 4, st.quality);
  } else {
    start_encoder(cinfo, dest, *st.out, pic.width, pic.height, grey_as_ycc ? JCS_YCbCr : JCS_RGB, 3, st.quality);
  }
  PixelType row_type = st.grey ? PixelType::L8 : PixelType::RGB8;
  if (!direct) st.row_buffer->resize(static_cast<size_t>(pic.width) * bytes_per_pixel(row_type));
  if (grey_as_ycc) {
    for (size_t i = 0; i < st.row_buffer->size(); i += 3) (*st.row_buffer)[i + 1] = (*st.row_buffer)[i + 2] = 128;
  }
  const size_t grey_step = pic.type == PixelType::LA8 ? 2 : 1;
  while (cinfo.next_scanline < cinfo.image_height) {
    uint32_t y = cinfo.next_scanline;
    if (st.gate && !st.gate->wait_for(y + 1)) {
      std::snprintf(st.message, sizeof st.message, "the picture was given up");
      jpeg_destroy_compress(&cinfo);
      return false;
    }
    JSAMPROW row = st.row_buffer->data();
    if (direct) {
      row = const_cast<uint8_t*>(pic.row(y));
    } else if (grey_as_ycc) {
      grey_row_as_ycc(pic.row(y), grey_step, pic.width, row);
    } else {
      convert_row(pic.row(y), pic.type, row, row_type, pic.width);
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// A picture of 8-bit RGB or RGBA rows that the caller makes a band at a time.
struct BandEncodeState {
  uint32_t width;
  uint32_t height;
  PixelType type;
  int quality;
  const JpegBands* fill;
  Picture* band;
  EncodedBytes* out;
  char message[JMSG_LENGTH_MAX];
};

bool encode_jpeg_bands_raw(BandEncodeState& st) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  StringDestination dest{};
  install_errors(err, *reinterpret_cast<jpeg_common_struct*>(&cinfo));
  if (setjmp(err.jump)) {
    std::memcpy(st.message, err.message, sizeof st.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // The same settings and rows as encode_jpeg gives the whole picture, so the same bytes.
  const bool rgba = st.type == PixelType::RGBA8;
  start_encoder(cinfo, dest, *st.out, st.width, st.height, rgba ? JCS_EXT_RGBX : JCS_RGB, rgba ? 4 : 3, st.quality);
  // The band takes its room once; later bands and pictures only resize within it, so no
  // picture makes a call to the system for it.
  const size_t stride = static_cast<size_t>(st.width) * bytes_per_pixel(st.type);
  if (st.band->data.capacity() < stride * std::min(kJpegBandRows, st.height)) {
    size_picture(*st.band, st.width, std::min(kJpegBandRows, st.height), st.type);
  }
  for (uint32_t y0 = 0; y0 < st.height; y0 += kJpegBandRows) {
    const uint32_t rows = std::min(kJpegBandRows, st.height - y0);
    st.band->width = st.width, st.band->height = rows, st.band->type = st.type;
    st.band->data.resize(stride * rows);
    (*st.fill)(y0, *st.band);
    for (uint32_t y = 0; y < st.band->height; ++y) {
      JSAMPROW row = st.band->row(y);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Status decode_jpeg(ByteSpan data, Picture& out) { return ::decode_jpeg(data, out, {}); }

}  // namespace codec

Status decode_jpeg(ByteSpan data, Picture& out, JpegDecode how) {
  std::vector<uint8_t> rows;
  codec::DecodeState st{data, &out, std::move(how), &rows, {}, false, {}};
  if (codec::decode_jpeg_raw(st)) return {};
  return codec::decoder_failure(st.limit_exceeded, st.message);
}

Result<bool> decode_jpeg_planes(ByteSpan data, YccPlanes& out, SrgbConversion& colour) {
  std::vector<uint8_t> strip;
  colour = {};
  codec::PlanesState st{data, &out, &colour, &strip, {}, false, false};
  if (!codec::decode_jpeg_planes_raw(st)) return codec::decoder_failure(st.limit_exceeded, st.message);
  return st.fits;
}

namespace {

// The YCbCr -> RGB weights (JFIF) in 14-bit fixed point.
constexpr int kYccBits = 14;
constexpr int16_t kCrR = 22970, kCbG = -5638, kCrG = -11700, kCbB = 29032;

inline uint8_t clamp_sample(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void ycc_pixel(int l, int b, int r, uint8_t* o) {
  constexpr int half = 1 << (kYccBits - 1);
  b -= 128, r -= 128;
  o[0] = clamp_sample(l + ((kCrR * r + half) >> kYccBits));
  o[1] = clamp_sample(l + ((kCbG * b + kCrG * r + half) >> kYccBits));
  o[2] = clamp_sample(l + ((kCbB * b + half) >> kYccBits));
  o[3] = 255;
}

}  // namespace

void ycc_to_rgba(const Picture& y, const Picture& cb, const Picture& cr, Picture& out) {
  size_picture(out, y.width, y.height, PixelType::RGBA8);
  const size_t n = static_cast<size_t>(y.width) * y.height;
  const uint8_t *py = y.data.data(), *pb = cb.data.data(), *pr = cr.data.data();
  uint8_t* o = out.data.data();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128), opaque = _mm_set1_epi8(-1);
  const __m128i round = _mm_set1_epi32(1 << (kYccBits - 1));
  // Pairs (chroma, 1) and (cb, cr) against (weight, rounding) and the two green weights.
  const __m128i wr = _mm_set1_epi32(static_cast<uint16_t>(kCrR) | (1u << (kYccBits - 1)) << 16);
  const __m128i wb = _mm_set1_epi32(static_cast<uint16_t>(kCbB) | (1u << (kYccBits - 1)) << 16);
  const __m128i wg =
      _mm_set1_epi32(static_cast<uint16_t>(kCbG) | static_cast<uint32_t>(static_cast<uint16_t>(kCrG)) << 16);
  const __m128i ones = _mm_set1_epi16(1);
  // Eight pixels' offsets of one channel from 16-bit pairs, rounded and shifted.
  auto offsets = [&](__m128i pairs_lo, __m128i pairs_hi, __m128i weights, bool add_round) {
    __m128i lo = _mm_madd_epi16(pairs_lo, weights), hi = _mm_madd_epi16(pairs_hi, weights);
    if (add_round) lo = _mm_add_epi32(lo, round), hi = _mm_add_epi32(hi, round);
    return _mm_packs_epi32(_mm_srai_epi32(lo, kYccBits), _mm_srai_epi32(hi, kYccBits));
  };
  for (; i + 16 <= n; i += 16, o += 64) {
    const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(py + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i));
    const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pr + i));
    __m128i rgb[3][2];
    for (int h = 0; h < 2; ++h) {
      const __m128i l = h ? _mm_unpackhi_epi8(vy, zero) : _mm_unpacklo_epi8(vy, zero);
      const __m128i b = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vb, zero) : _mm_unpacklo_epi8(vb, zero), centre);
      const __m128i r = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vr, zero) : _mm_unpacklo_epi8(vr, zero), centre);
      rgb[0][h] = _mm_add_epi16(l, offsets(_mm_unpacklo_epi16(r, ones), _mm_unpackhi_epi16(r, ones), wr, false));
      rgb[1][h] = _mm_add_epi16(l, offsets(_mm_unpacklo_epi16(b, r), _mm_unpackhi_epi16(b, r), wg, true));
      rgb[2][h] = _mm_add_epi16(l, offsets(_mm_unpacklo_epi16(b, ones), _mm_unpackhi_epi16(b, ones), wb, false));
    }
    const __m128i R = _mm_packus_epi16(rgb[0][0], rgb[0][1]);
    const __m128i G = _mm_packus_epi16(rgb[1][0], rgb[1][1]);
    const __m128i B = _mm_packus_epi16(rgb[2][0], rgb[2][1]);
    const __m128i rg_lo = _mm_unpacklo_epi8(R, G), rg_hi = _mm_unpackhi_epi8(R, G);
    const __m128i ba_lo = _mm_unpacklo_epi8(B, opaque), ba_hi = _mm_unpackhi_epi8(B, opaque);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(rg_hi, ba_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(rg_hi, ba_hi));
  }
#endif
  for (; i < n; ++i, o += 4) ycc_pixel(py[i], pb[i], pr[i], o);
}

Result<bool> transcode_jpeg(ByteSpan data, uint32_t quality, EncodedBytes& out) {
  thread_local ByteBuffer band;  // kept: a fresh one per picture costs more than its rows
  codec::TranscodeState st{data, &out,  &band, static_cast<int>(std::clamp<uint32_t>(quality, 1, 100)),
                           {},   false, false, {}};
  if (codec::transcode_jpeg_raw(st)) {
    if (!st.fits) out.clear();
    return st.fits;
  }
  out.clear();
  return codec::decoder_failure(st.limit_exceeded, st.message);
}

Status encode_jpeg(const Picture& picture, uint32_t quality, EncodedBytes& out, JpegGrey grey, RowGate* gate) {
  if (picture.empty() || picture.width > 65535 || picture.height > 65535) {
    out.clear();
    if (picture.empty()) return error(codec::encode_error(ImageFormat::Jpeg, "image has zero width or height"));
    return error(codec::encode_error(ImageFormat::Jpeg, "image is too large for JPEG (at most 65535 pixels a side)"));
  }
  std::vector<uint8_t> row_buffer;
  bool grey_in = picture.type == PixelType::L8 || picture.type == PixelType::LA8 || picture.type == PixelType::L16 ||
                 picture.type == PixelType::LA16;
  codec::EncodeState st{&picture,
                        &out,
                        &row_buffer,
                        static_cast<int>(std::clamp<uint32_t>(quality, 1, 100)),
                        grey_in && grey == JpegGrey::Keep,
                        gate,
                        {}};
  if (codec::encode_jpeg_raw(st)) return {};
  out.clear();
  return error(codec::encode_error(ImageFormat::Jpeg, st.message));
}

Status encode_jpeg_bands(uint32_t width, uint32_t height, PixelType type, uint32_t quality, const JpegBands& fill,
                         Picture& band, EncodedBytes& out) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535) {
    out.clear();
    if (width == 0 || height == 0)
      return error(codec::encode_error(ImageFormat::Jpeg, "image has zero width or height"));
    return error(codec::encode_error(ImageFormat::Jpeg, "image is too large for JPEG (at most 65535 pixels a side)"));
  }
  if (type != PixelType::RGB8 && type != PixelType::RGBA8) {
    out.clear();
    return error(codec::encode_error(ImageFormat::Jpeg, "bands must be 8-bit RGB or RGBA"));
  }
  codec::BandEncodeState st{width, height, type, static_cast<int>(std::clamp<uint32_t>(quality, 1, 100)),
                            &fill, &band,  &out, {}};
  if (codec::encode_jpeg_bands_raw(st)) return {};
  out.clear();
  return error(codec::encode_error(ImageFormat::Jpeg, st.message));
}
