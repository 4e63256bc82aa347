// Through libjpeg and libwebp directly, as other programs write such files.
#include "support/camera_files.h"

#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>

#include "image/convert.h"

// libjpeg writes into a buffer that jpeg_mem_dest allocates and grows; mem and size are filled
// only by jpeg_finish_compress.
std::string camera_jpeg(const Picture& rgb, bool progressive, bool full_chroma, const std::vector<uint8_t>& icc,
                        int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = rgb.width, c.image_height = rgb.height, c.input_components = 3, c.in_color_space = JCS_RGB;
  // jpeg_set_defaults needs the colour space and component count set first, and it resets anything
  // set before it, so quality and sampling come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // By default the luma component has 2x2 sampling against 1x1 chroma (4:2:0); setting luma to 1x1
  // makes every component whole (4:4:4).
  if (full_chroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // The profile must be written after jpeg_start_compress and before the first scanline.
  if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
  while (c.next_scanline < c.image_height) {
    // JSAMPROW is non-const in libjpeg's interface; the rows are only read.
    JSAMPROW row = const_cast<uint8_t*>(rgb.row(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The buffer comes from malloc inside libjpeg, so it is copied and then released with free.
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
    // Starting at 3 and stepping by 4 visits only the alpha byte of each RGBA pixel.
    for (size_t i = 3; i < rgba.data.size(); i += 4) {
      seed = seed * 1664525u + 1013904223u;
      // A per-pixel ramp of 0 to 250 plus 0 to 7 from the top three bits of a linear congruential
      // generator; a sum over 255 wraps, e.g. 250+7 = 257 becomes 1.
      rgba.data[i] = static_cast<uint8_t>(i / 4 % 251 + (seed >> 29));
    }
    size = WebPEncodeRGBA(rgba.data.data(), static_cast<int>(rgba.width), static_cast<int>(rgba.height),
                          static_cast<int>(rgba.stride()), 80, &mem);
  } else {
    size = WebPEncodeRGB(rgb.data.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                         static_cast<int>(rgb.stride()), 80, &mem);
  }
  std::string out(reinterpret_cast<char*>(mem), size);
  // The encoder allocates the output, so it is freed with WebPFree after copying.
  WebPFree(mem);
  return out;
}

std::string animated_webp(const std::vector<Picture>& frames, std::optional<int> lossy_quality) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  // The canvas takes the first frame's size; every frame is imported at that size.
  const int w = static_cast<int>(frames.front().width), h = static_cast<int>(frames.front().height);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = lossy_quality ? 0 : 1;
  if (lossy_quality) config.quality = static_cast<float>(*lossy_quality);
  int timestamp = 0;
  for (const Picture& frame : frames) {
    const Picture rgba = convert_picture(frame, PixelType::RGBA8);
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = w, picture.height = h;
    WebPPictureImportRGBA(&picture, rgba.data.data(), static_cast<int>(rgba.stride()));
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // A final null frame marks the end, and its timestamp gives the last frame its 100 ms as well.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}
