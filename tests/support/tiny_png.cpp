// A minimal PNG encoder for test fixtures: no compression, one IDAT chunk.
#include "support/tiny_png.h"

#include <fstream>

namespace {

uint32_t crc32(const std::string& data) {
  // Bitwise CRC-32 as PNG uses it; the mask 0u - (c & 1u) is all ones when the low bit is set,
  // applying the polynomial without a branch.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void put32(std::string& s, uint32_t v) {
  // Big-endian, as PNG stores every multi-byte integer.
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t be32_at(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

std::string be32(uint32_t v) {
  std::string s;
  put32(s, v);
  return s;
}

// The compressed rows of a 1x1 picture of the colour: the body of its one IDAT chunk.
std::string rows_of(Rgb c) {
  const std::string png = tiny_png(1, 1, c.r, c.g, c.b);
  // 33 is the 8-byte signature plus IHDR's 25 bytes: length 4, type 4, data 13, CRC 4.
  const size_t idat = 33;  // after the signature and IHDR
  // The body starts 8 bytes after the chunk's start, past its length and type.
  return png.substr(idat + 8, be32_at(png, idat));
}

}  // namespace

std::string png_chunk(const std::string& type, const std::string& body) {
  std::string out;
  put32(out, static_cast<uint32_t>(body.size()));
  out += type + body;
  // The CRC covers the type and the body but not the length.
  put32(out, crc32(type + body));
  return out;
}

std::string tiny_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    // Each row starts with filter type 0 (none).
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) raw += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  std::string z = "\x78\x01";
  uint32_t a = 1, bsum = 0;
  // Adler-32 of the uncompressed rows, appended big-endian after the last block as zlib requires.
  for (unsigned char c : raw) a = (a + c) % 65521, bsum = (bsum + a) % 65521;
  // Stored blocks hold at most 65535 bytes; the i == 0 test still emits one final block when there
  // are no rows. A 300x100 picture has 100 rows of 901 bytes, 90100 in all, giving blocks of 65535
  // and 24565.
  for (size_t i = 0; i < raw.size() || i == 0; i += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - i);
    bool last = i + n >= raw.size();
    // The first byte holds the final-block flag with block type stored; then LEN little-endian and
    // its ones' complement.
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xFF)), z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF)), z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z += raw.substr(i, n);
    if (last) break;
  }
  put32(z, (bsum << 16) | a);
  std::string ihdr;
  put32(ihdr, width), put32(ihdr, height);
  // Bit depth 8, truecolour RGB, default compression and filter, no interlace.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z) + png_chunk("IEND", "");
}

std::filesystem::path write_tiny_png(const std::filesystem::path& path, uint32_t width, uint32_t height) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << tiny_png(width, height);
  return path;
}

std::string tiny_apng(const std::vector<Rgb>& frames, std::optional<Rgb> still) {
  uint32_t sequence = 0;
  // Each frame 1x1 at the origin, 1/10 s, no disposal or blending.
  auto frame_control = [&] {
    return png_chunk("fcTL",
                     be32(sequence++) + be32(1) + be32(1) + be32(0) + be32(0) + std::string("\0\x01\0\x0A\0\0", 6));
  };
  // Reuses the signature and 1x1 IHDR of a plain PNG.
  std::string out = tiny_png(1, 1).substr(0, 33);
  // The frame count, and 0 plays meaning loop forever.
  out += png_chunk("acTL", be32(static_cast<uint32_t>(frames.size())) + be32(0));
  // An IDAT before any fcTL is a still image shown by plain decoders and is not one of the frames.
  if (still) out += png_chunk("IDAT", rows_of(*still));
  for (size_t i = 0; i < frames.size(); ++i) {
    out += frame_control();
    // Without a still, the first frame's data is the IDAT itself; later frames go in fdAT chunks,
    // whose body opens with a sequence number.
    if (i == 0 && !still) out += png_chunk("IDAT", rows_of(frames[i]));
    else out += png_chunk("fdAT", be32(sequence++) + rows_of(frames[i]));
  }
  return out + png_chunk("IEND", "");
}
