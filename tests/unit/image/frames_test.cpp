// Telling a TIFF of several pages from one of a single page by its directory chain, in either
// byte order, classic and BigTIFF, with chains that break after the first directory.
#include <gtest/gtest.h>

#include <string>

#include "image/image.h"

namespace {

struct Layout {
  const char* name;
  bool big_endian;
  bool bigtiff;
};

// Little- or big-endian integers of `n` bytes.
std::string uint_bytes(uint64_t v, int n, bool big_endian) {
  std::string s(n, '\0');
  for (int i = 0; i < n; ++i) s[big_endian ? n - 1 - i : i] = static_cast<char>(v >> (8 * i));
  return s;
}

class TiffBytes {
 public:
  explicit TiffBytes(const Layout& l) : m_l(l) {}
  std::string u16(uint64_t v) const { return uint_bytes(v, 2, m_l.big_endian); }
  std::string u32(uint64_t v) const { return uint_bytes(v, 4, m_l.big_endian); }
  std::string u64(uint64_t v) const { return uint_bytes(v, 8, m_l.big_endian); }
  std::string offset(uint64_t v) const { return m_l.bigtiff ? u64(v) : u32(v); }

  uint64_t ifd0_at() const { return m_l.bigtiff ? 16 : 8; }
  // Where the directory after a one-entry IFD0 starts.
  uint64_t after_ifd0() const { return ifd0_at() + (m_l.bigtiff ? 8 + 20 + 8 : 2 + 12 + 4); }

  // A directory of `entries` ImageWidth fields (SHORT, one value) and the offset of the next.
  std::string directory(uint64_t entries, uint64_t next) const {
    std::string d = m_l.bigtiff ? u64(entries) : u16(entries);
    for (uint64_t i = 0; i < entries; ++i) {
      d += u16(256) + u16(3) + (m_l.bigtiff ? u64(1) + u16(1) + std::string(6, '\0') : u32(1) + u16(1) + u16(0));
    }
    return d + offset(next);
  }

  // The header, an IFD0 of one entry pointing at `next`, and what follows it.
  std::string file(uint64_t next, const std::string& tail) const {
    std::string h = m_l.big_endian ? std::string("MM") : std::string("II");
    h += m_l.bigtiff ? u16(43) + u16(8) + u16(0) + u64(ifd0_at()) : u16(42) + u32(ifd0_at());
    return h + directory(1, next) + tail;
  }

 private:
  Layout m_l;
};

}  // namespace

TEST(Frames, ATiffHasPagesOnlyWhenIfd0LeadsToAWholeSecondDirectory) {
  const Layout layouts[] = {{"little-endian", false, false},
                            {"big-endian", true, false},
                            {"BigTIFF little-endian", false, true},
                            {"BigTIFF big-endian", true, true}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const TiffBytes t(layout);
    const uint64_t second = t.after_ifd0();
    struct Case {
      const char* what;
      std::string bytes;
      Frames want;
    } cases[] = {
        {"two pages", t.file(second, t.directory(1, 0)), Frames::Pages},
        {"three pages", t.file(second, t.directory(1, second + t.directory(1, 0).size()) + t.directory(1, 0)),
         Frames::Pages},
        {"one page", t.file(0, ""), Frames::One},
        {"next offset past the end", t.file(second + 4096, t.directory(1, 0)), Frames::One},
        {"next offset back to IFD0", t.file(t.ifd0_at(), ""), Frames::One},
        {"empty second directory", t.file(second, t.directory(0, 0)), Frames::One},
        {"second directory cut off", t.file(second, t.directory(2, 0).substr(0, 10)), Frames::One},
        {"IFD0 cut off", t.file(second, t.directory(1, 0)).substr(0, t.ifd0_at() + 6), Frames::One},
    };
    for (const Case& c : cases) {
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
      EXPECT_EQ(frames_in("a.tif", bytes), c.want) << c.what;
      EXPECT_EQ(frames_in("a.TIFF", bytes), c.want) << c.what;
      // The extension chooses the reader, as it chooses the decoder.
      EXPECT_EQ(frames_in("a.png", bytes), Frames::One) << c.what;
    }
  }
}
