// File-level entry points: the extension decides the codec; files are read into a per-thread
// buffer that is reused from one picture to the next.
#include <cerrno>
#include <cstdio>

#include "image/codec_parts.h"
#include "image/image_file.h"
#include "platform/process.h"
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

Status read_whole_file(const fs::path& path, std::vector<uint8_t>& out, uint64_t limit) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return error(platform::os_error_text(errno ? errno : ENOENT));
  std::vector<uint8_t>& buf = out;
  size_t used = 0;
  Status status;
  while (true) {
    if (buf.size() - used < 65536) {
      if (buf.size() >= limit) {
        status = error("Memory limit exceeded");
        break;
      }
      buf.resize(std::max<size_t>(buf.size() * 2, used + (1 << 20)));
    }
    size_t n = std::fread(buf.data() + used, 1, buf.size() - used, f);
    used += n;
    if (n == 0) {
      if (std::ferror(f)) status = error(platform::os_error_text(errno ? errno : EIO));
      break;
    }
  }
  std::fclose(f);
  buf.resize(used);
  return status;
}

std::vector<uint8_t>& thread_buffer() {
  thread_local std::vector<uint8_t> buffer;
  return buffer;
}

void release_if_large(std::vector<uint8_t>& buffer) {
  // Keep a photo-sized buffer for the next file; give back what a huge file made us hold.
  if (buffer.capacity() > (64u << 20)) std::vector<uint8_t>().swap(buffer);
}

}  // namespace image_file

Result<ImageSize> read_image_size(const fs::path& path) {
  auto format = image_file::format_of(path);
  if (!format) return std::move(format).take_error();
  FileSource src(path);
  if (!src.is_open()) return error(platform::os_error_text(errno ? errno : ENOENT));
  return codec::read_size(*format, src);
}
