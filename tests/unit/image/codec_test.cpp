// Codecs through the file API: round trips of every pixel type per format, the decode limit,
// exact error texts, truncated and garbage files, and saving rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>

#include <jpeglib.h>

#include "image/codec_memory.h"
#include "image/codecs.h"
#include "image/convert.h"
#include "image/image.h"
#include "image/row_follower.h"
#include "image_test_util.h"
#include "support/temp_dir.h"

namespace {

// Runs each codec through the file and in-memory API and checks the results against pictures built
// in the test. Pictures come from pattern_picture or filled, go through save_image and load_image
// or the encode and decode calls, and are compared byte for byte, or by mean absolute difference
// where the format is lossy. Hand-built headers made with the le16, le32 and be16 helpers feed the
// decode-limit tests. Error texts are matched against their load, save or create-file prefixes,
// each followed by a full-width colon. Every file lives in a TempDir owned by its test.
const PixelType kAllTypes[] = {PixelType::L8,  PixelType::LA8,  PixelType::RGB8,  PixelType::RGBA8,
                               PixelType::L16, PixelType::LA16, PixelType::RGB16, PixelType::RGBA16};

// Low byte first: le16(0x1234) gives the bytes 0x34, 0x12. le32 joins two such halves, low half
// first, and be16 puts the high byte first, as JPEG segment lengths and sizes need.
std::string le16(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }

// Indexes the names by the enum's integer value, so it relies on PixelType running from 0 to 7 in
// the order of this list, the same order as kAllTypes.
const char* type_name(PixelType t) {
  static const char* names[] = {"L8", "LA8", "RGB8", "RGBA8", "L16", "LA16", "RGB16", "RGBA16"};
  return names[static_cast<int>(t)];
}

// What each lossless format gives back for a picture of each type.
PixelType stored_type(const std::string& ext, PixelType t) {
  // PNG and TIFF give back the type they were given. GIF always gives RGBA8. BMP and WebP give an
  // 8-bit colour type and keep alpha only when the source has it: LA16 comes back as RGBA8 and L16
  // as RGB8.
  if (ext == "png" || ext == "tiff") return t;
  if (ext == "gif") return PixelType::RGBA8;
  const int ch = channels_of(t);
  if (ext == "bmp") return ch == 1 ? PixelType::RGB8 : has_alpha(t) ? PixelType::RGBA8 : PixelType::RGB8;
  return has_alpha(t) ? PixelType::RGBA8 : PixelType::RGB8;  // webp
}

// Each format is saved and reloaded from a 37x23 picture of every pixel type. The reload must have
// the type stored_type predicts and exactly the bytes of the source converted to that type.
TEST(ImageCodecs, LosslessFormatsRoundTripEveryPixelType) {
  TempDir dir;
  for (std::string ext : {"png", "tiff", "bmp", "webp"}) {
    for (PixelType t : kAllTypes) {
      SCOPED_TRACE(ext + " " + type_name(t));
      Picture src = pattern_picture(37, 23, t);
      fs::path path = dir / ("rt_" + std::string(type_name(t)) + "." + ext);
      ASSERT_TRUE(save_image(src, path, 90).ok());
      auto back = load_image(path);
      ASSERT_TRUE(back.ok()) << back.error();
      PixelType want = stored_type(ext, t);
      ASSERT_EQ(back->type, want);
      ASSERT_EQ(back->width, 37u);
      ASSERT_EQ(back->height, 23u);
      Picture expected = convert_picture(src, want);
      // For a grey source saved as BMP, the expected picture is first cut to 8-bit grey and then
      // widened. With L16, this makes the expected value lose its low byte before becoming RGB8.
      if (ext == "bmp" && channels_of(t) == 1) expected = convert_picture(convert_picture(src, PixelType::L8), want);
      EXPECT_EQ(back->data, expected.data);
    }
  }
}

TEST(ImageCodecs, EncodersWriteIntoTheRoomTheyTakeFirst) {
  // Grown by doubling, the output would hold its old and new buffer at once: each encoder takes
  // the room the memory budget counts for it before the first byte, and never grows past it.
  const Picture noisy = pattern_picture(333, 257, PixelType::RGBA8);
  // Six encoders, each fed an RGBA8 picture and an RGB16 one converted from the same noisy
  // pattern. Quality 100 is used so that the output is as large as it gets.
  for (ImageFormat f : {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Gif, ImageFormat::Webp, ImageFormat::Tiff,
                        ImageFormat::Bmp}) {
    for (PixelType type : {PixelType::RGBA8, PixelType::RGB16}) {
      const Picture p = convert_picture(noisy, type);
      EncodedBytes out;
      ASSERT_TRUE(encode_image(f, p, 100, out).ok()) << format_name(f);
      const EncoderHold hold = encoder_hold(f, p.width, p.height, p.type);
      EXPECT_LE(out.size(), hold.output) << format_name(f);
      // A BMP knows its whole size before it writes, and takes just that.
      const uint64_t room = f == ImageFormat::Bmp ? out.size() : hold.output;
      EXPECT_EQ(out.capacity(), room) << format_name(f) << " grew past the room it took";
    }
  }
}

// Three listed RGBA values, one of them fully transparent zeros, must come back bit for bit. The
// 64x64 pattern has more colours than a GIF palette holds, so it is only checked to stay close.
TEST(ImageCodecs, GifKeepsAFewColoursExactlyAndReducesMany) {
  TempDir dir;
  Picture few = filled(20, 10, PixelType::RGBA8, {10, 200, 30, 255, 0, 0, 0, 0, 250, 250, 5, 255});
  ASSERT_TRUE(save_image(few, dir / "few.gif", 0).ok());
  auto back = load_image(dir / "few.gif");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->type, PixelType::RGBA8);
  EXPECT_EQ(back->data, few.data);

