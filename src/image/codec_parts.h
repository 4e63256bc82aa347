// The per-format decoders, encoders and header readers behind codecs.h.
#pragma once

#include <string>

#include "image/byte_source.h"
#include "image/codecs.h"

namespace codec {

// "Memory limit exceeded" when w x h pixels of the type pass the decode limit.
Status check_decode_size(uint64_t width, uint64_t height, PixelType type);
// Sizes `out` for the picture without shrinking its capacity.
void prepare_picture(Picture& out, uint32_t width, uint32_t height, PixelType type);
std::string decode_error(ImageFormat format, std::string_view detail);
std::string encode_error(ImageFormat format, std::string_view detail);

Result<ImageSize> read_size(ImageFormat format, ByteSource& src);
// The pixel type the decoder makes, from the header (the widest of the format where it does not
// tell).
PixelType decoded_type(ImageFormat format, ByteSource& src);

Status decode_jpeg(ByteSpan data, Picture& out);
Status decode_png(ByteSpan data, Picture& out);
Status decode_gif(ByteSpan data, Picture& out);
Status decode_webp(ByteSpan data, Picture& out);
Status decode_tiff(ByteSpan data, Picture& out);
Status decode_bmp(ByteSpan data, Picture& out);

// PNG of an 8-bit picture by the quick writer (png_fast_writer.cpp).
Status encode_png_fast(const Picture& picture, EncodedBytes& out);
Status encode_gif(const Picture& picture, EncodedBytes& out);
Status encode_webp(const Picture& picture, EncodedBytes& out);
Status encode_tiff(const Picture& picture, EncodedBytes& out);
Status encode_bmp(const Picture& picture, EncodedBytes& out);

}  // namespace codec
