// Pixel buffers: room made without copying, and large pages for the large ones.
#include "image/picture.h"

#include <algorithm>

#include "platform/memory.h"

void reserve_pixels(std::vector<uint8_t>& data, size_t bytes) {
  // A buffer that grows doubles (by at most 64 MiB), so pictures of slowly growing sizes make
  // few fresh ones, each touched anew; clearing first spares the copy of pixels about to be
  // overwritten.
  const size_t grown = data.capacity() + std::min<size_t>(data.capacity(), 64u << 20);
  data.clear();
  data.reserve(std::max(bytes, grown));
  if (bytes >= (2u << 20)) platform::advise_huge_pages(data.data(), data.capacity());
}
