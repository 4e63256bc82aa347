// Random-access reading of untrusted bytes, from memory or from a file, for the header parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "platform/file_io.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to n bytes from the offset; returns how many were available.
  virtual size_t read_at(uint64_t offset, uint8_t* out, size_t n) = 0;
  bool read_exact(uint64_t offset, uint8_t* out, size_t n) { return read_at(offset, out, n) == n; }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
  size_t read_at(uint64_t offset, uint8_t* out, size_t n) override {
    if (offset >= m_bytes.size()) return 0;
    size_t k = std::min<uint64_t>(n, m_bytes.size() - offset);
    std::memcpy(out, m_bytes.data() + offset, k);
    return k;
  }

 private:
  std::span<const uint8_t> m_bytes;
};

// A regular file, read where asked.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::ReadableFile file) : m_file(std::move(file)) {}
  size_t read_at(uint64_t offset, uint8_t* out, size_t n) override { return m_file.read_at(offset, out, n); }

 private:
  platform::ReadableFile m_file;
};

// Unaligned integer reads in either byte order.
inline uint16_t load_u16(const uint8_t* p, bool big) {
  return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
inline uint32_t load_u32(const uint8_t* p, bool big) {
  return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t load_u64(const uint8_t* p, bool big) {
  uint64_t a = load_u32(p, big), b = load_u32(p + 4, big);
  return big ? (a << 32 | b) : (b << 32 | a);
}