  Picture many = pattern_picture(64, 64, PixelType::RGB8);
  ASSERT_TRUE(save_image(many, dir / "many.gif", 0).ok());
  back = load_image(dir / "many.gif");
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->width, 64u);
  double diff = 0;
  Picture want = convert_picture(many, PixelType::RGBA8);
  // Summed over every byte of the RGBA8 form, alpha included, so the limit of 40 is a mean per
  // channel out of 255.
  for (size_t i = 0; i < want.data.size(); ++i) diff += std::abs(int(want.data[i]) - int(back->data[i]));
  EXPECT_LT(diff / want.data.size(), 40.0);
}

// Sums the absolute difference byte by byte and divides by a's size. For example, {10, 20} against
// {13, 18} gives (3 + 2) / 2 = 2.5. b must hold at least as many bytes as a, and empty data
// divides by zero.
double mean_abs_diff(const Picture& a, const Picture& b) {
  double d = 0;
  for (size_t i = 0; i < a.data.size(); ++i) d += std::abs(int(a.data[i]) - int(b.data[i]));
  return d / a.data.size();
}

// A single colour keeps JPEG's loss small, so a mean error under 3 is required for every type.
// Alpha is dropped and grey types come back as RGB8.
TEST(ImageCodecs, JpegSavesRgbFromEveryTypeAndReadsItBack) {
  TempDir dir;
  for (PixelType t : kAllTypes) {
    SCOPED_TRACE(type_name(t));
    Picture src = convert_picture(filled(64, 48, PixelType::RGBA8, {90, 160, 40, 255}), t);
    ASSERT_TRUE(save_jpeg(src, dir / "a.jpg", 95).ok());
    auto back = load_image(dir / "a.jpg");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->type, PixelType::RGB8);  // grey becomes RGB too
    EXPECT_LT(mean_abs_diff(*back, convert_picture(src, PixelType::RGB8)), 3.0);
  }
}

// A CMYK JPEG as Adobe software writes it (inverted samples, Adobe marker).
EncodedBytes cmyk_jpeg(const Picture& rgb) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = rgb.width, cinfo.image_height = rgb.height;
  cinfo.input_components = 4, cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(rgb.width * 4);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* in = rgb.row(cinfo.next_scanline);
    for (uint32_t x = 0; x < rgb.width; ++x) {
      // K is the largest of R, G and B, and each of C, M and Y is its channel scaled by 255 / K.
      // For RGB (100, 50, 0), K = 100 and the row gets (255, 127, 0, 100). A black pixel gets all
      // zeros, which avoids dividing by zero.
      const uint8_t k = std::max({in[x * 3], in[x * 3 + 1], in[x * 3 + 2]});
      for (int c = 0; c < 3; ++c) row[x * 4 + c] = static_cast<uint8_t>(k ? in[x * 3 + c] * 255 / k : 0);
      row[x * 4 + 3] = k;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  EncodedBytes out(reinterpret_cast<char*>(buf), len);
  std::free(buf);
  return out;
}

