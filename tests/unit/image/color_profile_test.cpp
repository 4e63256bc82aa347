// Pictures stored in a wide colour space, with the profile embedded as phones and editors write
// it, read as sRGB by every decoder and every way of opening a picture; pictures that need no
// conversion read exactly as stored.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "image/codecs.h"
#include "image/color_profile.h"
#include "image/convert.h"
#include "image/image.h"
#include "image/ops.h"
#include "support/icc_files.h"
#include "support/temp_dir.h"

namespace {

ByteSpan bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

const char* format_label(ImageFormat f) { return format_name(f); }

// Four quadrants of 16x16: a colour that the conversion moves, a neutral grey, white, black;
// with alpha, the first quadrant at 77 and the rest at 200.
Picture quadrants(PixelType type, std::array<int, 3> moving) {
  Picture p = make_picture(32, 32, type);
  const int scale = bytes_per_sample(type) == 2 ? 257 : 1;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const int q = (y / 16) * 2 + x / 16;
      const std::array<int, 3> c = q == 0   ? moving
                                   : q == 1 ? std::array{128, 128, 128}
                                   : q == 2 ? std::array{255, 255, 255}
                                            : std::array{0, 0, 0};
      int v[4] = {c[0], c[1], c[2], q == 0 ? 77 : 200};
      for (int ch = 0; ch < channels_of(type); ++ch) {
        const int value = v[ch] * scale;
        if (scale == 1) p.row(y)[x * channels_of(type) + ch] = static_cast<uint8_t>(value);
        else reinterpret_cast<uint16_t*>(p.row(y))[x * channels_of(type) + ch] = static_cast<uint16_t>(value);
      }
    }
  }
  return p;
}

// The channels of the pixel at the centre of quadrant q, in 8-bit steps (16-bit ones divided).
std::array<double, 4> sample(const Picture& p, int q) {
  const uint32_t x = (q % 2) * 16 + 8, y = (q / 2) * 16 + 8;
  std::array<double, 4> out{0, 0, 0, 255};
  for (int ch = 0; ch < channels_of(p.type); ++ch) {
    const size_t i = size_t{x} * channels_of(p.type) + ch;
    out[ch] = bytes_per_sample(p.type) == 2 ? reinterpret_cast<const uint16_t*>(p.row(y))[i] / 257.0 : p.row(y)[i];
  }
  return out;
}

void expect_near(std::array<double, 4> got, std::array<int, 3> want, double tolerance, const std::string& what) {
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], tolerance) << what << " channel " << ch;
}

// Display P3's red as stored, and what it is in sRGB; Adobe RGB's soft green, whose red sRGB has
// none of (worked from the published primaries and curves: (0, 201, 93) before rounding).
constexpr std::array<int, 3> kP3Red{238, 28, 30}, kRedInSrgb{255, 0, 0};
constexpr std::array<int, 3> kAdobeGreen{100, 200, 100}, kAdobeGreenInSrgb{0, 201, 93};

}  // namespace

