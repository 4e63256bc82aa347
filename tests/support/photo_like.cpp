/*
 * Fills a picture sample by sample from three smooth fields (a ramp across, a ramp down and a sine
 * along each diagonal) and adds to each colour sample a grain drawn from a hash of the seed, the
 * pixel's place and the channel, so the result depends only on the arguments. Levels are worked
 * out in 0..255 and widened when the type has two-byte samples.
 */
#include "support/photo_like.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

uint32_t hash32(uint32_t x) {
  // Mixes the bits by xor-shifts and multiplies; only the top four bits of the result are used
  // below.
  x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
  return x;
}

}  // namespace

Picture photo_like(uint32_t width, uint32_t height, PixelType type, uint32_t seed) {
  Picture p = make_picture(width, height, type);
  const int channels = channels_of(type), colours = has_alpha(type) ? channels - 1 : channels;
  const int sample = bytes_per_sample(type);
  // The waves along each diagonal, worked out once.
  std::vector<double> wave(size_t{width} + height);
  // x + y runs up to width + height - 2, so this many entries cover every diagonal; values stay
  // within 28..228 before the grain.
  for (size_t d = 0; d < wave.size(); ++d) wave[d] = 128 + 100 * std::sin(d * 0.02 + seed * 1.7);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = p.row(y);
    for (uint32_t x = 0; x < width; ++x) {
      const double field[3] = {255.0 * x / width, 255.0 * y / height, wave[x + y]};
      for (int c = 0; c < channels; ++c) {
        uint32_t level = 255;
        if (c < colours) {
          const double base = colours == 1 ? (field[0] + field[1] + field[2]) / 3 : field[c];
          // The top four bits give 0..15, so the grain is -8..7; the index folds in the channel so
          // each sample of a pixel draws its own grain.
          const int grain = static_cast<int>(hash32(seed * 0x9E3779B9u ^ ((y * width + x) * 4 + c)) >> 28) - 8;
          // The clamp keeps ramp ends inside the byte: a base of 250 with grain 7 gives 255, not
          // 257.
          level = static_cast<uint32_t>(std::clamp(base + grain, 0.0, 255.0));
        }
        uint8_t* at = row + (size_t{x} * channels + c) * sample;
        if (sample == 1) {
          *at = static_cast<uint8_t>(level);
        } else {
          // Times 257 maps 255 to 65535 and 0 to 0, so 16-bit pictures span the full range; memcpy
          // stores the value in host byte order.
          const uint16_t wide = static_cast<uint16_t>(level * 257);
          std::memcpy(at, &wide, 2);
        }
      }
    }
  }
  return p;
}