// A view over the string's bytes, so the string must outlive the span.
ByteSpan span_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Asking the decoder for grey or RGBA directly must give the same bytes as a plain decode followed
// by convert_picture. This is checked for RGB, grey and CMYK sources at full size and at half
// size.
TEST(ImageCodecs, JpegGreyAndRgbaDecodesEqualDecodingThenConverting) {
  const Picture colour = pattern_picture(37, 22, PixelType::RGB8);
  EncodedBytes rgb, grey;
  ASSERT_TRUE(encode_jpeg(colour, 90, rgb).ok());
  ASSERT_TRUE(encode_jpeg(convert_picture(colour, PixelType::L8), 90, grey).ok());
  for (auto [name, bytes] : {std::pair{"rgb", rgb}, std::pair{"grey", grey}, std::pair{"cmyk", cmyk_jpeg(colour)}}) {
    for (uint32_t shrink : {1u, 2u}) {
      Picture full;
      ASSERT_TRUE(decode_jpeg(span_of(bytes), full, {.shrink = shrink}).ok()) << name;
      for (PixelType type : {PixelType::L8, PixelType::RGBA8}) {
        // The target starts as a 5x5 RGBA16 picture, so the decoder has to resize and retype it
        // rather than rely on its shape.
        Picture direct = make_picture(5, 5, PixelType::RGBA16);
        const JpegDecode how{.shrink = shrink, .grey = type == PixelType::L8, .rgba = type == PixelType::RGBA8};
        ASSERT_TRUE(decode_jpeg(span_of(bytes), direct, how).ok()) << name;
        EXPECT_EQ(direct.type, type);
        EXPECT_EQ(direct.data, convert_picture(full, type).data)
            << name << " at 1/" << shrink << " as " << static_cast<int>(type);
      }
    }
  }
}

// The expected bytes come from decoding the whole picture first and then encoding it as RGB at
// quality 85. got must match them byte for byte even though the encoder reads rows while the
// decoder is still writing them.
TEST(ImageCodecs, EncodingRowsAsTheDecoderFinishesThemGivesTheBytesOfEncodingAfterDecoding) {
  // Heights around the decoder's strip of 16 rows; colour and grey; the encoder on its own
  // thread, let through only to the rows the decoder reports done.
  for (uint32_t h : {1u, 15u, 16u, 17u, 70u}) {
    const Picture colour = pattern_picture(45, h, PixelType::RGB8);
    EncodedBytes rgb, grey;
    ASSERT_TRUE(encode_jpeg(colour, 90, rgb).ok());
    ASSERT_TRUE(encode_jpeg(convert_picture(colour, PixelType::L8), 90, grey).ok());
    for (auto [name, bytes] : {std::pair{"rgb", rgb}, std::pair{"grey", grey}}) {
      Picture whole;
      ASSERT_TRUE(decode_jpeg(span_of(bytes), whole, {.rgba = true}).ok());
      EncodedBytes want, got;
      ASSERT_TRUE(encode_jpeg(whole, 85, want, JpegGrey::AsRgb).ok());
      Picture picture;
      RowFollower encoder(picture, 85, got);
      std::vector<uint32_t> reports;
      const JpegDecode how{.rgba = true, .on_rows = [&](uint32_t rows) {
                             // The encoder thread starts on the first report only. Each report
                             // then opens the gate to the count of finished rows, so the encoder
                             // never reads past them.
                             if (reports.empty()) { ASSERT_TRUE(encoder.start()); }
                             reports.push_back(rows);
                             encoder.open_to(rows);
                           }};
      ASSERT_TRUE(decode_jpeg(span_of(bytes), picture, how).ok());
      // Bytes made after decoding would hide a fault in the encoding that followed.
      EXPECT_TRUE(encoder.finish([] { ADD_FAILURE() << "encoded again after decoding"; })) << name << " " << h;
      EXPECT_TRUE(got == want) << name << " " << h;
      ASSERT_FALSE(reports.empty());
      // The last report must cover the full height, and reports must never go down, since the
      // encoder reads every row up to the count it has been given.
      EXPECT_EQ(reports.back(), h);
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    }
  }
}

// The gate lets through 20 of 40 rows and another thread then abandons it. Whether the abandon
// lands before or after the encoder reaches row 20, encode_jpeg must return a failure.
TEST(ImageCodecs, EncodingBehindAGateThatIsGivenUpFails) {
  const Picture picture = pattern_picture(30, 40, PixelType::RGB8);
  RowGate gate;
  gate.open_to(20);
  EncodedBytes out;
  std::thread giver([&] { gate.abandon(); });
  EXPECT_FALSE(encode_jpeg(picture, 90, out, JpegGrey::Keep, &gate).ok());
  giver.join();
}