TEST(ColourProfiles, EveryDecoderReadsAWideGamutPictureAsSrgb) {
  struct Case {
    ImageFormat format;
    PixelType type;
    Space space;
    size_t padding = 0;
  };
  const Case cases[] = {
      {ImageFormat::Jpeg, PixelType::RGB8, Space::DisplayP3},
      {ImageFormat::Jpeg, PixelType::RGB8, Space::AdobeRgb},
      {ImageFormat::Jpeg, PixelType::RGB8, Space::DisplayP3, 150000},  // in three APP2 segments
      {ImageFormat::Png, PixelType::RGB8, Space::DisplayP3},
      {ImageFormat::Png, PixelType::RGBA8, Space::AdobeRgb},
      {ImageFormat::Png, PixelType::RGB16, Space::DisplayP3},
      {ImageFormat::Png, PixelType::RGBA16, Space::AdobeRgb},
      {ImageFormat::Tiff, PixelType::RGB8, Space::AdobeRgb},
      {ImageFormat::Tiff, PixelType::RGBA16, Space::DisplayP3},
      {ImageFormat::Webp, PixelType::RGB8, Space::DisplayP3},
      {ImageFormat::Webp, PixelType::RGBA8, Space::AdobeRgb},
  };
  for (const Case& c : cases) {
    const bool p3 = c.space == Space::DisplayP3;
    const std::string what = std::string(format_label(c.format)) + (p3 ? " P3 " : " Adobe ") +
                             std::to_string(static_cast<int>(c.type)) + " +" + std::to_string(c.padding);
    const std::string file =
        file_with_profile(c.format, quadrants(c.type, p3 ? kP3Red : kAdobeGreen), profile_of(c.space, c.padding));
    ASSERT_FALSE(file.empty()) << what;
    Picture got;
    ASSERT_TRUE(decode_image(c.format, bytes_of(file), got).ok()) << what;
    EXPECT_EQ(got.type, c.type) << what;
    const double slack = c.format == ImageFormat::Jpeg ? 4 : 1.5;
    expect_near(sample(got, 0), p3 ? kRedInSrgb : kAdobeGreenInSrgb, slack + 1, what);
    // White and black stay; P3 shares sRGB's curve, so its grey does not move either.
    expect_near(sample(got, 2), {255, 255, 255}, slack, what);
    expect_near(sample(got, 3), {0, 0, 0}, slack, what);
    if (p3) expect_near(sample(got, 1), {128, 128, 128}, slack, what);
    if (has_alpha(c.type)) {
      EXPECT_EQ(sample(got, 0)[3], 77) << what;
      EXPECT_EQ(sample(got, 1)[3], 200) << what;
    }
  }
}

TEST(ColourProfiles, APictureThatNeedsNoConversionReadsExactlyAsStored) {
  Icc broken = profile_of(Space::DisplayP3);
  broken.resize(200);
  Icc garbage(600, 0x41);
  const struct {
    const char* name;
    Icc icc;
  } profiles[] = {
      {"sRGB", profile_of(Space::Srgb)}, {"sampled sRGB", sampled_srgb_profile()}, {"cut-off profile", broken},
      {"not a profile", garbage},        {"grey profile", grey_profile()},
  };
  const struct {
    ImageFormat format;
    PixelType type;
  } files[] = {
      {ImageFormat::Jpeg, PixelType::RGB8},
      {ImageFormat::Tiff, PixelType::RGB16},
      {ImageFormat::Webp, PixelType::RGBA8},
  };
  for (const auto& f : files) {
    const Picture picture = quadrants(f.type, kP3Red);
    Picture plain, got;
    ASSERT_TRUE(decode_image(f.format, bytes_of(file_with_profile(f.format, picture, {})), plain).ok());
    for (const auto& p : profiles) {
      ASSERT_TRUE(decode_image(f.format, bytes_of(file_with_profile(f.format, picture, p.icc)), got).ok()) << p.name;
      EXPECT_EQ(got.data, plain.data) << format_label(f.format) << " with " << p.name;
    }
  }
  // libpng itself refuses to write a broken or grey profile into an RGB file: sRGB ones only.
  const Picture picture = quadrants(PixelType::RGBA16, kP3Red);
  Picture plain, got;
  ASSERT_TRUE(decode_image(ImageFormat::Png, bytes_of(file_with_profile(ImageFormat::Png, picture, {})), plain).ok());
  for (const Icc& icc : {profile_of(Space::Srgb), sampled_srgb_profile()}) {
    ASSERT_TRUE(decode_image(ImageFormat::Png, bytes_of(file_with_profile(ImageFormat::Png, picture, icc)), got).ok());
    EXPECT_EQ(got.data, plain.data) << "PNG with an sRGB profile";
  }
}

