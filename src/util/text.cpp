// UTF-8 handling and text helpers shared by every subsystem.
#include "util/text.h"

namespace text {
namespace {

// Decodes one code point at s[i]; returns its length, or 0 when ill-formed.
size_t decode_one(std::string_view s, size_t i, char32_t& cp) {
  // Reads each byte as unsigned so the range and mask tests below hold where char is signed.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  char32_t min;
  // The lead byte's high bits choose the length and the smallest code point that length may
  // encode; continuation bytes (10xxxxxx) and leads of 0xF8 and above reach the else and fail.
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is ill-formed.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values past U+10FFFF, and
  // UTF-16 surrogate code points.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode_one(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode_one(s, i, cp);
    // After a failure only one byte is skipped, so the next byte is tried as a fresh lead: the two
    // bytes E4 41 give U+FFFD and then 'A'.
    if (n == 0) {
      out.push_back(0xFFFD);
      i += 1;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

// The encoded length follows the range of c: one byte below 0x80, two below 0x800, three below
// 0x10000, and four otherwise.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string lossy_utf8(std::string_view s) {
  // Valid input is copied unchanged, which skips the decode and re-encode round trip.
  if (is_valid_utf8(s)) return std::string(s);
  return to_utf8(to_u32(s));
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view s) {
  std::u32string u = to_u32(s);
  size_t b = 0, e = u.size();
  while (b < e && is_unicode_space(u[b])) ++b;
  while (e > b && is_unicode_space(u[e - 1])) --e;
  // When nothing was trimmed and the bytes are valid, the input is returned as is; otherwise the
  // result is re-encoded, so any ill-formed bytes come back as U+FFFD.
  if (b == 0 && e == u.size() && is_valid_utf8(s)) return std::string(s);
  return to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string trim_end(std::string_view s) {
  std::u32string u = to_u32(s);
  size_t e = u.size();
  while (e > 0 && is_unicode_space(u[e - 1])) --e;
  return to_utf8(std::u32string_view(u).substr(0, e));
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : to_u32(s)) {
    // ASCII capitals shift by 32. Latin-1 capitals U+00C0..U+00DE shift by 32 as well, except
    // U+00D7, so U+00C9 becomes U+00E9; these results are not ASCII.
    if (c >= 'A' && c <= 'Z') c += 32;
    else if (c == 0x212A) c = 'k';   // KELVIN SIGN
    else if (c == 0x212B) c = 0xE5;  // ANGSTROM SIGN
    else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 32;
    append_utf8(out, c);
  }
  return out;
}

// Only A-Z fold to lower case; every other byte, including each byte of a multi-byte UTF-8
// character, has to match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string format(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A "{}" is replaced only while arguments remain. Any further "{}" is copied literally and
    // extra arguments are ignored: format("{} and {}", {"a"}) gives "a and {}".
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

std::string format_timestamp(const DateTime& t, std::string_view pattern) {
  // Pads values below 10 with one zero, so 7 becomes "07"; the year is written as is, without
  // padding.
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A lone % at the end is copied. An unknown directive keeps both characters, so "%x" stays
    // "%x".
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'Y': out += std::to_string(t.year); break;
      case 'm': out += two(t.month); break;
      case 'd': out += two(t.day); break;
      case 'H': out += two(t.hour); break;
      case 'M': out += two(t.minute); break;
      case 'S': out += two(t.second); break;
      case '%': out += '%'; break;
      default:
        out += '%';
        out += pattern[i];
        break;
    }
  }
  return out;
}

}  // namespace text