TEST(ImageCodecs, EncodingBandsGivesTheBytesOfEncodingTheWholePicture) {
  // Heights below, at and around the band of rows, so the last band is short or full.
  for (PixelType type : {PixelType::RGB8, PixelType::RGBA8}) {
    // With h = 2 * kJpegBandRows + 5 there are three bands, the last holding 5 rows. With h =
    // kJpegBandRows there is one full band, and 1x1 gives one band of one row.
    for (auto [w, h] : {std::pair{1u, 1u}, {37u, 22u}, {19u, kJpegBandRows}, {70u, 2 * kJpegBandRows + 5}}) {
      const Picture whole = pattern_picture(w, h, type);
      // Quality 0 and 250 check that the band encoder clamps quality the same way encode_jpeg
      // does.
      for (uint32_t quality : {0u, 77u, 250u}) {
        EncodedBytes want, got = "left from before";
        ASSERT_TRUE(encode_jpeg(whole, quality, want, JpegGrey::AsRgb).ok());
        // The band buffer starts as 300x2 L8, and fill asserts that each call receives it at width
        // w and the source type. This shows that encode_jpeg_bands reshapes the buffer it is lent.
        Picture band = make_picture(300, 2, PixelType::L8);  // a reused buffer of another shape
        std::vector<uint32_t> starts;
        auto fill = [&](uint32_t y0, Picture& b) {
          starts.push_back(y0);
          ASSERT_EQ(std::make_tuple(b.width, b.type), std::make_tuple(w, type));
          for (uint32_t y = 0; y < b.height; ++y) std::memcpy(b.row(y), whole.row(y0 + y), whole.stride());
        };
        ASSERT_TRUE(encode_jpeg_bands(w, h, type, quality, fill, band, got).ok());
        EXPECT_TRUE(got == want) << int(type) << " " << w << "x" << h << " q" << quality;
        // One fill per band, that is ceil(h / kJpegBandRows). For 70 x (2k + 5) that is (2k + 5 +
        // k - 1) / k = 3.
        EXPECT_EQ(starts.size(), (h + kJpegBandRows - 1) / kJpegBandRows);
      }
    }
  }
  // What encode_jpeg refuses is refused alike, and so is a type given whole to encode_jpeg only.
  Picture band;
  // out starts non-empty, and the first refusal must leave it empty, so a failed call never leaves
  // stale output behind. Width 0, width 70000 (above JPEG's 65535 limit) and RGB16 are all
  // refused.
  EncodedBytes out = "stale";
  const JpegBands none = [](uint32_t, Picture&) {};
  EXPECT_FALSE(encode_jpeg_bands(0, 5, PixelType::RGB8, 90, none, band, out).ok());
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(encode_jpeg_bands(70000, 5, PixelType::RGB8, 90, none, band, out).ok());
  EXPECT_FALSE(encode_jpeg_bands(5, 5, PixelType::RGB16, 90, none, band, out).ok());
}

// transcode_jpeg must produce exactly the bytes of decode_jpeg followed by encode_jpeg as RGB at
// the same quality. Its result is ok and holds true when the JPEG was handled without a picture.
TEST(ImageCodecs, JpegTranscodeGivesTheBytesOfDecodingThenEncoding) {
  // Band by band (16 rows) against the whole picture: heights around the band size, grey
  // files (written as colour), several qualities.
  for (auto [w, h] : {std::pair{37u, 22u}, {300u, 17u}, {1u, 9u}, {64u, 48u}}) {
    const Picture colour = pattern_picture(w, h, PixelType::RGB8);
    EncodedBytes rgb, grey;
    ASSERT_TRUE(encode_jpeg(colour, 95, rgb).ok());
    ASSERT_TRUE(encode_jpeg(convert_picture(colour, PixelType::L8), 95, grey).ok());
    for (auto [name, bytes] : {std::pair{"rgb", rgb}, std::pair{"grey", grey}}) {
      Picture decoded;
      ASSERT_TRUE(decode_jpeg(span_of(bytes), decoded, {}).ok());
      for (uint32_t quality : {50u, 90u, 0u}) {
        EncodedBytes want, got = "stale";
        ASSERT_TRUE(encode_jpeg(decoded, quality, want, JpegGrey::AsRgb).ok());
        auto done = transcode_jpeg(span_of(bytes), quality, got);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_TRUE(*done);
        EXPECT_TRUE(got == want) << name << " " << w << "x" << h << " q" << quality;
      }
    }
  }
  // Noise compresses badly: written again at quality 100 it outgrows the room first given for it,
  // and one string reused for a large, a small and a large output holds each exactly.
  Picture noise;
  size_picture(noise, 640, 480, PixelType::RGB8);
  // A fixed seed keeps the noise, and so the sizes compared below, the same on every run.
  std::mt19937 rng(7);
  for (uint8_t& v : noise.data) v = static_cast<uint8_t>(rng());
  EncodedBytes noisy, small;
  ASSERT_TRUE(encode_jpeg(noise, 80, noisy).ok());
  ASSERT_TRUE(encode_jpeg(pattern_picture(37, 22, PixelType::RGB8), 80, small).ok());
  EncodedBytes reused;
  // One string is reused for the large noisy source, then the small one, then the noisy one again.
  // Each output must equal its own reference, so nothing may remain from the previous call.
  for (const EncodedBytes* source : {&noisy, &small, &noisy}) {
    Picture decoded;
    ASSERT_TRUE(decode_jpeg(span_of(*source), decoded, {}).ok());
    EncodedBytes want;
    ASSERT_TRUE(encode_jpeg(decoded, 100, want, JpegGrey::AsRgb).ok());
    ASSERT_TRUE(transcode_jpeg(span_of(*source), 100, reused).ok());
    EXPECT_TRUE(reused == want) << want.size() << " bytes from " << source->size();
  }
  // The last output must exceed its source by more than an eighth. For a 400000-byte source that
  // means over 450000 bytes, which forces the output past its first room.
  EXPECT_GT(reused.size(), noisy.size() + noisy.size() / 8) << "the output outgrew its first room";
  EncodedBytes out = "stale";
  // A CMYK file is not transcoded directly: the call succeeds but returns false and leaves out
  // empty, so the caller has to decode it to a picture instead.
  auto cmyk = transcode_jpeg(span_of(cmyk_jpeg(pattern_picture(20, 10, PixelType::RGB8))), 90, out);
  ASSERT_TRUE(cmyk.ok());
  EXPECT_FALSE(*cmyk) << "CMYK goes through a picture";
  EXPECT_TRUE(out.empty());
  // A file that begins with a JPEG start marker and then holds junk must fail with the very same
  // error text decode_jpeg gives, and it must also clear the output.
  const std::string junk = "\xFF\xD8not a jpeg at all";
  Picture p;
  auto broken = transcode_jpeg(span_of(junk), 90, out);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), decode_jpeg(span_of(junk), p, {}).error());
  EXPECT_TRUE(out.empty());
}