TEST(ColourProfiles, AGreyPictureKeepsItsValuesUnderAnRgbProfile) {
  Picture grey = make_picture(8, 8, PixelType::L8);
  for (size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = static_cast<uint8_t>(i * 3);
  Picture got;
  ASSERT_TRUE(decode_image(ImageFormat::Tiff,
                           bytes_of(file_with_profile(ImageFormat::Tiff, grey, profile_of(Space::DisplayP3))), got)
                  .ok());
  EXPECT_EQ(got.type, PixelType::L8);
  EXPECT_EQ(got.data, grey.data);
}

TEST(ColourProfiles, ATiffOfOtherThanRgbColoursReadsAsStoredUnderAnRgbProfile) {
  enum : uint16_t { kMinIsBlack = 1, kRgb = 2, kSeparated = 5, kCieLab = 8 };
  // Samples of every value, so that a conversion would move some.
  auto samples = [](size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + i / 7);
    return v;
  };
  const struct {
    const char* what;
    StoredTiff tiff;
    bool converted;
  } cases[] = {
      {"CMYK", {kSeparated, 4, 8, 16, 8, samples(16 * 8 * 4)}, false},
      {"Lab", {kCieLab, 3, 8, 16, 8, samples(16 * 8 * 3)}, false},
      {"4-bit grey", {kMinIsBlack, 1, 4, 16, 8, samples(8 * 8)}, false},
      {"grey in three samples", {kMinIsBlack, 3, 8, 16, 8, samples(16 * 8 * 3)}, false},
      // RGB through the same reader of every other layout is still converted.
      {"RGB in planes", {kRgb, 3, 8, 16, 8, samples(16 * 8 * 3), true}, true},
  };
  // Adobe RGB's curve moves greys too, which Display P3's (sRGB's) leaves.
  for (Space space : {Space::DisplayP3, Space::AdobeRgb}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + (space == Space::DisplayP3 ? " in Display P3" : " in Adobe RGB");
      Picture plain, got;
      ASSERT_TRUE(decode_image(ImageFormat::Tiff, bytes_of(stored_tiff(c.tiff, {})), plain).ok()) << what;
      ASSERT_TRUE(decode_image(ImageFormat::Tiff, bytes_of(stored_tiff(c.tiff, profile_of(space))), got).ok()) << what;
      EXPECT_EQ(got.type, plain.type) << what;
      EXPECT_EQ(got.data != plain.data, c.converted) << what;
    }
  }
}

TEST(ColourProfiles, EveryWayOfOpeningAJpegGivesSrgb) {
  TempDir dir;
  // 4:2:0, 96x64: a resize to 80x56 takes the planes path, one to 24x16 a reduced decode.
  Picture red = make_picture(96, 64, PixelType::RGB8);
  for (size_t i = 0; i < red.data.size(); i += 3) red.data[i] = 238, red.data[i + 1] = 28, red.data[i + 2] = 30;
  const fs::path file = dir / "p3.jpg";
  std::ofstream(file, std::ios::binary) << file_with_profile(ImageFormat::Jpeg, red, profile_of(Space::DisplayP3));
  auto centre = [](const Picture& p) {
    Picture rgb = p.type == PixelType::RGB8 ? p : convert_picture(p, PixelType::RGB8);
    const uint8_t* px = rgb.row(rgb.height / 2) + rgb.width / 2 * 3;
    return std::array<double, 4>{double(px[0]), double(px[1]), double(px[2]), 255};
  };
  Picture got, spare;
  ASSERT_TRUE(open_image(file, {}, got, spare).ok());
  expect_near(centre(got), kRedInSrgb, 4, "open");
  const Picture opened = got;
  ASSERT_TRUE(open_image(file, {.rgba = true}, got, spare).ok());
  EXPECT_EQ(got.type, PixelType::RGBA8);
  expect_near(centre(got), kRedInSrgb, 4, "open as RGBA");
  ASSERT_TRUE(open_image(file, {.grey = true}, got, spare).ok());
  EXPECT_EQ(got.data, grayscale(opened).data) << "grey made of the sRGB colours";
  ASSERT_TRUE(open_image(file, {.shrink_to = {24, 16}}, got, spare).ok());
  EXPECT_LT(got.width, 96u);
  expect_near(centre(got), kRedInSrgb, 4, "reduced decode");

  EncodedBytes bytes;
  ASSERT_TRUE(reencode_jpeg_file(file, OrientMode::AsStored, 95, bytes).value());
  ASSERT_TRUE(decode_image(ImageFormat::Jpeg, bytes_of(bytes), got).ok());
  expect_near(centre(got), kRedInSrgb, 4, "re-encoded in bands");

  ResizeBuffers buffers;
  Picture decoded, resized;
  SrgbConversion later;
  ASSERT_TRUE(
      open_for_resize(file, OrientMode::AsStored, {80, 56}, buffers, decoded, resized, nullptr, &later).value());
  EXPECT_FALSE(later);
  expect_near(centre(resized), kRedInSrgb, 4, "resized as decoded");
  // A picture left for the caller to shrink keeps its colours and the conversion still to apply.
  ASSERT_FALSE(
      open_for_resize(file, OrientMode::AsStored, {24, 16}, buffers, decoded, resized, nullptr, &later).value());
  expect_near(centre(decoded), kP3Red, 4, "kept for the caller");
  ASSERT_TRUE(later);
  later.convert(decoded);
  expect_near(centre(decoded), kRedInSrgb, 4, "converted by the caller");
  ASSERT_FALSE(open_for_resize(file, OrientMode::AsStored, {24, 16}, buffers, decoded, resized).value());
  expect_near(centre(decoded), kRedInSrgb, 4, "without a caller to convert");
}

