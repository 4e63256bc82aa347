// Internal helpers of the file-level entry points: extension to format, bounded file reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/codecs.h"

namespace image_file {

namespace fs = std::filesystem;

std::optional<std::string> extension_of(const fs::path& path);
// The format the extension names, or the decoder-style error for a missing or unknown one.
Result<ImageFormat> format_of(const fs::path& path);
// Reads the regular file into `out` (reusing its capacity); refuses files larger than `limit`
// bytes with "Memory limit exceeded".
Status read_whole_file(const fs::path& path, ByteBuffer& out, uint64_t limit);
ByteBuffer& thread_buffer();
void release_if_large(ByteBuffer& buffer);

}  // namespace image_file
