// Pixel buffers: room made without copying, and large pages for the large ones.
#include "image/picture.h"

#include <algorithm>

#include "platform/memory.h"

void reserve_pixels(std::vector<uint8_t>& data, size_t bytes) {
  // A buffer that grows takes half as much again, so pictures of slowly growing sizes do not
  // each make a fresh one; clearing first spares the copy of pixels about to be overwritten.
  const size_t grown = data.capacity() + data.capacity() / 2;
  data.clear();
  data.reserve(std::max(bytes, grown));
  if (bytes >= (2u << 20)) platform::advise_huge_pages(data.data(), data.capacity());
}
