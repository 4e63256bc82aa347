// WebP through libwebp: still images decoded straight into the picture (RGB8, or RGBA8 with
// alpha), animations give their first composed frame as RGBA8; encoding is lossless.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>

#include "image/codec_memory.h"
#include "image/codec_parts.h"
#include "image/color_profile.h"
#include "image/convert.h"

namespace codec {
namespace {

// Every error this file reports is tagged with this format.
constexpr auto F = ImageFormat::Webp;

// Only decode_webp calls this, and only after WebPGetFeatures has failed. Any code not listed here
// falls through to "unknown error".
const char* status_text(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "unknown error";
  }
}

// An animation goes through libwebp's animation decoder, which composes each frame onto the full
// canvas, so the first frame comes out canvas-sized in RGBA8. Once the decoder exists, every
// branch only sets `status` and falls through, so the decoder is deleted on each path.
Status decode_first_frame(ByteSpan data, Picture& out) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return error(decode_error(F, "library version mismatch"));
  // MODE_RGBA is libwebp's non-premultiplied RGBA order, which matches the bytes of
  // PixelType::RGBA8.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData wd{data.data(), data.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &options);
  if (!dec) return error(decode_error(F, "invalid animation"));
  WebPAnimInfo info;
  uint8_t* frame = nullptr;
  int timestamp = 0;
  // Left as the default, which is the success value that `return {}` gives elsewhere, unless a
  // branch below stores an error.
  Status status;
  if (!WebPAnimDecoderGetInfo(dec, &info)) {
    status = error(decode_error(F, "invalid animation"));
  } else if (auto s = check_decode_size(info.canvas_width, info.canvas_height, PixelType::RGBA8); !s) {
    status = s;
  } else if (!WebPAnimDecoderGetNext(dec, &frame, &timestamp) || !frame) {
    status = error(decode_error(F, "the first frame cannot be decoded"));
  } else {
    prepare_picture(out, info.canvas_width, info.canvas_height, PixelType::RGBA8);
    // `frame` lies in memory owned by `dec` and lives only until WebPAnimDecoderDelete, so its
    // pixels are copied into `out` before the delete.
    std::memcpy(out.data.data(), frame, out.data.size());
  }
  WebPAnimDecoderDelete(dec);
  return status;
}

// The conversion the ICCP chunk asks; a file whose VP8X header does not flag one is not searched.
SrgbConversion read_colour(ByteSpan data) {
  // The RIFF tag, size and "WEBP" take 12 bytes, so the first chunk's tag is at 12 and the VP8X
  // flags byte is at 20. A file shorter than 21 bytes, or whose first chunk is not VP8X, returns
  // the default conversion.
  constexpr uint8_t kIccFlag = 0x20;
  if (data.size() < 21 || std::memcmp(data.data() + 12, "VP8X", 4) != 0 || !(data[20] & kIccFlag)) return {};
  WebPData wd{data.data(), data.size()};
  // When the demuxer cannot parse the container, the default conversion is returned, the same as
  // for a file with no profile flag.
  WebPDemuxer* demux = WebPDemux(&wd);
  if (!demux) return {};
  SrgbConversion colour;
  WebPChunkIterator chunk;
  // Chunk number 1 is the first ICCP chunk.
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
    // The chunk bytes stay valid only while the iterator and demuxer live, so the profile is read
    // into `colour` before both are released.
    colour = SrgbConversion::from_profile({chunk.chunk.bytes, chunk.chunk.size});
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
  return colour;
}

