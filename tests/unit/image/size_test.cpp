// The header-only size reader: each format's header fields, the extension choosing the reader,
// and truncated or foreign headers failing.
#include <gtest/gtest.h>

#include <string>

#include "image/image.h"
#include "support/temp_dir.h"

namespace {

// Writers for both byte orders, since the formats below mix them.
std::string le16(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string jpeg_header(uint16_t w, uint16_t h) {
  // An APP1 segment sits before the frame header, so the reader must step over it using its
  // length: 8 covers the length field and the six identifier bytes.
  std::string app1 = "\xFF\xE1" + be16(2 + 6) + std::string("Exif\0\0", 6);
  // The frame header stores the height before the width.
  std::string sof = "\xFF\xC2" + be16(11) + "\x08" + be16(h) + be16(w) + "\x01\x01\x11\x00";
  // Extra 0xFF bytes stand between the APP1 segment and the frame marker and must be passed over.
  return std::string("\xFF\xD8", 2) + app1 + "\xFF\xFF" + sof;
}
std::string png_header(uint32_t w, uint32_t h) {
  // IHDR holds the width, then the height, as big-endian 32-bit fields.
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + "\x08\x06\x00\x00\x00" + be32(0);
}
std::string bmp_header(int32_t w, int32_t h) {
  // Width and height land at offsets 18 and 22. A negative height, cast through uint32_t, is
  // expected to read back as its absolute value.
  return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(uint32_t(w)) + le32(uint32_t(h)) + le16(1) + le16(24);
}
std::string tiff_header_be(uint32_t w, uint32_t h) {
  // Width as LONG inline, length as SHORT inline.
  return std::string("MM\0*", 4) + be32(8) + be16(2) + be16(256) + be16(4) + be32(1) + be32(w) + be16(257) + be16(3) +
         be32(1) + be16(h) + be16(0) + be32(0);
}
std::string webp_vp8x(uint32_t w, uint32_t h) {
  std::string c = "RIFF" + le32(30) + "WEBPVP8X" + le32(10) + le32(0);
  // VP8X keeps width minus one in 24 little-endian bits: 5000 is stored as 4999.
  c += std::string{char((w - 1) & 0xFF), char((w - 1) >> 8 & 0xFF), char((w - 1) >> 16)};
  c += std::string{char((h - 1) & 0xFF), char((h - 1) >> 8 & 0xFF), char((h - 1) >> 16)};
  return c;
}
std::string webp_vp8l(uint32_t w, uint32_t h) {
  // Width minus one takes the low 14 bits and height minus one the next 14, so 16383 is stored as
  // 16382, just within 14 bits.
  uint32_t bits = (w - 1) | (h - 1) << 14;
  return "RIFF" + le32(30) + "WEBPVP8L" + le32(10) + "\x2F" + le32(bits) + std::string(5, '\0');
}
std::string webp_vp8(uint32_t w, uint32_t h) {
  // The width and height follow the six fixed bytes as little-endian 16-bit fields.
  return "RIFF" + le32(30) + "WEBPVP8 " + le32(10) + std::string("\x10\x02\x00\x9D\x01\x2A", 6) + le16(w) + le16(h);
}

// One expected reading: the file name picks the reader, the bytes are the header, and w and h are
// the size it must report.
struct SizeCase {
  const char* name;
  std::string bytes;
  uint32_t w, h;
};

TEST(ReadImageSize, ReadsTheStoredSizeOfEachFormat) {
  TempDir dir;
  const SizeCase cases[] = {
      {"a.jpg", jpeg_header(4000, 3000), 4000, 3000},
      {"a.JPEG", jpeg_header(17, 9), 17, 9},
      {"a.png", png_header(1920, 1080), 1920, 1080},
      {"a.gif", "GIF89a" + le16(320) + le16(200) + std::string("\0\0\0", 3), 320, 200},
      {"a.bmp", bmp_header(640, 480), 640, 480},
      {"top_down.bmp", bmp_header(640, -480), 640, 480},
      {"core.bmp", "BM" + le32(0) + le32(0) + le32(26) + le32(12) + le16(33) + le16(44), 33, 44},
      {"a.tif", tiff_header_be(1234, 567), 1234, 567},
      {"a.webp", webp_vp8x(5000, 70), 5000, 70},
      {"b.webp", webp_vp8l(16383, 2), 16383, 2},
      {"c.webp", webp_vp8(300, 200), 300, 200},
  };
  for (const auto& c : cases) {
    auto size = read_image_size(dir.write(c.name, c.bytes));
    ASSERT_TRUE(size.ok()) << c.name << ": " << size.error();
    EXPECT_EQ(*size, (ImageSize{c.w, c.h})) << c.name;
  }
}

// Each case must fail. png_named.jpg shows the extension picks the reader; zero.png has a zero
// width; loop.tif has an IFD0 offset of 0, which points back at the header.
TEST(ReadImageSize, FailsOnTruncatedForeignOrUnnamedFiles) {
  TempDir dir;
  const std::pair<const char*, std::string> cases[] = {
      {"png_named.jpg", png_header(10, 10)},  // chosen by extension, not content
      {"short.png", png_header(10, 10).substr(0, 20)},
      {"scan_first.jpg", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6)},
      {"empty.gif", ""},
      {"zero.png", png_header(0, 10)},
      {"noext", png_header(10, 10)},
      {"a.txt", png_header(10, 10)},
      {"loop.tif", std::string("II*\0", 4) + le32(0)},
  };
  for (const auto& [name, bytes] : cases) { EXPECT_FALSE(read_image_size(dir.write(name, bytes)).ok()) << name; }
  EXPECT_FALSE(read_image_size(dir / "missing.png").ok());
}

}  // namespace
