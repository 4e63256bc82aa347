// The page files stored inside the program: one archive of Brotli-compressed files, read by path.
//
// Layout (integers are 32-bit little-endian): "QPK1", the file count, then per file its path
// length, path bytes ("/index.html"), original size, compressed size and body offset (from the
// end of the index); then the bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

class PageArchive {
 public:
  struct Entry {
    std::string path;
    uint32_t size = 0;
    std::span<const unsigned char> body;  // compressed
  };

  // Reads the index; fails on a truncated or inconsistent archive.
  static Result<PageArchive> open(std::span<const unsigned char> bytes);

  // The file's original bytes, none when the archive holds no such path or its body is damaged.
  std::optional<std::string> read(std::string_view path) const;
  const std::vector<Entry>& entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
};

// The Content-Type sent for a file of this path.
std::string_view content_type_for(std::string_view path);
