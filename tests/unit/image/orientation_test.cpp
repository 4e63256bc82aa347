// EXIF orientation: each value's transform on a quadrant picture, the extensions it applies
// to, and damaged or missing EXIF blocks loading as stored; opening for a resize (reduced
// decodes, JPEG planes) on the oriented sides.
#include <gtest/gtest.h>

#include <cmath>

#include "image/codecs.h"
#include "image/convert.h"
#include "image/exif.h"
#include "image/image.h"
#include "image/ops.h"
#include "image/resize.h"
#include "image_test_util.h"
#include "support/temp_dir.h"

namespace {

// Four flat quadrants: A red (top left), B green, C blue, D white.
Picture quadrants(uint32_t w = 32, uint32_t h = 16) {
  // Each pixel's quadrant is chosen by comparing x with w / 2 and y with h / 2, so an odd side
  // gives its extra column or row to the right or bottom quadrant; for 33 wide, w / 2 is 16 and
  // the right half is 17 columns.
  Picture p = make_picture(w, h, PixelType::RGB8);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = p.row(y) + x * 3;
      bool right = x >= w / 2, bottom = y >= h / 2;
      uint8_t c[3] = {0, 0, 0};
      if (!right && !bottom) c[0] = 255;
      if (right && !bottom) c[1] = 255;
      if (!right && bottom) c[2] = 255;
      if (right && bottom) c[0] = c[1] = c[2] = 255;
      // The three bytes are written in the order c[0], c[1], c[2], which is the channel order the
      // red, green and blue letters above rely on.
      q[0] = c[0], q[1] = c[1], q[2] = c[2];
    }
  }
  return p;
}

// Each channel is tested against 128 rather than for exact values, so JPEG error near 0 or 255
// still reads as the right letter. White is tested first because its red channel would otherwise
// match A. A pixel with every channel at or below 128 gives '?'.
char quadrant_at(const Picture& p, uint32_t x, uint32_t y) {
  const uint8_t* q = pixel(p, x, y);
  auto hi = [](uint8_t v) { return v > 128; };
  if (hi(q[0]) && hi(q[1]) && hi(q[2])) return 'D';
  if (hi(q[0])) return 'A';
  if (hi(q[1])) return 'B';
  if (hi(q[2])) return 'C';
  return '?';
}

// The quadrant letters read from top-left, top-right, bottom-left, bottom-right.
std::string layout(const Picture& p) {
  // Samples the centre of each quadrant, a quarter of each side in from the edges, away from the
  // blurred borders between blocks. For 32 x 16 the points are (8,4), (24,4), (8,12) and (24,12);
  // for a turned 16 x 32 they are (4,8), (12,8), (4,24) and (12,24).
  uint32_t qx = p.width / 4, qy = p.height / 4;
  return {quadrant_at(p, qx, qy), quadrant_at(p, p.width - qx, qy), quadrant_at(p, qx, p.height - qy),
          quadrant_at(p, p.width - qx, p.height - qy)};
}

// Big-endian writers for the hand-built "MM" TIFF blocks; be32 writes the high half, then the low
// half.
std::string be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// An APP1 Exif segment whose IFD0 holds Orientation as SHORT, in big-endian order.
std::string exif_segment(uint16_t orientation, uint16_t type = 3) {
  // Header with IFD0 at offset 8, a count of one entry, then the entry: tag, type, count 1, and
  // the value. A SHORT fills only half of the four-byte value field, so be16(0) pads it. A zero
  // next-IFD offset follows, which makes 26 bytes in all.
  std::string tiff = std::string("MM\0*", 4) + be32(8) + be16(1) + be16(0x0112) + be16(type) + be32(1) +
                     be16(orientation) + be16(0) + be32(0);
  // TIFF offsets count from the start of the block, which begins after these six identifier bytes.
  std::string data = std::string("Exif\0\0", 6) + tiff;
  // The length field counts its own two bytes and the data, but not the marker: 2 + 6 + 26 = 34
  // for the default segment.
  return "\xFF\xE1" + be16(static_cast<uint32_t>(data.size() + 2)) + data;
}

