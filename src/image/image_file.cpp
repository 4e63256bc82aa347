// File-level entry points: the extension decides the codec; files are read into a per-thread
// buffer that is reused from one picture to the next; the decoded size a file may come to.
#include "files/files.h"
#include "image/codec_parts.h"
#include "image/image_file.h"
#include "platform/file_io.h"
#include "util/text.h"

namespace image_file {

// The text after the last dot of the file name, when that dot is not its first character.
std::optional<std::string> extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Result<ImageFormat> format_of(const fs::path& path) {
  auto ext = extension_of(path);
  if (!ext || ext->empty()) return error("The image format could not be determined");
  auto format = format_from_extension(*ext);
  if (!format) return error(text::fmt("The file extension `.{}` was not recognized as an image format", *ext));
  return *format;
}

Status read_whole_file(const fs::path& path, ByteBuffer& out, uint64_t limit) {
  return platform::read_whole_file(path, out, limit, "Memory limit exceeded");
}

ByteBuffer& thread_buffer() {
  thread_local ByteBuffer buffer;
  return buffer;
}

void release_if_large(ByteBuffer& buffer) {
  // Keep a photo-sized buffer for the next file; give back what a huge file made us hold.
  if (buffer.capacity() > (64u << 20)) ByteBuffer().swap(buffer);
}

}  // namespace image_file

Result<ImageSize> read_image_size(const fs::path& path) {
  auto format = image_file::format_of(path);
  if (!format) return std::move(format).take_error();
  auto file = platform::ReadableFile::open(path);
  if (!file) return std::move(file).take_error();
  FileSource src(std::move(*file));
  return codec::read_size(*format, src);
}

PixelType decoded_type(const fs::path& path) {
  auto format = image_file::format_of(path);
  if (!format) return PixelType::RGBA16;
  auto file = platform::ReadableFile::open(path);
  if (!file) return PixelType::RGBA16;
  FileSource src(std::move(*file));
  return codec::decoded_type(*format, src);
}
