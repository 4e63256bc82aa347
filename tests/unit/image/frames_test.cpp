// Telling a TIFF of several pages from one of a single page by its directory chain, in either
// byte order, classic and BigTIFF: chains that break after the first directory, and directories
// marked as reduced-resolution copies or masks; and an APNG by where its animation begins.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/image.h"
#include "support/tiny_png.h"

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

  // A directory of `entries` fields and the offset of the next: ImageWidth fields (SHORT, one
  // value), the first a NewSubfileType (LONG) of `kind` when one is given.
  std::string directory(uint64_t entries, uint64_t next, std::optional<uint32_t> kind = {}) const {
    std::string d = m_l.bigtiff ? u64(entries) : u16(entries);
    for (uint64_t i = 0; i < entries; ++i) {
      if (i == 0 && kind) d += u16(254) + u16(4) + count_of_one() + inline_value(u32(*kind));
      else d += u16(256) + u16(3) + count_of_one() + inline_value(u16(1));
    }
    return d + offset(next);
  }

  // The header, an IFD0 of one entry pointing at `next`, and what follows it.
  std::string file(uint64_t next, const std::string& tail, std::optional<uint32_t> ifd0_kind = {}) const {
    std::string h = m_l.big_endian ? std::string("MM") : std::string("II");
    h += m_l.bigtiff ? u16(43) + u16(8) + u16(0) + u64(ifd0_at()) : u16(42) + u32(ifd0_at());
    return h + directory(1, next, ifd0_kind) + tail;
  }

  // A file of one-entry directories in a chain, one for each kind (none: a page without the
  // field), IFD0 first; the last leads to `last_next`.
  std::string chain(const std::vector<std::optional<uint32_t>>& kinds, uint64_t last_next = 0) const {
    std::string tail;
    for (size_t i = 1; i < kinds.size(); ++i)
      tail += directory(1, i + 1 < kinds.size() ? at(i + 1) : last_next, kinds[i]);
    return file(kinds.size() > 1 ? at(1) : last_next, tail, kinds[0]);
  }
  // Where the chain's directory `i` starts (0: IFD0).
  uint64_t at(size_t i) const { return ifd0_at() + i * (after_ifd0() - ifd0_at()); }

 private:
  std::string count_of_one() const { return m_l.bigtiff ? u64(1) : u32(1); }
  // A value inside its entry, left-justified in the entry's 4 or 8 bytes.
  std::string inline_value(const std::string& v) const {
    return v + std::string((m_l.bigtiff ? 8 : 4) - v.size(), '\0');
  }

  Layout m_l;
};

}  // namespace

// Failures name the value.
void PrintTo(Frames f, std::ostream* os) {
  const char* names[] = {"One", "Animation", "AnimationBesideDefault", "Pages"};
  *os << names[static_cast<int>(f)];
}

namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(Frames, ATiffHasPagesOnlyWhenIfd0LeadsToAWholePageOfItsOwn) {
  const Layout layouts[] = {{"little-endian", false, false},
                            {"big-endian", true, false},
                            {"BigTIFF little-endian", false, true},
                            {"BigTIFF big-endian", true, true}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const TiffBytes t(layout);
    const uint64_t second = t.after_ifd0();
    // NewSubfileType bits: a reduced-resolution copy, a page of several, a transparency mask.
    constexpr uint32_t kReduced = 1, kPage = 2, kMask = 4;
    // IFD0 and `copies` reduced-resolution copies, then a page when `page`.
    auto copies_after_ifd0 = [&](size_t copies, bool page) {
      std::vector<std::optional<uint32_t>> kinds(1 + copies, kReduced);
      kinds.front() = std::nullopt;
      if (page) kinds.push_back(std::nullopt);
      return t.chain(kinds);
    };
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
        // libtiff's reader stops at an empty directory, but the page after it is still the file's.
        {"a page after an empty directory",
         t.file(second, t.directory(0, second + t.directory(0, 0).size()) + t.directory(1, 0)), Frames::Pages},
        {"second directory cut off", t.file(second, t.directory(2, 0).substr(0, 10)), Frames::One},
        {"IFD0 cut off", t.file(second, t.directory(1, 0)).substr(0, t.ifd0_at() + 6), Frames::One},
        // Directories marked as another form of the page before them are no pages.
        {"a reduced-resolution copy", t.chain({{}, kReduced}), Frames::One},
        {"a transparency mask", t.chain({{}, kMask}), Frames::One},
        {"a copy and its mask", t.chain({{}, kReduced, kReduced | kMask}), Frames::One},
        {"a directory marked as a page", t.chain({{}, kPage}), Frames::Pages},
        {"a copy, then a second page", t.chain({{}, kReduced, {}}), Frames::Pages},
        {"a copy, then a second page marked as one", t.chain({{}, kReduced, kPage}), Frames::Pages},
        // The decoder reads IFD0 whatever it is: a full page after it is lost.
        {"IFD0 a copy of the page after it", t.chain({kReduced, {}}), Frames::Pages},
        {"IFD0 a copy and another copy", t.chain({kReduced, kReduced}), Frames::One},
        {"copies leading back to a copy", t.chain({{}, kReduced, kReduced}, t.at(1)), Frames::One},
        {"a copy leading past the end", t.chain({{}, kReduced}, t.at(2) + 4096), Frames::One},
        // 64 directories are looked into, IFD0 among them; a chain that goes on past them may
        // hold a page.
        {"a page after 62 copies", copies_after_ifd0(62, true), Frames::Pages},
        {"63 copies", copies_after_ifd0(63, false), Frames::One},
        {"64 copies", copies_after_ifd0(64, false), Frames::Pages},
        {"a page after 63 copies", copies_after_ifd0(63, true), Frames::Pages},
        {"a page after 100 copies", copies_after_ifd0(100, true), Frames::Pages},
        {"100 copies leading back to a copy", t.chain(std::vector<std::optional<uint32_t>>(101, kReduced), t.at(1)),
         Frames::Pages},
    };
    for (const Case& c : cases) {
      const std::span<const uint8_t> bytes = bytes_of(c.bytes);
      EXPECT_EQ(frames_in("a.tif", bytes), c.want) << c.what;
      EXPECT_EQ(frames_in("a.TIFF", bytes), c.want) << c.what;
      // The extension chooses the reader, as it chooses the decoder.
      EXPECT_EQ(frames_in("a.png", bytes), Frames::One) << c.what;
    }
  }
}

TEST(Frames, AnApngsDefaultImageIsItsFirstFrameOnlyWhenAnFctlComesBeforeIdat) {
  const Rgb red{255, 0, 0}, green{0, 160, 0}, blue{0, 0, 255};
  const struct {
    const char* what;
    std::string bytes;
    Frames want;
  } cases[] = {
      {"a still PNG", tiny_png(1, 1), Frames::One},
      {"two frames, the first the default image", tiny_apng({red, green}), Frames::Animation},
      {"one frame, the default image", tiny_apng({red}), Frames::One},
      {"two frames beside the default image", tiny_apng({red, green}, blue), Frames::AnimationBesideDefault},
      {"one frame beside the default image", tiny_apng({red}, blue), Frames::AnimationBesideDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frames_in("a.png", bytes_of(c.bytes)), c.want) << c.what;
    EXPECT_EQ(frames_in("a.gif", bytes_of(c.bytes)), Frames::One) << c.what;
  }
}
