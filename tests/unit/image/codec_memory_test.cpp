// Each codec's memory figure (codec_memory.h) against what the codec and its library really hold:
// the growth of a child process's peak resident size while it does that codec's work alone, with
// the file's bytes and the picture already resident, as a worker of the batch tasks has them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

#include "image/codec_memory.h"
#include "image/codecs.h"
#include "image/color_profile.h"
#include "support/camera_files.h"
#include "support/child_peak.h"
#include "support/icc_files.h"
#include "support/photo_like.h"
#include "support/temp_dir.h"

namespace {

ByteSpan bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

const char* type_name(PixelType t) {
  static const char* names[] = {"L8", "LA8", "RGB8", "RGBA8", "L16", "LA16", "RGB16", "RGBA16"};
  return names[static_cast<int>(t)];
}

std::string encoded(ImageFormat format, const Picture& p) {
  EncodedBytes out;
  EXPECT_TRUE(encode_image(format, p, 90, out).ok());
  return std::string(out);
}

// ---------- TIFF layouts the decoder reads through the library's RGBA reader ----------

struct TiffFields {
  uint16_t photometric, samples, bits, compression;
};

// A TIFF of the fields in one strip, written by libtiff: RGB from the picture, grey from its
// first channel (repeated over the samples), a palette of 256 greys indexed by it.
std::string tiff_with(const Picture& rgb, TiffFields f) {
  TempDir dir;
  const fs::path path = dir / "a.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rgb.height);
  const bool ycbcr = f.photometric == PHOTOMETRIC_YCBCR;
  if (ycbcr) {
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  std::vector<uint16_t> map(256);
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(i * 257);
  if (f.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  std::vector<uint8_t> row(static_cast<size_t>(rgb.width) * f.samples);
  bool ok = true;
  for (uint32_t y = 0; ok && y < rgb.height; ++y) {
    const uint8_t* in = rgb.row(y);
    for (uint32_t x = 0; x < rgb.width; ++x) {
      for (uint16_t s = 0; s < f.samples; ++s) {
        row[size_t(x) * f.samples + s] = in[x * 3 + (f.photometric == PHOTOMETRIC_RGB || ycbcr ? s : 0)];
      }
    }
    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok ? read_file(path) : std::string();
}

// ---------- the cases ----------

struct Size {
  uint32_t width, height;
};
// Small pictures, where the fixed part of a figure dominates, and a larger one, where a figure's
// per-pixel parts must hold by themselves.
constexpr Size kSizes[] = {{600, 400}, {1200, 900}, {2400, 1800}};
// Larger still, for an encoder whose output's room, which it does not hold beside all it holds,
// would hide the loss of a part at 2400x1800.
constexpr Size kLarge{4000, 3000};

// The growth of the peak set against the figure, both in bytes a pixel, for the message.
std::string per_pixel(const ChildPeak& peak, uint64_t figure, uint32_t w, uint32_t h) {
  char text[160];
  const double px = double(w) * h;
  std::snprintf(text, sizeof text, "%ux%u: grew by %.2f B/px, counted %.2f B/px", w, h, peak.grown / px, figure / px);
  return text;
}

// Fails the case whose child failed; skips the test where no peak can be measured.
const ChildPeak* measured(const PeakResult& result, const std::string& what) {
  if (const auto* failed = std::get_if<ChildFailed>(&result)) ADD_FAILURE() << what << ": " << failed->why;
  return std::get_if<ChildPeak>(&result);
}

struct DecoderCase {
  const char* what;
  const char* name;  // the file's name, whose extension picks its decoder
  std::function<std::string(uint32_t w, uint32_t h)> file;
};

// The decoder, from the file's bytes in memory into a picture already allocated and touched (as a
// worker's kept picture is), holds what decoder_hold counts beside those two.
TEST(CodecMemory, EachDecoderHoldsNoMoreThanItsFigure) {
  if (!can_reset_peak()) GTEST_SKIP() << "this system cannot reset a process's peak resident size";
  const auto as = [](ImageFormat format, PixelType type) {
    return [=](uint32_t w, uint32_t h) { return encoded(format, photo_like(w, h, type)); };
  };
  const auto camera = [](bool progressive, bool full_chroma) {
    return [=](uint32_t w, uint32_t h) { return camera_jpeg(photo_like(w, h), progressive, full_chroma); };
  };
  const auto tiff = [](TiffFields f) { return [=](uint32_t w, uint32_t h) { return tiff_with(photo_like(w, h), f); }; };
  // The small file that readies the child carries another profile, so that the transform for the
  // measured one is made while measured.
  const auto profiled = [](ImageFormat format, PixelType type, Space space, size_t padding = 0) {
    return [=](uint32_t w, uint32_t h) {
      return file_with_profile(format, photo_like(w, h, type), profile_of(space, padding + (w < 16 ? 64 : 0)));
    };
  };
  const DecoderCase cases[] = {
      {"baseline JPEG", "a.jpg", camera(false, false)},
      // The coefficients of every block, read whole before any row comes out.
      {"progressive 4:2:0 JPEG", "a.jpg", camera(true, false)},
      {"progressive 4:4:4 JPEG", "a.jpg", camera(true, true)},
      {"lossy WebP", "a.webp", [](uint32_t w, uint32_t h) { return lossy_webp(photo_like(w, h)); }},
      // The alpha plane and its lossless decoder.
      {"lossy WebP with alpha", "a.webp", [](uint32_t w, uint32_t h) { return lossy_webp(photo_like(w, h), true); }},
      {"lossless WebP", "a.webp", as(ImageFormat::Webp, PixelType::RGB8)},
      // The two canvases the first frame is composed on.
      {"animated WebP", "a.webp",
       [](uint32_t w, uint32_t h) {
         return animated_webp({photo_like(w, h), photo_like(w, h, PixelType::RGB8, 1)}, 80);
       }},
      {"TIFF read straight into the picture", "a.tif", as(ImageFormat::Tiff, PixelType::RGB8)},
      // Through the library's RGBA reader, which holds a decoded strip: here the whole picture.
      {"TIFF of YCbCr in JPEG", "a.tif", tiff({PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG})},
      {"TIFF of a palette", "a.tif", tiff({PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_ADOBE_DEFLATE})},
      {"TIFF of grey in three samples", "a.tif", tiff({PHOTOMETRIC_MINISBLACK, 3, 8, COMPRESSION_ADOBE_DEFLATE})},
      {"PNG", "a.png", as(ImageFormat::Png, PixelType::RGB8)},
      {"16-bit PNG", "a.png", as(ImageFormat::Png, PixelType::RGBA16)},
      {"GIF", "a.gif", as(ImageFormat::Gif, PixelType::RGB8)},
      {"BMP", "a.bmp", as(ImageFormat::Bmp, PixelType::RGB8)},
      // Converted to sRGB by an embedded profile: the profile's copies and lcms2's transform.
      {"JPEG in Display P3", "a.jpg", profiled(ImageFormat::Jpeg, PixelType::RGB8, Space::DisplayP3)},
      {"JPEG with a profile of 1.5 MB in 24 segments", "a.jpg",
       profiled(ImageFormat::Jpeg, PixelType::RGB8, Space::AdobeRgb, 1500000)},
      {"16-bit PNG in Adobe RGB", "a.png", profiled(ImageFormat::Png, PixelType::RGBA16, Space::AdobeRgb)},
      {"TIFF in Display P3", "a.tif", profiled(ImageFormat::Tiff, PixelType::RGB16, Space::DisplayP3)},
      {"WebP in Adobe RGB", "a.webp", profiled(ImageFormat::Webp, PixelType::RGBA8, Space::AdobeRgb)},
  };
  for (const DecoderCase& c : cases) {
    TempDir dir;
    const ImageFormat format = *format_from_extension(fs::path(c.name).extension().string().substr(1));
    const std::string tiny = c.file(8, 8);
    Picture tiny_picture;
    ASSERT_TRUE(decode_image(format, bytes_of(tiny), tiny_picture).ok()) << c.what;
    for (const auto& size : kSizes) {
      const std::string file = c.file(size.width, size.height);
      const uint64_t figure = decoder_hold(dir.write(c.name, file));
      ASSERT_GT(figure, 0u) << c.what;
      Picture picture;  // the child's, made and touched before its peak is reset
      const PeakResult result = peak_in_child(
          [&] {
            Picture p;
            (void)decode_image(format, bytes_of(tiny), p);
            picture = make_picture(size.width, size.height, tiny_picture.type);
            std::memset(picture.data.data(), 1, picture.data.size());
          },
          [&] {
            if (!decode_image(format, bytes_of(file), picture).ok()) return uint64_t{0};
            return uint64_t{picture.width} * picture.height;
          });
      const ChildPeak* peak = measured(result, c.what);
      if (!peak) continue;
      EXPECT_EQ(peak->reported, uint64_t{size.width} * size.height) << c.what << ": the picture was not decoded";
      EXPECT_LE(peak->grown, figure) << c.what << ", " << per_pixel(*peak, figure, size.width, size.height);
    }
  }
}

struct EncoderCase {
  ImageFormat format;
  PixelType type;
  bool large = false;  // also at kLarge
};

// The encoder, from a picture in memory into an output string of its own, holds what
// encoder_hold counts: its output's room and what it holds beside the picture.
TEST(CodecMemory, EachEncoderHoldsNoMoreThanItsFigure) {
  if (!can_reset_peak()) GTEST_SKIP() << "this system cannot reset a process's peak resident size";
  const EncoderCase cases[] = {
      {ImageFormat::Jpeg, PixelType::RGBA8},
      {ImageFormat::Jpeg, PixelType::RGB8},
      {ImageFormat::Png, PixelType::RGBA8},
      {ImageFormat::Png, PixelType::RGBA16},
      {ImageFormat::Tiff, PixelType::RGBA8},
      {ImageFormat::Tiff, PixelType::RGB16},
      {ImageFormat::Bmp, PixelType::RGBA8},
      {ImageFormat::Bmp, PixelType::RGBA16},
      // An index a pixel and the colour planes of the reduction (none for at most 256 colours),
      // from another type its RGBA8 copy; the planes are gone before the output is written.
      {ImageFormat::Gif, PixelType::RGBA8, true},
      {ImageFormat::Gif, PixelType::RGB8, true},
      {ImageFormat::Gif, PixelType::L8},
      // Lossless: the library's ARGB picture, its copies, hash chain and references.
      {ImageFormat::Webp, PixelType::RGB8},
      {ImageFormat::Webp, PixelType::RGBA8},
      {ImageFormat::Webp, PixelType::RGBA16},
  };
  for (const EncoderCase& c : cases) {
    const std::string what = std::string(format_name(c.format)) + " from " + type_name(c.type);
    const Picture tiny = photo_like(8, 8, c.type);
    std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
    if (c.large) sizes.push_back(kLarge);
    for (const Size& size : sizes) {
      const Picture picture = photo_like(size.width, size.height, c.type);
      const EncoderHold hold = encoder_hold(c.format, size.width, size.height, c.type);
      const uint64_t figure = hold.output + hold.beside;
      const PeakResult result = peak_in_child(
          [&] {
            EncodedBytes out;
            (void)encode_image(c.format, tiny, 90, out);
          },
          [&] {
            EncodedBytes out;
            if (!encode_image(c.format, picture, 90, out).ok()) return uint64_t{0};
            return uint64_t{out.size()};
          });
      const ChildPeak* peak = measured(result, what);
      if (!peak) continue;
      EXPECT_GT(peak->reported, 0u) << what << ": the picture was not encoded";
      EXPECT_LE(peak->grown, figure) << what << ", " << per_pixel(*peak, figure, size.width, size.height);
    }
  }
}

// A profile's length as a TIFF's tag 34675 or a WebP's ICCP chunk gives it counts no more than
// the file holds: a corrupt length does not make a small picture wait for the whole budget.
TEST(CodecMemory, AProfilesLengthCountsNoMoreThanTheFileHolds) {
  const Picture picture = photo_like(64, 48);
  const Icc icc = profile_of(Space::DisplayP3);
  // Sets the 32-bit little-endian length at `at` (libtiff and libwebp write little-endian).
  auto forge = [](std::string file, size_t at) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(i == 0 ? 0xFE : 0xFF);
    return file;
  };
  // The count of the ICC profile's entry in IFD0.
  auto tiff_profile_count = [](const std::string& f) {
    auto u16 = [&](size_t at) { return size_t(uint8_t(f[at])) | size_t(uint8_t(f[at + 1])) << 8; };
    const size_t ifd0 = u16(4) | u16(6) << 16;
    for (size_t i = 0; i < u16(ifd0); ++i) {
      if (u16(ifd0 + 2 + 12 * i) == 34675) return ifd0 + 2 + 12 * i + 4;
    }
    return std::string::npos;
  };
  const struct {
    const char* name;
    ImageFormat format;
    std::function<size_t(const std::string&)> length_at;
  } cases[] = {
      {"a.tif", ImageFormat::Tiff, tiff_profile_count},
      {"a.webp", ImageFormat::Webp, [](const std::string& f) { return f.find("ICCP") + 4; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string profiled = file_with_profile(c.format, picture, icc);
    const size_t at = c.length_at(profiled);
    ASSERT_LT(at, profiled.size()) << c.name;
    const std::string forged = forge(profiled, at);
    const uint64_t plain = decoder_hold(dir.write(c.name, file_with_profile(c.format, picture, {})));
    const uint64_t counted = decoder_hold(dir.write(c.name, forged));
    ASSERT_GT(plain, 0u) << c.name;
    // The conversion of a profile as large as the file, and the file's bytes a TIFF's figure counts.
    EXPECT_LE(counted, plain + kColourConversionFixed + 5 * forged.size()) << c.name;
  }
}

// A hostile profile of a few hundred bytes takes lcms2 no further than its cap, and reads as no
// profile.
TEST(CodecMemory, AHostileProfileHoldsNoMoreThanTheColourCap) {
  if (!can_reset_peak()) GTEST_SKIP() << "this system cannot reset a process's peak resident size";
  for (const NamedIcc& hostile : hostile_profiles()) {
    const PeakResult result =
        peak_in_child([] { (void)SrgbConversion::from_profile(profile_of(Space::AdobeRgb)); },
                      [&] { return uint64_t{1} + bool(SrgbConversion::from_profile(hostile.icc)); });
    const ChildPeak* peak = measured(result, hostile.name);
    if (!peak) continue;
    EXPECT_EQ(peak->reported, 1u) << hostile.name << " converts";
    EXPECT_LE(peak->grown, kMaxColourMemoryBytes) << hostile.name;
  }
}

// A child that crashes or exits with a status is a failure of its own, told apart from a system
// that cannot measure.
TEST(ChildPeak, AChildThatDoesNotReportIsAFailure) {
  if (!can_reset_peak()) GTEST_SKIP() << "this system cannot reset a process's peak resident size";
  const struct {
    const char* what;
    std::function<uint64_t()> work;
    const char* why;
  } cases[] = {
      {"aborted", []() -> uint64_t { std::abort(); }, "killed by signal 6"},
      {"exited", []() -> uint64_t { _exit(7); }, "exited with status 7"},
      {"threw", []() -> uint64_t { throw std::runtime_error("no"); }, "threw"},
  };
  for (const auto& c : cases) {
    const PeakResult result = peak_in_child([] {}, c.work);
    const auto* failed = std::get_if<ChildFailed>(&result);
    ASSERT_NE(failed, nullptr) << c.what;
    EXPECT_NE(failed->why.find(c.why), std::string::npos) << c.what << ": " << failed->why;
  }
  const PeakResult fine = peak_in_child([] {}, [] { return uint64_t{5}; });
  ASSERT_TRUE(std::holds_alternative<ChildPeak>(fine));
  EXPECT_EQ(std::get<ChildPeak>(fine).reported, 5u);
}

}  // namespace