TEST(ColourProfiles, ALargeProfileIsReadOnceForManyPictures) {
  // Two profiles of one length, each spread over 24 APP2 segments of a JPEG.
  const Icc p3 = profile_of(Space::DisplayP3, 1500000);
  const Icc adobe = profile_of(Space::AdobeRgb, 1500000 + p3.size() - profile_of(Space::AdobeRgb, 1500000).size());
  ASSERT_EQ(p3.size(), adobe.size());
  const Picture picture = quadrants(PixelType::RGB8, kP3Red);
  const std::string files[] = {file_with_profile(ImageFormat::Jpeg, picture, p3),
                               file_with_profile(ImageFormat::Jpeg, picture, adobe)};
  Picture first[2], got;
  for (int k = 0; k < 2; ++k) {
    const uint64_t read = SrgbConversion::profiles_read();
    ASSERT_TRUE(decode_image(ImageFormat::Jpeg, bytes_of(files[k]), first[k]).ok());
    EXPECT_EQ(SrgbConversion::profiles_read(), read + 1) << "picture " << k;
  }
  expect_near(sample(first[0], 0), kRedInSrgb, 5, "Display P3");
  EXPECT_NE(first[0].data, first[1].data);
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 2; ++k) {
      const uint64_t read = SrgbConversion::profiles_read();
      ASSERT_TRUE(decode_image(ImageFormat::Jpeg, bytes_of(files[k]), got).ok());
      EXPECT_EQ(SrgbConversion::profiles_read(), read) << "picture " << k << " read again";
      EXPECT_EQ(got.data, first[k].data) << "picture " << k;
    }
  }
}

TEST(ColourProfiles, ManyThreadsReadPicturesOfManyProfilesAlike) {
  // More profiles than are kept, so they come and go while other threads convert with them; each
  // picture large enough for its bands to be shared with the helper threads.
  Picture gradient = make_picture(256, 128, PixelType::RGB8);
  for (size_t i = 0; i < gradient.data.size(); ++i) gradient.data[i] = static_cast<uint8_t>(i * 7 / 3);
  std::vector<std::string> files;
  std::vector<Picture> once;
  for (size_t padding : {0, 100, 200, 300, 400, 500}) {
    for (Space space : {Space::DisplayP3, Space::AdobeRgb}) {
      files.push_back(file_with_profile(ImageFormat::Png, gradient, profile_of(space, padding)));
      once.emplace_back();
      ASSERT_TRUE(decode_image(ImageFormat::Png, bytes_of(files.back()), once.back()).ok());
    }
  }
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Picture got;
      for (size_t i = 0; i < 40; ++i) {
        const size_t k = (i * 7 + t) % files.size();
        if (!decode_image(ImageFormat::Png, bytes_of(files[k]), got).ok() || got.data != once[k].data) ++differing;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(differing.load(), 0);
}
