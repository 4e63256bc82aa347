// Through libjpeg and libwebp directly, as other programs write such files.
#include "support/camera_files.h"

#include <jpeglib.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>

#include "image/convert.h"

std::string camera_jpeg(const Picture& rgb, bool progressive, bool full_chroma) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = rgb.width, c.image_height = rgb.height, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 92, TRUE);
  if (full_chroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb.row(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

std::string lossy_webp(const Picture& rgb, bool alpha) {
  uint8_t* mem = nullptr;
  size_t size = 0;
  if (alpha) {
    Picture rgba = convert_picture(rgb, PixelType::RGBA8);
    uint32_t seed = 7;
    for (size_t i = 3; i < rgba.data.size(); i += 4) {
      seed = seed * 1664525u + 1013904223u;
      rgba.data[i] = static_cast<uint8_t>(i / 4 % 251 + (seed >> 29));
    }
    size = WebPEncodeRGBA(rgba.data.data(), static_cast<int>(rgba.width), static_cast<int>(rgba.height),
                          static_cast<int>(rgba.stride()), 80, &mem);
  } else {
    size = WebPEncodeRGB(rgb.data.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                         static_cast<int>(rgb.stride()), 80, &mem);
  }
  std::string out(reinterpret_cast<char*>(mem), size);
  WebPFree(mem);
  return out;
}

namespace {

std::string le24(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF)}; }
std::string le32(uint32_t v) { return le24(v) + char(v >> 24); }
std::string chunk(const char* tag, const std::string& body) {
  return std::string(tag, 4) + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? "\0" : "");
}

}  // namespace

std::string animated_webp(const Picture& rgb, int frames) {
  const uint32_t w = rgb.width, h = rgb.height;
  std::string body = chunk("VP8X", std::string("\x02\0\0\0", 4) + le24(w - 1) + le24(h - 1)) +
                     chunk("ANIM", std::string(4, '\0') + std::string(2, '\0'));
  Picture frame = make_picture(w, h, rgb.type);
  for (int f = 0; f < frames; ++f) {
    for (uint32_t y = 0; y < h; ++y) std::memcpy(frame.row(y), rgb.row((y + uint32_t(f)) % h), frame.stride());
    // A still WebP's chunks after its 12-byte RIFF header are the frame's data; each frame
    // covers the canvas, 100 ms, not blended.
    const std::string still = lossy_webp(frame);
    body += chunk("ANMF", le24(0) + le24(0) + le24(w - 1) + le24(h - 1) + le24(100) + char(0x02) + still.substr(12));
  }
  return "RIFF" + le32(static_cast<uint32_t>(body.size() + 4)) + "WEBP" + body;
}
