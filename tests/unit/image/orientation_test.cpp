// EXIF orientation: each value's transform on a quadrant picture, the extensions it applies
// to, and damaged or missing EXIF blocks loading as stored.
#include <gtest/gtest.h>

#include "image/exif.h"
#include "image/image.h"
#include "image/ops.h"
#include "image_test_util.h"
#include "support/temp_dir.h"

namespace {

// 32 x 16 in four flat quadrants: A red (top left), B green, C blue, D white.
Picture quadrants() {
  Picture p = make_picture(32, 16, PixelType::RGB8);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      uint8_t* q = p.row(y) + x * 3;
      bool right = x >= 16, bottom = y >= 8;
      uint8_t c[3] = {0, 0, 0};
      if (!right && !bottom) c[0] = 255;
      if (right && !bottom) c[1] = 255;
      if (!right && bottom) c[2] = 255;
      if (right && bottom) c[0] = c[1] = c[2] = 255;
      q[0] = c[0], q[1] = c[1], q[2] = c[2];
    }
  }
  return p;
}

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
  uint32_t qx = p.width / 4, qy = p.height / 4;
  return {quadrant_at(p, qx, qy), quadrant_at(p, p.width - qx, qy), quadrant_at(p, qx, p.height - qy),
          quadrant_at(p, p.width - qx, p.height - qy)};
}

std::string be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// An APP1 Exif segment whose IFD0 holds Orientation as SHORT, in big-endian order.
std::string exif_segment(uint16_t orientation, uint16_t type = 3) {
  std::string tiff = std::string("MM\0*", 4) + be32(8) + be16(1) + be16(0x0112) + be16(type) + be32(1) +
                     be16(orientation) + be16(0) + be32(0);
  std::string data = std::string("Exif\0\0", 6) + tiff;
  return "\xFF\xE1" + be16(static_cast<uint32_t>(data.size() + 2)) + data;
}

std::string with_segment(const std::string& jpeg, const std::string& segment) {
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TEST(OpenImageOriented, EachOrientationValueTurnsOrMirrors) {
  TempDir dir;
  ASSERT_TRUE(save_jpeg(quadrants(), dir / "plain.jpg", 95).ok());
  const std::string plain = read_file(dir / "plain.jpg");
  const std::pair<uint16_t, const char*> cases[] = {
      {1, "ABCD"}, {2, "BADC"}, {3, "DCBA"}, {4, "CDAB"}, {5, "ACBD"},
      {6, "CADB"}, {7, "DBCA"}, {8, "BDAC"}, {0, "ABCD"}, {9, "ABCD"},
  };
  for (auto [value, want] : cases) {
    fs::path p = dir.write("o" + std::to_string(value) + ".jpg", with_segment(plain, exif_segment(value)));
    auto turned = open_image_oriented(p, OrientMode::ApplyExif);
    ASSERT_TRUE(turned.ok()) << turned.error();
    EXPECT_EQ(layout(*turned), want) << "orientation " << value;
    bool swaps = value >= 5 && value <= 8;
    EXPECT_EQ(turned->width, swaps ? 16u : 32u) << "orientation " << value;
    auto stored = open_image_oriented(p, OrientMode::AsStored);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(layout(*stored), "ABCD");
  }
}

TEST(OpenImageOriented, AppliesOnlyToJpegAndTiffExtensionsInAnyCase) {
  TempDir dir;
  ASSERT_TRUE(save_jpeg(quadrants(), dir / "plain.jpg", 95).ok());
  const std::string rotated = with_segment(read_file(dir / "plain.jpg"), exif_segment(6));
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
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(tif[at])) | uint32_t(uint8_t(tif[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  uint32_t ifd = u32(4);
  uint32_t n = u16(ifd);
  std::string entries = tif.substr(ifd + 2, n * 12);
  std::string orientation_entry = le16(0x0112) + le16(3) + le16(1) + le16(0) + le16(8) + le16(0);
  // Entries stay sorted by tag: Orientation (274) goes after those below it.
  size_t at = 0;
  while (at < entries.size() && u16(ifd + 2 + at) < 0x0112) at += 12;
  entries.insert(at, orientation_entry);
  uint32_t new_ifd = static_cast<uint32_t>(tif.size() + (tif.size() & 1));
  tif.resize(new_ifd, '\0');
  tif += le16(n + 1) + entries + le16(0) + le16(0);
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
  broken_offset[10 + 7] = '\x7F';  // IFD0 offset far past the block
  const std::pair<const char*, std::string> cases[] = {
      {"garbage", "\xFF\xE1" + be16(12) + std::string("Exif\0\0", 6) + "ZZZZ"},
      {"bad_offset", broken_offset},
      {"rational_type", exif_segment(6, 5)},
      {"not_exif", "\xFF\xE1" + be16(10) + "Other\0\0\0"},
  };
  for (const auto& [name, segment] : cases) {
    auto pic = open_image_oriented(dir.write(std::string(name) + ".jpg", with_segment(plain, segment)), OrientMode::ApplyExif);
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
  std::string long_le = std::string("II*\0", 4) + le32(8) + le16(1) + le16(0x0112) + le16(4) + le32(1) + le32(8) + le32(0);
  std::string byte_le = std::string("II*\0", 4) + le32(8) + le16(1) + le16(0x0112) + le16(1) + le32(1) + "\x03\0\0\0" + le32(0);
  std::string short_be = std::string("MM\0*", 4) + be32(8) + be16(1) + be16(0x0112) + be16(3) + be32(1) + be16(5) + be16(0) + be32(0);
  EXPECT_EQ(exif_orientation(as_bytes(long_le)), 8u);
  EXPECT_EQ(exif_orientation(as_bytes(byte_le)), 3u);
  EXPECT_EQ(exif_orientation(as_bytes(short_be)), 5u);
  EXPECT_EQ(exif_orientation(as_bytes(long_le.substr(0, 15))), std::nullopt);
  EXPECT_EQ(exif_orientation(as_bytes(std::string("\x89PNG", 4))), std::nullopt);
}

}  // namespace
