// libFuzzer target for the BMP decoder and the BMP header size reader.
#include <cstddef>
#include <cstdint>

#include "image/codec_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSpan bytes(data, size);
  MemorySource src(bytes);
  auto header = codec::read_size(ImageFormat::Bmp, src);
  // Large claimed sizes only exercise the allocation; the limit itself is covered by unit tests.
  if (header && uint64_t{header->width} * header->height > (1u << 20)) return 0;
  Picture picture;
  if (codec::decode_bmp(bytes, picture)) {
    EncodedBytes out;
    (void)codec::encode_bmp(picture, out);
  }
  return 0;
}
