// The codec table: one row per format, the decoders, header readers and encoders behind it.
#include "image/codecs.h"

#include "image/codec_parts.h"

// Sends each format to its decoder, header reader or encoder in codec, except that JPEG and PNG
// encoding go through the public encode_jpeg and encode_png. A value outside the six enumerators
// falls through the switch to an error.
Status decode_image(ImageFormat format, ByteSpan data, Picture& out) {
  switch (format) {
    case ImageFormat::Jpeg: return codec::decode_jpeg(data, out);
    case ImageFormat::Png: return codec::decode_png(data, out);
    case ImageFormat::Gif: return codec::decode_gif(data, out);
    case ImageFormat::Webp: return codec::decode_webp(data, out);
    case ImageFormat::Tiff: return codec::decode_tiff(data, out);
    case ImageFormat::Bmp: return codec::decode_bmp(data, out);
  }
  return error("unknown format");
}

Result<ImageSize> decode_image_size(ImageFormat format, ByteSpan data) {
  // MemorySource returns fewer bytes than asked past the span's end, so a truncated header fails
  // the reader's exact reads.
  MemorySource src(data);
  return codec::read_size(format, src);
}

Status encode_image(ImageFormat format, const Picture& picture, uint32_t quality, EncodedBytes& out) {
  switch (format) {
    // Grey pictures become RGB here, and PNG is written at its Default speed.
    case ImageFormat::Jpeg: return encode_jpeg(picture, quality, out, JpegGrey::AsRgb);
    case ImageFormat::Png: return encode_png(picture, out);
    case ImageFormat::Gif: return codec::encode_gif(picture, out);
    case ImageFormat::Webp: return codec::encode_webp(picture, out);
    case ImageFormat::Tiff: return codec::encode_tiff(picture, out);
    case ImageFormat::Bmp: return codec::encode_bmp(picture, out);
  }
  return error("unknown format");
}
