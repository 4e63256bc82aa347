// libFuzzer target for reading an embedded ICC profile and converting pixels of every type it
// converts with it (lcms2 in its capped context, through the program's own conversion).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/color_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SrgbConversion colour = SrgbConversion::from_profile({data, size});
  if (!colour) return 0;
  for (PixelType type : {PixelType::RGB8, PixelType::RGBA8, PixelType::RGB16, PixelType::RGBA16}) {
    Picture picture = make_picture(5, 3, type);
    for (size_t i = 0; i < picture.data.size(); ++i) picture.data[i] = data[i % size];
    colour.convert(picture);
  }
  return 0;
}