// Puts the segment straight after the first two bytes of the file, ahead of every segment the
// encoder wrote.
std::string with_segment(const std::string& jpeg, const std::string& segment) {
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TEST(OpenImageOriented, EachOrientationValueTurnsOrMirrors) {
  TempDir dir;
  ASSERT_TRUE(save_jpeg(quadrants(), dir / "plain.jpg", 95).ok());
  const std::string plain = read_file(dir / "plain.jpg");
  // Expected layouts, read top-left, top-right, bottom-left, bottom-right. For example, 6 gives
  // CADB: the left column, A over C, becomes the top row with C first, which is a quarter turn
  // clockwise. Values 0 and 9 are outside 1 to 8 and are expected to leave the picture as stored.
  const std::pair<uint16_t, const char*> cases[] = {
      {1, "ABCD"}, {2, "BADC"}, {3, "DCBA"}, {4, "CDAB"}, {5, "ACBD"},
      {6, "CADB"}, {7, "DBCA"}, {8, "BDAC"}, {0, "ABCD"}, {9, "ABCD"},
  };
  for (auto [value, want] : cases) {
    fs::path p = dir.write("o" + std::to_string(value) + ".jpg", with_segment(plain, exif_segment(value)));
    auto turned = open_image_oriented(p, OrientMode::ApplyExif);
    ASSERT_TRUE(turned.ok()) << turned.error();
    EXPECT_EQ(layout(*turned), want) << "orientation " << value;
    // Only values 5 to 8 swap the sides, so the 32 x 16 picture comes back 16 wide.
    bool swaps = value >= 5 && value <= 8;
    EXPECT_EQ(turned->width, swaps ? 16u : 32u) << "orientation " << value;
    // Same file and segment, but AsStored must ignore the tag for every value.
    auto stored = open_image_oriented(p, OrientMode::AsStored);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(layout(*stored), "ABCD");
  }
}

TEST(OpenImage, ReducedDecodeChoosesItsFactorOnTheOrientedSides) {
  TempDir dir;
  ASSERT_TRUE(save_jpeg(quadrants(256, 128), dir / "plain.jpg", 95).ok());
  // The stored picture is 256 x 128, and orientation 6 turns it to 128 x 256.
  const fs::path p = dir.write("six.jpg", with_segment(read_file(dir / "plain.jpg"), exif_segment(6)));
  struct Case {
    OrientMode mode;
    ImageSize target;
    uint32_t w, h;
    const char* layout;
  } cases[] = {
      // Turned to 128 x 256: halving leaves 64 x 128, at least 1.5 times 32 x 64.
      {OrientMode::ApplyExif, {32, 64}, 64, 128, "CADB"},
      // The same target against the stored 256 x 128 would have to decode it whole.
      {OrientMode::AsStored, {32, 64}, 256, 128, "ABCD"},
      {OrientMode::AsStored, {64, 32}, 128, 64, "ABCD"},
      {OrientMode::ApplyExif, {}, 128, 256, "CADB"},
  };
  for (const Case& c : cases) {
    Picture into, spare;
    // The size of into shows which reduced decode was chosen. Its layout shows that the turn is
    // still applied to the reduced picture.
    ASSERT_TRUE(open_image(p, {.orient = c.mode, .shrink_to = c.target}, into, spare).ok());
    EXPECT_EQ(std::make_pair(into.width, into.height), std::make_pair(c.w, c.h))
        << c.target.width << "x" << c.target.height;
    EXPECT_EQ(layout(into), c.layout);
  }
  // Halving 4000 x 3000 gives 2000 x 1500, which is at least 1.5 times 1280 x 720 (1920 x 1080).
  // Quartering gives 1000 x 750, which is below that, so the factor is 2.
  EXPECT_EQ(reduced_decode_factor({4000, 3000}, {1280, 720}), 2u);
  // A quarter, 1000 x 750, is still at least 600 x 450, while an eighth, 500 x 375, is not.
  EXPECT_EQ(reduced_decode_factor({4000, 3000}, {400, 300}), 4u);
  // Half of 4000 is 2000, which is less than 1.5 x 2000 = 3000, so no reduction is allowed even
  // though the height would pass.
  EXPECT_EQ(reduced_decode_factor({4000, 3000}, {2000, 720}), 1u);
  // 4001 is not divisible by 2, so the expected factor stays 1 however small the target.
  EXPECT_EQ(reduced_decode_factor({4001, 3000}, {100, 100}), 1u) << "sides that do not divide";
}

TEST(OpenForResize, ColourJpegResizedFromItsPlanesStaysCloseToTheExactResize) {
  TempDir dir;
  // Smooth colour waves, so the comparison measures the resize rather than JPEG edges.
  Picture waves = make_picture(240, 160, PixelType::RGB8);
  for (uint32_t y = 0; y < waves.height; ++y) {
    for (uint32_t x = 0; x < waves.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // 128 plus or minus 90 keeps every byte within 38 to 218, clear of clipping. The channels
        // use different periods so the three planes differ.
        waves.row(y)[x * 3 + c] = static_cast<uint8_t>(128 + 90 * std::sin(x / (4.0 + c)) * std::cos(y / (3.0 + c)));
      }
    }
  }
  ASSERT_TRUE(save_jpeg(waves, dir / "plain.jpg", 95).ok());  // 4:2:0
  const fs::path six = dir.write("six.jpg", with_segment(read_file(dir / "plain.jpg"), exif_segment(6)));
  EncodedBytes grey_bytes;
  // Encoded from the L8 conversion; this file is the grey case listed below as not 4:2:0 colour.
  ASSERT_TRUE(encode_jpeg(convert_picture(waves, PixelType::L8), 95, grey_bytes, JpegGrey::Keep).ok());
  const fs::path grey = dir.write("grey.jpg", grey_bytes);
  ASSERT_TRUE(save_image(waves, dir / "plain.png", 0).ok());
  struct Case {
    fs::path file;
    OrientMode mode;
    ImageSize target;
    bool from_planes;
    uint32_t w, h;  // of the picture handed back
  } cases[] = {
      {dir / "plain.jpg", OrientMode::AsStored, {100, 70}, true, 100, 70},
      {dir / "plain.jpg", OrientMode::AsStored, {117, 79}, true, 117, 79},
      {six, OrientMode::ApplyExif, {70, 100}, true, 70, 100},
      {six, OrientMode::AsStored, {100, 70}, true, 100, 70},
      // Small enough to decode at half size; enlarged on one side; not 4:2:0 colour; not JPEG.
      {dir / "plain.jpg", OrientMode::AsStored, {60, 40}, false, 120, 80},
      {dir / "plain.jpg", OrientMode::AsStored, {300, 100}, false, 240, 160},
      {grey, OrientMode::AsStored, {100, 70}, false, 240, 160},
      {dir / "plain.png", OrientMode::AsStored, {100, 70}, false, 240, 160},
  };
  ResizeBuffers buffers;
  for (const Case& c : cases) {
    Picture decoded, resized;
    // The result tells whether the planes path was taken. If it was, the target-sized picture is
    // in resized; otherwise decoded holds the whole or reduced decode for the caller to resize, as
    // the w and h columns show. For example, 60 x 40 gets 240 x 160 halved to 120 x 80.
    auto planes = open_for_resize(c.file, c.mode, c.target, buffers, decoded, resized);
    ASSERT_TRUE(planes.ok()) << planes.error();
    EXPECT_EQ(*planes, c.from_planes) << c.file.filename() << " " << c.target.width;
    const Picture& got = *planes ? resized : decoded;
    EXPECT_EQ(std::make_pair(got.width, got.height), std::make_pair(c.w, c.h)) << c.file.filename();
    // Only pictures made from the planes are measured against the exact resize.
    if (!*planes) continue;
    auto whole = open_image_oriented(c.file, c.mode);
    ASSERT_TRUE(whole.ok());
    // The reference is the fully decoded, oriented picture resized with Lanczos3 to the same
    // target.
    Picture exact = resize_exact(*whole, c.target.width, c.target.height, ResizeFilter::Lanczos3);
    // Converted to RGB8 so it lines up byte for byte with exact.
    Picture rgb = convert_picture(resized, PixelType::RGB8);
    ASSERT_EQ(rgb.data.size(), exact.data.size());
    double squares = 0;
    int worst = 0;
    for (size_t i = 0; i < rgb.data.size(); ++i) {
      const int d = int(rgb.data[i]) - int(exact.data[i]);
      squares += d * d, worst = std::max(worst, std::abs(d));
    }
    // Two bounds apply: no byte may be more than 3 off, and the PSNR, 10 log10(255^2 n / sum of
    // squares), must be at least 45 dB. Clamping the sum to 1 keeps an exact match from dividing
    // by zero.
    EXPECT_LE(worst, 3) << c.file.filename() << " " << c.target.width;
    EXPECT_GE(10 * std::log10(255.0 * 255.0 * rgb.data.size() / std::max(squares, 1.0)), 45.0) << c.file.filename();
  }
}

