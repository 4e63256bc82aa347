// Pictures with known pixels for the image tests, and small byte helpers.
#pragma once

#include <cstdint>
#include <string>

#include "image/picture.h"

// Every sample differs from its neighbours: a deterministic pattern per pixel and channel.
inline Picture pattern_picture(uint32_t w, uint32_t h, PixelType type) {
  Picture p = make_picture(w, h, type);
  const int ch = channels_of(type);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < ch; ++c) {
        uint32_t v = (x * 37 + y * 101 + static_cast<uint32_t>(c) * 59 + x * y) & 0xFF;
        if (c == ch - 1 && has_alpha(type)) v = (x + y) % 3 == 0 ? 0 : v;  // some fully transparent pixels
        size_t i = (static_cast<size_t>(y) * w + x) * ch + c;
        if (bytes_per_sample(type) == 1) {
          p.data[i] = static_cast<uint8_t>(v);
        } else {
          reinterpret_cast<uint16_t*>(p.data.data())[i] = static_cast<uint16_t>(v * 257 + (x & 1) * 3);
        }
      }
    }
  }
  return p;
}

inline Picture filled(uint32_t w, uint32_t h, PixelType type, std::initializer_list<uint8_t> px) {
  Picture p = make_picture(w, h, type);
  for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = *(px.begin() + i % px.size());
  return p;
}

inline const uint8_t* pixel(const Picture& p, uint32_t x, uint32_t y) {
  return p.row(y) + static_cast<size_t>(x) * bytes_per_pixel(p.type);
}

inline std::string rgba_text(const Picture& p, uint32_t x, uint32_t y) {
  const uint8_t* q = pixel(p, x, y);
  std::string s;
  for (int c = 0; c < channels_of(p.type); ++c) s += (c ? "," : "") + std::to_string(q[c]);
  return s;
}
