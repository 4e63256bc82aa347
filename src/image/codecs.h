// In-memory decoders and encoders of the six formats, chosen by the caller (by extension),
// never by sniffing content. Error texts are the codec's own description, without a prefix.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/color_profile.h"
#include "image/image.h"
#include "image/picture.h"
#include "image/row_gate.h"
#include "util/result.h"

enum class ImageFormat { Jpeg, Png, Gif, Webp, Tiff, Bmp };

using ByteSpan = std::span<const uint8_t>;

// jpg, jpeg, jfif; png, apng; gif; webp; tif, tiff; bmp (ASCII case ignored).
std::optional<ImageFormat> format_from_extension(std::string_view ext);
// The encoder save_image (image.h) takes for the path by its extension; none for JPEG.
std::optional<ImageFormat> format_to_save(const fs::path& path);
const char* format_name(ImageFormat format);

// Decodes the whole picture (the first frame of GIF and WebP) into `out`, reusing its buffer.
// The decoded size is checked against decode_limit_bytes before any pixel buffer is allocated.
// Colour pictures come in sRGB: pixels stored as an embedded ICC profile describes (JPEG,
// PNG, TIFF, WebP) are converted as they are read (color_profile.h).
Status decode_image(ImageFormat format, ByteSpan data, Picture& out);
// The stored width and height from the header only.
Result<ImageSize> decode_image_size(ImageFormat format, ByteSpan data);

// Encodes into `out` (cleared first) after converting to a pixel type the format holds.
// JPEG uses the quality (clamped to 1..100); the others ignore it.
Status encode_image(ImageFormat format, const Picture& picture, uint32_t quality, EncodedBytes& out);

// How decode_jpeg reads a JPEG: at 1/shrink of its size (1, 2, 4 or 8, sides rounded up) by
// the library's DCT scaling, and, when `grey`, converted to 8-bit grey row by row as
// convert_row does (the same pixels as decoding, then converting). When `rgba` (and not `grey`),
// as opaque 8-bit RGBA, the same pixels as decoding then converting, unless a picture that
// large would pass the budget of one picture: that one keeps the decoded type. `on_rows`, when
// set, is told the count of rows done after every strip, the picture sized from the first.
// Colour rows come in sRGB, converted before `on_rows` hears of them, unless `keep_colour` is set
// (and not `grey`): the rows then keep their stored colours and it is told the conversion still
// to apply, for a caller that shrinks the picture first.
struct JpegDecode {
  uint32_t shrink = 1;
  bool grey = false;
  bool rgba = false;
  std::function<void(uint32_t)> on_rows = {};
  SrgbConversion* keep_colour = nullptr;
};
Status decode_jpeg(ByteSpan data, Picture& out, JpegDecode how);

// Decodes a colour JPEG stored as YCbCr with chroma halved both ways (4:2:0) into its planes
// as they are before upsampling and colour conversion: y at full size, cb and cr at half
// (sides rounded up), all L8. False, with nothing decoded, for any other layout. `colour` is told
// the conversion to sRGB the pixels made of the planes still need.
Result<bool> decode_jpeg_planes(ByteSpan data, YccPlanes& out, SrgbConversion& colour);
// Opaque RGBA8 from three L8 planes of one size, converted from YCbCr as JFIF defines it
// (14-bit fixed point, rounded).
void ycc_to_rgba(const Picture& y, const Picture& cb, const Picture& cr, Picture& out);

enum class JpegGrey { Keep, AsRgb };
// Baseline JPEG, standard tables scaled by the quality (clamped to 1..100), 4:2:0 chroma.
// Every type becomes RGB8 (alpha dropped, 16-bit scaled to 8 bits); L8 and LA8 stay grey
// when `grey` is Keep. With a gate, each row is read once the gate has opened to it (the
// picture, already sized, being made on another thread); a gate given up fails the encoding.
Status encode_jpeg(const Picture& picture, uint32_t quality, EncodedBytes& out, JpegGrey grey = JpegGrey::Keep,
                   RowGate* gate = nullptr);

// Fills `band` (sized by the encoder) with the picture's rows from y0 on.
using JpegBands = std::function<void(uint32_t y0, Picture& band)>;
inline constexpr uint32_t kJpegBandRows = 64;
// The bytes encode_jpeg gives a width x height picture of 8-bit RGB or RGBA, with its rows
// made by `fill` kJpegBandRows at a time into `band` (the caller's, kept from one picture to
// the next): a picture encoded without ever being whole.
Status encode_jpeg_bands(uint32_t width, uint32_t height, PixelType type, uint32_t quality, const JpegBands& fill,
                         Picture& band, EncodedBytes& out);

// The bytes encode_jpeg (grey as RGB) gives for what decode_jpeg makes of `data` (its colours
// converted to sRGB), made a band of rows at a time without the whole picture. False, with nothing
// made, for CMYK. Errors are the decoder's (an encoder error, which cannot occur for a decodable
// picture, reads the same).
Result<bool> transcode_jpeg(ByteSpan data, uint32_t quality, EncodedBytes& out);

enum class PngSpeed { Default, Fast };
// Any 8- or 16-bit type as stored. Fast trades size for speed: 8-bit pictures go through the
// quick writer (Sub or Up rows, Huffman codes with runs of zero bytes), 16-bit ones through zlib
// at level 1 with one filter.
Status encode_png(const Picture& picture, EncodedBytes& out, PngSpeed speed = PngSpeed::Default);