TEST(OpenImage, GreyAndRgbaOpensEqualOpeningThenConverting) {
  TempDir dir;
  Picture colour = quadrants(40, 24);
  // Column 5 becomes a ramp 0, 9, ..., 207 down the 24 rows.
  for (uint32_t y = 0; y < 24; ++y) colour.row(y)[5] = static_cast<uint8_t>(y * 9);  // more than four greys
  ASSERT_TRUE(save_jpeg(colour, dir / "plain.jpg", 90).ok());
  const std::string plain = read_file(dir / "plain.jpg");
  // Orientations 6 and 7 both swap width and height, so the grey and RGBA paths must turn as well
  // as convert.
  const fs::path files[] = {dir.write("six.jpg", with_segment(plain, exif_segment(6))),
                            dir.write("seven.jpg", with_segment(plain, exif_segment(7)))};
  ASSERT_TRUE(save_image(colour, dir / "plain.png", 0).ok());
  ASSERT_TRUE(save_image(convert_picture(colour, PixelType::LA8), dir / "grey-alpha.png", 0).ok());
  for (const fs::path& p : {files[0], files[1], dir / "plain.png", dir / "grey-alpha.png"}) {
    auto want = open_image_oriented(p, OrientMode::ApplyExif);
    ASSERT_TRUE(want.ok());
    for (PixelType type : {PixelType::L8, PixelType::RGBA8}) {
      Picture into, spare;
      // Exactly one of grey and rgba is set for each type in the loop.
      const OpenOptions options{
          .orient = OrientMode::ApplyExif, .grey = type == PixelType::L8, .rgba = type == PixelType::RGBA8};
      ASSERT_TRUE(open_image(p, options, into, spare).ok());
      EXPECT_EQ(into.type, type);
      EXPECT_EQ(std::make_pair(into.width, into.height), std::make_pair(want->width, want->height));
      // Byte equality: opening straight to a type must give exactly what converting the oriented
      // picture gives, not merely something close.
      EXPECT_EQ(into.data, convert_picture(*want, type).data) << p.filename() << " as " << static_cast<int>(type);
    }
  }
}

