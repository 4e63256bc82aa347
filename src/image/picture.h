// The picture type: pixels as the decoder produced them (8 or 16 bits, 1 to 4 channels).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

enum class PixelType : uint8_t { L8, LA8, RGB8, RGBA8, L16, LA16, RGB16, RGBA16 };

constexpr int channels_of(PixelType t) {
  switch (t) {
    case PixelType::L8:
    case PixelType::L16: return 1;
    case PixelType::LA8:
    case PixelType::LA16: return 2;
    case PixelType::RGB8:
    case PixelType::RGB16: return 3;
    default: return 4;
  }
}
constexpr int bytes_per_sample(PixelType t) { return t >= PixelType::L16 ? 2 : 1; }
constexpr int bytes_per_pixel(PixelType t) { return channels_of(t) * bytes_per_sample(t); }
constexpr bool has_alpha(PixelType t) { return channels_of(t) == 2 || channels_of(t) == 4; }

// Decoded pixel data above this many bytes is refused with "Memory limit exceeded"; no picture
// a task makes passes it either.
inline constexpr uint64_t decode_limit_bytes = 512ull * 1024 * 1024;

// Bytes of a width x height picture of the type, for memory budgets.
constexpr uint64_t picture_bytes(uint64_t width, uint64_t height, PixelType type) {
  return width * height * static_cast<uint64_t>(bytes_per_pixel(type));
}
// True when a width x height picture of the type stays within decode_limit_bytes (an empty one
// always does); the product is never formed past 64 bits.
constexpr bool fits_picture_budget(uint64_t width, uint64_t height, PixelType type) {
  if (width == 0 || height == 0) return true;
  return height <= decode_limit_bytes / static_cast<uint64_t>(bytes_per_pixel(type)) / width;
}

// The bytes of pictures, of files read whole and of buffers of rows: large ones are mapped from
// the system on threads whose memory the batch budget counts (platform::MapLargeBlocks).
using ByteBuffer = platform::LargeVector<uint8_t>;
// Encoded pictures, alike.
using EncodedBytes = platform::LargeString;

// Rows from the top, no padding; 16-bit samples are stored in native byte order.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelType type = PixelType::RGBA8;
  ByteBuffer data;

  size_t stride() const { return static_cast<size_t>(width) * bytes_per_pixel(type); }
  uint8_t* row(uint32_t y) { return data.data() + y * stride(); }
  const uint8_t* row(uint32_t y) const { return data.data() + y * stride(); }
  bool empty() const { return width == 0 || height == 0; }
};

// An 8-bit RGBA picture (straight alpha), the working form of drawing and composing.
using RgbaImage = Picture;

// Makes room for at least `bytes` of pixels without keeping what the buffer held; large
// buffers are given large pages, since first touching fresh memory costs more than decoding.
void reserve_pixels(ByteBuffer& data, size_t bytes);
// Readies a buffer about to grow to `bytes`: room as reserve_pixels makes it or, within its
// capacity, the part past its size mapped at once.
void grow_pixels(ByteBuffer& data, size_t bytes);

// Gives the picture the size and type, reusing its buffer when it is large enough; the pixels
// are unspecified, for a step that writes every one.
inline void size_picture(Picture& p, uint32_t width, uint32_t height, PixelType type) {
  const size_t bytes = static_cast<size_t>(width) * height * bytes_per_pixel(type);
  if (bytes > p.data.size()) grow_pixels(p.data, bytes);
  p.width = width;
  p.height = height;
  p.type = type;
  p.data.resize(bytes);
}

// Allocates a picture of the given size and type, zero-filled (transparent black for RGBA8).
inline Picture make_picture(uint32_t width, uint32_t height, PixelType type = PixelType::RGBA8) {
  Picture p;
  size_picture(p, width, height, type);
  return p;
}