// L8 and LA8 written as colour must give the same bytes as their RGB8 conversion, at sizes from
// 1x9 to 37x22 and at three qualities.
TEST(ImageCodecs, GreyWrittenAsColourGivesTheSameFileAsItsRgb) {
  // Grey goes to the encoder as YCbCr without a colour conversion: the bytes must not change.
  for (auto [w, h] : {std::pair{37u, 22u}, {16u, 16u}, {1u, 9u}}) {
    for (PixelType type : {PixelType::L8, PixelType::LA8}) {
      const Picture grey = pattern_picture(w, h, type);
      for (uint32_t quality : {50u, 90u, 100u}) {
        EncodedBytes direct, via_rgb;
        ASSERT_TRUE(encode_jpeg(grey, quality, direct, JpegGrey::AsRgb).ok());
        ASSERT_TRUE(encode_jpeg(convert_picture(grey, PixelType::RGB8), quality, via_rgb).ok());
        EXPECT_TRUE(direct == via_rgb) << type_name(type) << " " << w << "x" << h << " q" << quality;
      }
    }
  }
}

TEST(ImageCodecs, JpegReducedDecodeRoundsSidesUpAndKeepsTheLimitOfTheStoredSize) {
  EncodedBytes bytes;
  ASSERT_TRUE(encode_jpeg(filled(101, 40, PixelType::RGB8, {200, 100, 50}), 95, bytes).ok());
  // Sides are rounded up: 101 / 2 gives 51, 101 / 4 gives 26 and 101 / 8 gives 13. Height 40 gives
  // 20, 10 and 5.
  for (auto [shrink, w, h] : {std::tuple{1u, 101u, 40u}, {2u, 51u, 20u}, {4u, 26u, 10u}, {8u, 13u, 5u}}) {
    Picture p;
    ASSERT_TRUE(decode_jpeg(span_of(bytes), p, {.shrink = shrink}).ok());
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(w, h)) << shrink;
    EXPECT_LT(mean_abs_diff(p, filled(w, h, PixelType::RGB8, {200, 100, 50})), 3.0) << shrink;
  }
  // 30000 x 30000 RGB is refused even when an eighth of it would fit.
  const std::string huge = std::string("\xFF\xD8\xFF\xC0", 4) + be16(17) + "\x08" + be16(30000) + be16(30000) +
                           std::string("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10) + std::string("\xFF\xDA", 2) +
                           be16(12) + std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10);
  // The limit is checked against the stored size of 30000 x 30000 even though an eighth (3750 x
  // 3750) would be small. decode_jpeg reports the bare text, without the load prefix.
  Picture p;
  EXPECT_EQ(decode_jpeg(span_of(huge), p, {.shrink = 8}).error(), "Memory limit exceeded");
}