TEST(OpenImageOriented, AppliesOnlyToJpegAndTiffExtensionsInAnyCase) {
  TempDir dir;
  ASSERT_TRUE(save_jpeg(quadrants(), dir / "plain.jpg", 95).ok());
  const std::string rotated = with_segment(read_file(dir / "plain.jpg"), exif_segment(6));
  // Upper- and lower-case spellings of the same extensions.
  for (const char* name : {"a.jpeg", "b.JPEG", "c.JPG", "d.jfif"}) {
    auto pic = open_image_oriented(dir.write(name, rotated), OrientMode::ApplyExif);
    ASSERT_TRUE(pic.ok()) << name;
    // jfif loads as JPEG but is not among the extensions whose orientation is applied.
    EXPECT_EQ(layout(*pic), std::string(name) == "d.jfif" ? "ABCD" : "CADB") << name;
  }
}

TEST(OpenImageOriented, TiffOrientationTagIsReadFromTheFileHeader) {
  TempDir dir;
  ASSERT_TRUE(save_image(quadrants(), dir / "q.tif", 0).ok());
  std::string tif = read_file(dir / "q.tif");
  // Our writer leaves Orientation out; append a tag by rewriting IFD0 at the file's end.
  ASSERT_EQ(tif.substr(0, 2), "II");
  // Little-endian readers for the "II" file; the uint8_t casts keep bytes above 0x7F from
  // sign-extending.
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(tif[at])) | uint32_t(uint8_t(tif[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  // The header holds IFD0's offset at byte 4. The IFD starts with a 16-bit entry count, and each
  // entry is 12 bytes.
  uint32_t ifd = u32(4);
  uint32_t n = u16(ifd);
  std::string entries = tif.substr(ifd + 2, n * 12);
  // Tag 0x0112, type 3, count 1, and value 8 in the first half of the value field. 8 is the value
  // whose layout is BDAC in the first test.
  std::string orientation_entry = le16(0x0112) + le16(3) + le16(1) + le16(0) + le16(8) + le16(0);
  // Entries stay sorted by tag: Orientation (274) goes after those below it.
  size_t at = 0;
  while (at < entries.size() && u16(ifd + 2 + at) < 0x0112) at += 12;
  // at is a multiple of 12, so the new entry lands on an entry boundary.
  entries.insert(at, orientation_entry);
  // The new IFD goes at the end of the file at an even offset. For example, a 1001-byte file gets
  // one zero pad byte and its IFD at 1002.
  uint32_t new_ifd = static_cast<uint32_t>(tif.size() + (tif.size() & 1));
  tif.resize(new_ifd, '\0');
  // New count, the entries, then a next-IFD offset of zero written as two zero halves. The old IFD
  // stays in the file but is no longer referenced, and every other offset is unchanged.
  tif += le16(n + 1) + entries + le16(0) + le16(0);
  // Points the header at the new IFD, low half first as the byte order requires.
  tif.replace(4, 4, le16(new_ifd & 0xFFFF) + le16(new_ifd >> 16));
  fs::path p = dir.write("turned.tiff", tif);
  auto pic = open_image_oriented(p, OrientMode::ApplyExif);
  ASSERT_TRUE(pic.ok()) << pic.error();
  EXPECT_EQ(layout(*pic), "BDAC");
  auto stored = load_image(p);  // the decoder never turns by itself
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(layout(*stored), "ABCD");
}

TEST(OpenImageOriented, DamagedOrOddExifBlocksLoadAsStored) {
  TempDir dir;
  ASSERT_TRUE(save_jpeg(quadrants(), dir / "plain.jpg", 95).ok());
  const std::string plain = read_file(dir / "plain.jpg");
  std::string broken_offset = exif_segment(6);
  // Bytes 0 to 9 of the segment are the marker, the length and the six identifier bytes, so 10 + 7
  // is the low byte of the big-endian IFD0 offset. It changes from 8 to 127, past the 26-byte
  // block.
  broken_offset[10 + 7] = '\x7F';  // IFD0 offset far past the block
  // In garbage, the length 12 covers 2 + 6 + 4 bytes, and "ZZZZ" is no TIFF header. In
  // rational_type, the orientation entry carries type 5. In not_exif, the length 10 covers eight
  // bytes with a different identifier.
  const std::pair<const char*, std::string> cases[] = {
      {"garbage", "\xFF\xE1" + be16(12) + std::string("Exif\0\0", 6) + "ZZZZ"},
      {"bad_offset", broken_offset},
      {"rational_type", exif_segment(6, 5)},
      {"not_exif", "\xFF\xE1" + be16(10) + "Other\0\0\0"},
  };
  for (const auto& [name, segment] : cases) {
    auto pic =
        open_image_oriented(dir.write(std::string(name) + ".jpg", with_segment(plain, segment)), OrientMode::ApplyExif);
    ASSERT_TRUE(pic.ok()) << name;
    EXPECT_EQ(layout(*pic), "ABCD") << name;
  }
  // Only the first Exif APP1 segment counts.
  std::string two = with_segment(plain, exif_segment(1) + exif_segment(6));
  auto pic = open_image_oriented(dir.write("two.jpg", two), OrientMode::ApplyExif);
  ASSERT_TRUE(pic.ok());
  EXPECT_EQ(layout(*pic), "ABCD");
}

TEST(ExifOrientation, ReadsByteShortAndLongInBothByteOrders) {
  auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  auto as_bytes = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  std::string long_le =
      std::string("II*\0", 4) + le32(8) + le16(1) + le16(0x0112) + le16(4) + le32(1) + le32(8) + le32(0);
  std::string byte_le =
      std::string("II*\0", 4) + le32(8) + le16(1) + le16(0x0112) + le16(1) + le32(1) + "\x03\0\0\0" + le32(0);
  std::string short_be =
      std::string("MM\0*", 4) + be32(8) + be16(1) + be16(0x0112) + be16(3) + be32(1) + be16(5) + be16(0) + be32(0);
  EXPECT_EQ(exif_orientation(as_bytes(long_le)), 8u);
  EXPECT_EQ(exif_orientation(as_bytes(byte_le)), 3u);
  EXPECT_EQ(exif_orientation(as_bytes(short_be)), 5u);
  // 15 bytes end inside the entry's count field; the value needs bytes 18 to 21.
  EXPECT_EQ(exif_orientation(as_bytes(long_le.substr(0, 15))), std::nullopt);
  // A PNG signature where the TIFF byte-order mark should be.
  EXPECT_EQ(exif_orientation(as_bytes(std::string("\x89PNG", 4))), std::nullopt);
}

}  // namespace
