// The format table: extensions, names, shared error texts and the decode size limit.
#include <algorithm>
#include <array>

#include "image/codec_parts.h"
#include "util/text.h"

namespace {

// One row of the extension table: the extension as written here, without a dot, and the format it
// selects.
struct FormatRow {
  const char* extension;
  ImageFormat format;
};

// Several spellings select one format: jpg, jpeg and jfif give Jpeg, png and apng give Png, tif
// and tiff give Tiff.
constexpr std::array<FormatRow, 10> kExtensions = {{
    {"jpg", ImageFormat::Jpeg},
    {"jpeg", ImageFormat::Jpeg},
    {"jfif", ImageFormat::Jpeg},
    {"png", ImageFormat::Png},
    {"apng", ImageFormat::Png},
    {"gif", ImageFormat::Gif},
    {"webp", ImageFormat::Webp},
    {"tif", ImageFormat::Tiff},
    {"tiff", ImageFormat::Tiff},
    {"bmp", ImageFormat::Bmp},
}};

}  // namespace

// Scans the rows in order with an ASCII case-insensitive compare, so "JPG" and "jpg" both give
// Jpeg; an unknown or empty extension gives nullopt.
std::optional<ImageFormat> format_from_extension(std::string_view ext) {
  for (const auto& row : kExtensions) {
    if (text::ascii_iequal(ext, row.extension)) return row.format;
  }
  return std::nullopt;
}

// The name used in the shared error texts; "?" is reached only for a value outside the listed
// enumerators.
const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return "Jpeg";
    case ImageFormat::Png: return "Png";
    case ImageFormat::Gif: return "Gif";
    case ImageFormat::Webp: return "WebP";
    case ImageFormat::Tiff: return "Tiff";
    case ImageFormat::Bmp: return "Bmp";
  }
  return "?";
}

namespace codec {

// Refuses a picture over the memory budget before any pixel buffer is sized; an empty status means
// it fits.
Status check_decode_size(uint64_t width, uint64_t height, PixelType type) {
  if (!fits_picture_budget(width, height, type)) return error("Memory limit exceeded");
  return {};
}

void prepare_picture(Picture& out, uint32_t width, uint32_t height, PixelType type) {
  size_picture(out, width, height, type);
}

// For example, decode_error(Gif, "no colour table") gives "Format error decoding Gif: no colour
// table".
std::string decode_error(ImageFormat format, std::string_view detail) {
  return text::fmt("Format error decoding {}: {}", format_name(format), detail);
}

std::string encode_error(ImageFormat format, std::string_view detail) {
  return text::fmt("Format error encoding {}: {}", format_name(format), detail);
}

}  // namespace codec