// Every pixel is transparent black. Reading back 0,0,0 shows the colour was kept as stored rather
// than blended over a background.
TEST(ImageCodecs, JpegDropsAlphaWithoutBlending) {
  TempDir dir;
  Picture src = filled(16, 16, PixelType::RGBA8, {0, 0, 0, 0});
  ASSERT_TRUE(save_jpeg(src, dir / "t.jpg", 90).ok());
  auto back = load_image(dir / "t.jpg");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(rgba_text(*back, 8, 8), "0,0,0");
}

// 0 must give the same bytes as 1, and 250 the same bytes as 100. 50 must differ from 100, showing
// that quality does change the output inside the range.
TEST(ImageCodecs, JpegQualityIsClampedTo1Through100) {
  Picture src = pattern_picture(40, 40, PixelType::RGB8);
  EncodedBytes q0, q1, q100, q250, q50;
  ASSERT_TRUE(encode_jpeg(src, 0, q0).ok());
  ASSERT_TRUE(encode_jpeg(src, 1, q1).ok());
  ASSERT_TRUE(encode_jpeg(src, 100, q100).ok());
  ASSERT_TRUE(encode_jpeg(src, 250, q250).ok());
  ASSERT_TRUE(encode_jpeg(src, 50, q50).ok());
  EXPECT_EQ(q0, q1);
  EXPECT_EQ(q250, q100);
  EXPECT_NE(q50, q100);
}

// The luminance quantisation table (DQT, table 0) of a JPEG stream.
std::vector<int> luma_table(std::string_view jpeg) {
  // The offset of 5 skips the two marker bytes, the two-byte segment length and the byte holding
  // precision and table id, which lands on the first of the 64 entries.
  size_t at = jpeg.find("\xFF\xDB");
  std::vector<int> t;
  for (int i = 0; i < 64; ++i) t.push_back(static_cast<uint8_t>(jpeg[at + 5 + i]));
  return t;
}

TEST(ImageCodecs, JpegTablesFollowTheStandardQualityScaling) {
  Picture src = pattern_picture(16, 16, PixelType::RGB8);
  // First entry (zig-zag order) of the standard luminance table is 16: q=50 keeps it, q=90
  // scales by 20% -> (16*20+50)/100 = 3, q=10 scales by 500% -> 80, q=1 by 5000% -> 255 (capped).
  const std::pair<uint32_t, int> cases[] = {{50, 16}, {90, 3}, {10, 80}, {1, 255}, {100, 1}};
  // At q = 100 the scale is 0, so (16 * 0 + 50) / 100 = 0, which is raised to the minimum of 1.
  for (auto [q, first] : cases) {
    EncodedBytes bytes;
    ASSERT_TRUE(encode_jpeg(src, q, bytes).ok());
    EXPECT_EQ(luma_table(bytes)[0], first) << "quality " << q;
  }
}

// PNG bytes are copied under several names. Only the name decides which decoder runs: an
// upper-case .PNG loads, while .jpg fails inside the JPEG decoder.
TEST(ImageCodecs, DecoderIsChosenByExtensionOnly) {
  TempDir dir;
  Picture src = pattern_picture(8, 8, PixelType::RGB8);
  ASSERT_TRUE(save_image(src, dir / "real.png", 0).ok());
  fs::copy_file(dir / "real.png", dir / "photo.jpg");
  fs::copy_file(dir / "real.png", dir / "UPPER.PNG");
  fs::copy_file(dir / "real.png", dir / "noext");
  fs::copy_file(dir / "real.png", dir / "a.xyz");
  EXPECT_TRUE(load_image(dir / "UPPER.PNG").ok());
  auto wrong = load_image(dir / "photo.jpg");
  ASSERT_FALSE(wrong.ok());
  // Every load error is the load prefix, the path and a full-width colon, followed by the reason.
  // The cases below match that whole text exactly.
  EXPECT_TRUE(wrong.error().starts_with("载入图片失败 " + (dir / "photo.jpg").string() + "：")) << wrong.error();
  EXPECT_EQ(load_image(dir / "noext").error(),
            "载入图片失败 " + (dir / "noext").string() + "：The image format could not be determined");
  EXPECT_EQ(load_image(dir / "a.xyz").error(), "载入图片失败 " + (dir / "a.xyz").string() +
                                                   "：The file extension `.xyz` was not recognized as an image format");
  EXPECT_EQ(load_image(dir / "gone.png").error(),
            "载入图片失败 " + (dir / "gone.png").string() + "：No such file or directory (os error 2)");
}

