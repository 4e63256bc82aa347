// libFuzzer target for the EXIF orientation reader and the header size readers of JPEG, TIFF,
// PNG, GIF and WebP (our own parsers of untrusted bytes).
#include <cstddef>
#include <cstdint>

#include "image/codec_parts.h"
#include "image/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSpan bytes(data, size);
  (void)exif_orientation(bytes);
  MemorySource src(bytes);
  for (ImageFormat f : {ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Png, ImageFormat::Gif, ImageFormat::Webp}) {
    (void)codec::read_size(f, src);
  }
  return 0;
}
