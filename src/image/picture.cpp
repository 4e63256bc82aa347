// Pixel buffers: room made without copying, large pages for the large ones, and fresh pages
// mapped in one call before they are written.
#include "image/picture.h"

#include <algorithm>

#include "platform/memory.h"

void reserve_pixels(ByteBuffer& data, size_t bytes) {
  // A buffer that grows doubles (by at most 64 MiB), so pictures of slowly growing sizes make
  // few fresh ones, each touched anew; clearing first spares the copy of pixels about to be
  // overwritten.
  const size_t grown = data.capacity() + std::min<size_t>(data.capacity(), 64u << 20);
  data.clear();
  data.reserve(std::max(bytes, grown));
  if (bytes >= (2u << 20)) platform::advise_huge_pages(data.data(), data.capacity());
  platform::prefault(data.data(), bytes);
}

void grow_pixels(ByteBuffer& data, size_t bytes) {
  if (bytes > data.capacity()) return reserve_pixels(data, bytes);
  platform::prefault(data.data() + data.size(), bytes - data.size());
}