// Each header claims a size above the decode limit: BMP 14000 x 14000 x 3 = 588,000,000 bytes, GIF
// 65535 x 65535, and JPEG 30000 x 30000. They must be refused before any pixel data is read.
TEST(ImageCodecs, RefusesPicturesAboveTheDecodeLimitFromTheHeader) {
  TempDir dir;
  // 12000 x 12000 RGB = 432 MB passes; 14000 x 14000 RGB = 588 MB does not.
  std::string bmp = "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(14000) + le32(14000) + le16(1) + le16(24) +
                    le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
  std::string gif = "GIF89a" + le16(65535) + le16(65535) + std::string("\0\0\0", 3);
  std::string jpeg = std::string("\xFF\xD8\xFF\xC0", 4) + be16(17) + "\x08" + be16(30000) + be16(30000) +
                     std::string("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10) + std::string("\xFF\xDA", 2) +
                     be16(12) + std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10);
  for (auto [name, bytes] : {std::pair{"big.bmp", bmp}, std::pair{"big.gif", gif}, std::pair{"big.jpg", jpeg}}) {
    fs::path p = dir.write(name, bytes);
    EXPECT_EQ(load_image(p).error(), "载入图片失败 " + p.string() + "：Memory limit exceeded") << name;
  }
}

TEST(ImageCodecs, TruncatedAndGarbageFilesFailWithTheLoadPrefix) {
  TempDir dir;
  // For each format, three broken files are checked: empty, 500 repeated bytes, and the first 20
  // bytes of a valid file. Each must fail with the load prefix rather than crash or succeed.
  for (std::string ext : {"png", "jpg", "gif", "bmp", "webp", "tif"}) {
    Picture src = pattern_picture(64, 64, PixelType::RGB8);
    fs::path good = dir / ("good." + ext);
    ASSERT_TRUE(save_image(src, good, 90).ok()) << ext;
    std::string bytes = read_file(good);
    const std::pair<std::string, std::string> broken[] = {
        {"empty", ""},
        {"garbage", std::string(500, '\x5A')},
        {"header_only", bytes.substr(0, std::min<size_t>(bytes.size(), 20))},
    };
    for (const auto& [what, content] : broken) {
      fs::path p = dir.write(what + "." + ext, content);
      auto r = load_image(p);
      ASSERT_FALSE(r.ok()) << what << "." << ext;
      EXPECT_TRUE(r.error().starts_with("载入图片失败 " + p.string() + "：")) << r.error();
    }
  }
}

TEST(ImageCodecs, TruncatedPixelDataFailsForLosslessFormats) {
  TempDir dir;
  // Half of a 200x200 file must fail to load. JPEG is left out of this list, so only these
  // lossless formats are required to reject a cut file.
  for (std::string ext : {"png", "bmp", "webp", "tif", "gif"}) {
    fs::path good = dir / ("g." + ext);
    ASSERT_TRUE(save_image(pattern_picture(200, 200, PixelType::RGB8), good, 90).ok());
    std::string bytes = read_file(good);
    fs::path cut = dir.write("cut." + ext, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(load_image(cut).ok()) << ext;
  }
}

TEST(SaveImage, ChoosesTheEncoderByLowerCasedExtensionAndCreatesFolders) {
  TempDir dir;
  Picture src = pattern_picture(10, 10, PixelType::RGBA8);
  // The extension is lower-cased before choosing an encoder, and anything unknown, .heic or no
  // extension at all, is written as JPEG. out/sub/e.gif shows that nested folders are created.
  const std::pair<const char*, std::string> cases[] = {
      {"out/a.PNG", "\x89PNG"},  {"out/b.jpeg", "\xFF\xD8\xFF"}, {"out/c.heic", "\xFF\xD8\xFF"},
      {"out/d", "\xFF\xD8\xFF"}, {"out/sub/e.gif", "GIF8"},      {"out/f.BMP", "BM"},
      {"out/g.tif", "II*"},      {"out/h.webp", "RIFF"},
  };
  for (const auto& [name, magic] : cases) {
    ASSERT_TRUE(save_image(src, dir / name, 80).ok()) << name;
    EXPECT_TRUE(read_file(dir / name).starts_with(magic)) << name;
  }
}

TEST(SaveImage, AFailedSaveLeavesTheExistingFileIntact) {
  TempDir dir;
  fs::path target = dir.write("keep.jpg", "precious bytes");
  // 70000 is above JPEG's width limit of 65535, so the encode fails after the target already
  // exists.
  Picture too_wide = make_picture(70000, 1, PixelType::RGB8);
  auto s = save_jpeg(too_wide, target, 90);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("保存失败 " + target.string() + "：")) << s.error();
  EXPECT_EQ(read_file(target), "precious bytes");
  // The first entry of the folder must be the target itself, which shows no temporary file was
  // left beside it.
  EXPECT_EQ(fs::directory_iterator(dir.path())->path(), target);  // no temporary file left behind
}

