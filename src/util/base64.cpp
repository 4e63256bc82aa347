// Standard Base64 encoding and decoding.
#include "util/base64.h"

#include <cstdint>

namespace {

// The index of each character is its 6-bit value 0..63; base64_value below is the inverse of this
// table and gives -1 for any character not in it.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes yields four characters, so 4 input bytes reserve (4 + 2) / 3
  // * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  // Each whole three-byte group packs into 24 bits, and four 6-bit indexes are read from the top
  // down.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63],
        out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters plus "==": for example "M" (0x4D) gives indexes 19 and
  // 16, so the output is "TQ==".
  if (bytes.size() - i == 1) {
    uint32_t v = b(i) << 16;
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += "==";
  } else if (bytes.size() - i == 2) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8;
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;
  size_t chars = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '=') continue;
    const int v = base64_value(c);
    if (v < 0) return std::nullopt;
    ++chars;
    // Bits gather six at a time and a byte is taken whenever eight are held; older bits shift out
    // of the 32-bit word, and no more than 14 low bits are ever read.
    bits = bits << 6 | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // A last group of one character carries 6 bits, which is less than one byte. Groups of two or
  // three characters give one or two bytes, and their leftover bits are dropped.
  if (chars % 4 == 1) return std::nullopt;
  return bytes;
}