// A still image is decoded straight into `out` with its stride, with no second copy. An animation
// is routed to decode_first_frame instead, whatever its alpha.
Status decode_pixels(ByteSpan data, const WebPBitstreamFeatures& features, Picture& out) {
  if (features.has_animation) return decode_first_frame(data, out);
  // libwebp reports the sizes as ints, so they are checked to be positive before check_decode_size
  // and prepare_picture use them.
  if (features.width <= 0 || features.height <= 0) return error(decode_error(F, "image has zero width or height"));
  PixelType type = features.has_alpha ? PixelType::RGBA8 : PixelType::RGB8;
  if (auto s = check_decode_size(features.width, features.height, type); !s) return s;
  prepare_picture(out, features.width, features.height, type);
  // These calls return null when the buffer is too small for the stride and height, or when the
  // bitstream is bad.
  uint8_t* ok = features.has_alpha ? WebPDecodeRGBAInto(data.data(), data.size(), out.data.data(), out.data.size(),
                                                        static_cast<int>(out.stride()))
                                   : WebPDecodeRGBInto(data.data(), data.size(), out.data.data(), out.data.size(),
                                                       static_cast<int>(out.stride()));
  if (!ok) return error(decode_error(F, "invalid bitstream"));
  return {};
}

// libwebp calls this writer for each piece of output. It appends the piece to the EncodedBytes
// stored in custom_ptr, and returning 1 lets the encoding go on.
int append_to_string(const uint8_t* data, size_t size, const WebPPicture* picture) {
  static_cast<EncodedBytes*>(picture->custom_ptr)->append(reinterpret_cast<const char*>(data), size);
  return 1;
}

}  // namespace

// WebPGetFeatures reads only the headers. The colour conversion runs only when decoding succeeded,
// and read_colour parses the container a second time to find the profile.
Status decode_webp(ByteSpan data, Picture& out) {
  WebPBitstreamFeatures features;
  VP8StatusCode code = WebPGetFeatures(data.data(), data.size(), &features);
  if (code != VP8_STATUS_OK) return error(decode_error(F, status_text(code)));
  Status s = decode_pixels(data, features, out);
  if (s) read_colour(data).convert(out);
  return s;
}

// `out` is cleared first, so every failure leaves it empty.
Status encode_webp(const Picture& picture, EncodedBytes& out) {
  out.clear();
  if (picture.empty()) return error(encode_error(F, "image has zero width or height"));
  if (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION) {
    return error(encode_error(F, "image is too large for WebP (at most 16383 pixels a side)"));
  }
  Picture converted;
  const Picture* src = &picture;
  // Any type with alpha becomes RGBA8 and every other type becomes RGB8. For example, an RGB16
  // picture is converted into RGB8 in `converted` first.
  PixelType want = has_alpha(picture.type) ? PixelType::RGBA8 : PixelType::RGB8;
  if (picture.type != want) {
    convert_picture_into(picture, want, converted);
    src = &converted;
  }
  // Lossless with `exact`, so that fully transparent pixels keep their colour values.
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return error(encode_error(F, "library version mismatch"));
  config.lossless = 1;
  config.exact = 1;
  // With lossless set, quality and method tune how hard the encoder compresses, not fidelity.
  config.quality = 75;
  config.method = 4;
  // Lossless encoding works on ARGB, which the import calls below fill.
  pic.use_argb = 1;
  pic.width = static_cast<int>(src->width);
  pic.height = static_cast<int>(src->height);
  const int stride = static_cast<int>(src->stride());
  int imported = want == PixelType::RGBA8 ? WebPPictureImportRGBA(&pic, src->data.data(), stride)
                                          : WebPPictureImportRGB(&pic, src->data.data(), stride);
  // The bytes go straight into `out`, its room taken first: the library's own writer grows by
  // doubling and its bytes would then be copied, the output held twice.
  out.reserve(encoder_hold(F, src->width, src->height, src->type).output);
  pic.writer = append_to_string;
  pic.custom_ptr = &out;
  // If the import failed, the && skips WebPEncode, yet the picture is still freed below.
  bool ok = imported && WebPEncode(&config, &pic);
  WebPPictureFree(&pic);
  if (!ok) {
    // The writer may already have appended part of the output, so that part is dropped.
    out.clear();
    return error(encode_error(F, "encoding failed"));
  }
  return {};
}

}  // namespace codec