TEST(SaveImage, ReplacesAnExistingFileWhole) {
  TempDir dir;
  // The old 100000-byte file is far longer than the new PNG. The reload only matches if the file
  // was replaced whole, with no tail of x bytes left over.
  fs::path target = dir.write("a.png", std::string(100000, 'x'));
  Picture src = pattern_picture(4, 4, PixelType::RGB8);
  ASSERT_TRUE(save_image(src, target, 0).ok());
  auto back = load_image(target);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->data, src.data);
}

TEST(SaveImage, ReportsFolderAndFileFailures) {
  TempDir dir;
  dir.write("file", "x");
  Picture src = pattern_picture(4, 4, PixelType::RGB8);
  // The parent "file" exists as a file: the folder cannot be made, bare OS text.
  auto s = save_image(src, dir / "file" / "a.png", 0);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().ends_with(")")) << s.error();
  EXPECT_EQ(s.error().find("保存失败"), std::string::npos) << s.error();
  // The target is a folder: the JPEG file cannot be put in its place.
  fs::create_directory(dir / "taken.jpg");
  // A folder sits where the file should go. save_jpeg reports it with the create-file prefix,
  // while save_image for PNG reports it with the save prefix.
  auto j = save_jpeg(src, dir / "taken.jpg", 90);
  ASSERT_FALSE(j.ok());
  EXPECT_TRUE(j.error().starts_with("创建文件失败 " + (dir / "taken.jpg").string() + "：")) << j.error();
  fs::create_directory(dir / "taken.png");
  auto p = save_image(src, dir / "taken.png", 90);
  EXPECT_TRUE(p.error().starts_with("保存失败 " + (dir / "taken.png").string() + "：")) << p.error();
}

// Pictures for the quick PNG writer: zero runs of every length around its cut points (4 and
// 5, 258 and the one or two bytes past it), runs across rows, rows where Up or Sub wins,
// noise, and the smallest picture.
std::vector<std::pair<std::string, Picture>> quick_png_cases() {
  std::vector<std::pair<std::string, Picture>> cases;
  for (PixelType t :
       {PixelType::L8, PixelType::LA8, PixelType::RGB8, PixelType::RGBA8, PixelType::L16, PixelType::RGBA16}) {
    cases.emplace_back(std::string("pattern ") + type_name(t), pattern_picture(50, 30, t));
  }
  Picture runs = make_picture(700, 40, PixelType::RGBA8);
  for (uint32_t y = 0; y < runs.height; ++y) {
    // Ink, then a gap of y * 17 + y % 7 transparent pixels, then ink again.
    const uint32_t gap = (y * 17 + y % 7) % 660;
    for (uint32_t x : {0u, 1u, 2u + gap, 3u + gap}) {
      if (x < runs.width) std::fill_n(runs.row(y) + 4 * x, 4, static_cast<uint8_t>(40 + y));
    }
    // Every fifth row, row 0 included, is cleared whole, which gives zero runs that cross from one
    // row into the next.
    if (y % 5 == 0) std::fill_n(runs.row(y), runs.stride(), 0);
  }
  cases.emplace_back("zero runs", runs);
  Picture scan = make_picture(64, 64, PixelType::RGBA8);
  for (uint32_t y = 0; y < scan.height; ++y) {
    for (uint32_t x = 0; x < scan.width; ++x) {
      // Every third row is a constant 30, and the others ramp by 4 per pixel.
      const uint8_t v = static_cast<uint8_t>(y % 3 == 0 ? 30 : x * 4);
      std::fill_n(scan.row(y) + 4 * x, 4, v);
    }
  }
  cases.emplace_back("scan lines", scan);
  Picture noise = make_picture(97, 13, PixelType::RGBA8);
  std::mt19937 rng(11);
  for (uint8_t& b : noise.data) b = static_cast<uint8_t>(rng());
  cases.emplace_back("noise", noise);
  cases.emplace_back("one clear pixel", make_picture(1, 1, PixelType::RGBA8));
  cases.emplace_back("clear", make_picture(300, 200, PixelType::LA8));
  return cases;
}

// The fast PNG writer's output is read back by the ordinary decoder, and the type, width and every
// byte must match the source exactly.
TEST(ImageCodecs, PngFastWriterReadsBackTheSamePixels) {
  for (const auto& [name, src] : quick_png_cases()) {
    EncodedBytes bytes;
    ASSERT_TRUE(encode_png(src, bytes, PngSpeed::Fast).ok()) << name;
    Picture back;
    auto read = decode_image(ImageFormat::Png, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, back);
    ASSERT_TRUE(read.ok()) << name << ": " << read.error();
    EXPECT_EQ(back.type, src.type) << name;
    EXPECT_EQ(back.width, src.width) << name;
    EXPECT_EQ(back.data, src.data) << name;
  }
}

}  // namespace
