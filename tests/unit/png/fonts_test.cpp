// Font parsing, glyph coverage, the two loading roads, the font cache and the font folders.
#include "png/fonts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "files/program_folders.h"
#include "png/builtin_fonts.h"
#include "png/font_table.h"
#include "support/temp_dir.h"
#include "unit/png/font_fixtures.h"
#include "util/text.h"

namespace {

// The full-block character. Its outline fills the cell, which makes its coverage easy to predict.
constexpr char32_t kFullBlock = 0x2588;

// Makes the folders and replaces any earlier file, so a test can swap a different font under the
// same name.
void copy_font(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string dejavu_bytes() { return read_file(dejavu_path()); }

// DejaVu Sans with its horizontal header saying ascent 256 and descent 256.
std::string zero_height_font_bytes() {
  std::string b = dejavu_bytes();
  // TrueType stores numbers big-endian: u16 reads two bytes at an offset and u32 reads four.
  auto u16 = [&](size_t at) { return static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) << 16 | u16(at + 2); };
  // Walks the table directory. The table count is the 16-bit value at offset 4, and 16-byte
  // records start at offset 12, each holding a tag, a checksum, an offset and a length. The offset
  // at record+8 locates hhea.
  for (size_t i = 0, n = u16(4); i < n; ++i) {
    const size_t record = 12 + 16 * i;
    if (b.compare(record, 4, "hhea") != 0) continue;
    const size_t hhea = u32(record + 8);
    // Ascender and descender are the 16-bit fields at hhea offsets 4 and 6. Writing 0x0100 into
    // both makes them equal, which parse_font must refuse.
    b[hhea + 4] = 1, b[hhea + 5] = 0;  // ascender 256
    b[hhea + 6] = 1, b[hhea + 7] = 0;  // descender 256
  }
  return b;
}

// ---- Parsing and glyph data ----

TEST(ParseFont, GivesMetricsGlyphsAdvancesAndKerningInFontUnits) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  // All values are raw font units: 2048 per em, descent negative below the baseline. The A-then-V
  // kerning is negative, drawing the pair together.
  EXPECT_EQ(f->units_per_em(), 2048);
  EXPECT_EQ(f->ascent(), 1901);
  EXPECT_EQ(f->descent(), -483);
  EXPECT_EQ(f->family_name(), "DejaVu Sans");
  const GlyphId a = f->glyph_id('A'), v = f->glyph_id('V');
  EXPECT_NE(a, 0u);
  EXPECT_EQ(f->glyph_id(0xE000), 0u) << "an unmapped character gives glyph 0";
  EXPECT_EQ(f->advance(a), 1401);
  EXPECT_EQ(f->kerning(a, v), -131);
  EXPECT_FALSE(f->glyph_bounds(f->glyph_id(' '))) << "a blank has no outline";
  auto block = f->glyph_bounds(f->glyph_id(kFullBlock));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->x_min, -20);
  EXPECT_EQ(block->y_max, 1921);
}

TEST(ParseFont, RefusesBytesThatAreNoFontWithTheReadersText) {
  // Empty, short and 4096-byte junk inputs all fail with the same prefix, followed by the parser's
  // own message.
  for (const std::string& bytes : {std::string(), std::string("garbage"), std::string(4096, 'x')}) {
    auto f = parse_font(bytes);
    ASSERT_FALSE(f.ok());
    EXPECT_TRUE(f.error().starts_with("解析字体失败: ")) << f.error();
    EXPECT_GT(f.error().size(), std::string("解析字体失败: ").size()) << "the reader's text follows";
  }
}

TEST(ParseFont, RefusesAFontWhoseAscentEqualsItsDescent) {
  auto f = parse_font(zero_height_font_bytes());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "解析字体失败: ascent and descent are equal (text height 0)");
}

TEST(ParseFont, BuiltInCollectionsGiveTheirSimplifiedChineseFace) {
  for (const BuiltinFont& b : {builtin_bold_font(), builtin_regular_font()}) {
    SCOPED_TRACE(std::string(b.file_name));
    // FacePick::SimplifiedChinese chooses the SC face inside a collection whose first face is JP;
    // without the pick, the first face is taken.
    auto chosen = parse_font(std::string(b.bytes.begin(), b.bytes.end()), FacePick::SimplifiedChinese);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ((*chosen)->family_name(), "Noto Sans CJK SC");
    EXPECT_NE((*chosen)->glyph_id(U'中'), 0u);
    EXPECT_NE((*chosen)->glyph_id(U'A'), 0u);
    auto first = parse_font(std::string(b.bytes.begin(), b.bytes.end()));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ((*first)->family_name(), "Noto Sans CJK JP") << "other files take their first face";
  }
  EXPECT_EQ(builtin_bold_font().bytes.size(), 20050760u);
  EXPECT_EQ(builtin_regular_font().bytes.size(), 19484784u);
}

TEST(GlyphCoverage, FullBlockCoversItsInteriorWholeAndItsFractionalEdgesInPart) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  // Scale 0.02 at origin (0.5, 40): x from 0.1 to 32.4, y from 1.58 to 50.24.
  auto m = f->rasterize(f->glyph_id(kFullBlock), 0.02f, 0.5, 40, PixelBox{-100, -100, 100, 100});
  ASSERT_TRUE(m);
  // The mask spans exactly the touched pixels. Columns 0 to 32 cover x 0.1 to 32.4, giving width
  // 33. Rows 1 to 50 cover y 1.58 to 50.24, giving height 50.
  EXPECT_EQ(m->left, 0);
  EXPECT_EQ(m->top, 1);
  EXPECT_EQ(m->width, 33u);
  EXPECT_EQ(m->height, 50u);
  // Every pixel strictly inside the box is fully covered; only the outer ring is partial.
  for (uint32_t y = 1; y + 1 < m->height; ++y) {
    for (uint32_t x = 1; x + 1 < m->width; ++x) ASSERT_EQ(m->at(x, y), 255) << x << "," << y;
  }
  // Edge columns and rows are partly covered, in proportion to the covered part.
  EXPECT_NEAR(m->at(0, 10), 0.9 * 255, 4);
  EXPECT_NEAR(m->at(32, 10), 0.4 * 255, 4);
  EXPECT_NEAR(m->at(10, 0), 0.42 * 255, 4);
}

TEST(GlyphCoverage, IsCutToTheClipBox) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  const GlyphId block = f->glyph_id(kFullBlock);
  // The clip box 5..10 by 6..9 (right and bottom exclusive) lies inside the block's interior, so
  // the mask is the box itself and every value is 255.
  auto m = f->rasterize(block, 0.02f, 0.5, 40, PixelBox{5, 6, 10, 9});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->left, 5);
  EXPECT_EQ(m->top, 6);
  EXPECT_EQ(m->width, 5u);
  EXPECT_EQ(m->height, 3u);
  for (uint8_t c : m->coverage) EXPECT_EQ(c, 255);
  // A box starting at x 40 lies past the glyph's right edge at 32.4.
  EXPECT_FALSE(f->rasterize(block, 0.02f, 0.5, 40, PixelBox{40, 0, 60, 20})) << "wholly outside";
  EXPECT_FALSE(f->rasterize(f->glyph_id(' '), 0.02f, 0.5, 40, PixelBox{-100, -100, 100, 100}));
  EXPECT_FALSE(f->rasterize(block, 1e30f, 0, 0, PixelBox{0, 0, 100, 100})) << "absurd sizes draw nothing";
}

TEST(GlyphCoverage, ManyThreadsUsingOneFontGetTheSameGlyphs) {
  FontRef f = dejavu_font();
  ASSERT_TRUE(f);
  const std::u32string text = U"AVWaTo█g";
  auto sample = [&](char32_t c, int k) {
    const GlyphId g = f->glyph_id(c);
    // Scale and horizontal origin change with k, so each character is sampled at eight sizes and
    // sub-pixel positions.
    auto m = f->rasterize(g, 0.01f + 0.001f * k, 0.25 * k, 30, PixelBox{-50, -50, 100, 100});
    // Bundles glyph id, advance, kerning against V and coverage, so a difference in any one counts
    // as a mismatch.
    return std::make_tuple(g, f->advance(g), f->kerning(g, f->glyph_id('V')), m ? m->coverage : std::vector<uint8_t>());
  };
  // The reference results come from this thread alone, before any other thread starts.
  std::vector<decltype(sample(0, 0))> expected;
  for (int k = 0; k < 8; ++k) {
    for (char32_t c : text) expected.push_back(sample(c, k));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        size_t i = 0;
        for (int k = 0; k < 8; ++k) {
          for (char32_t c : text) {
            // i walks expected in the same order the reference was built: k outer, character
            // inner.
            if (sample(c, k) != expected[i++]) ++mismatches;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---- load_font: the cover tasks' road ----

class LoadFontTest : public ::testing::Test {
 protected:
  fs::path fonts() const { return m_tmp / "data" / "fonts"; }
  void put(const std::string& name, const std::string& source) { copy_font(dejavu_path(source), fonts() / name); }

  // Declared before m_data because members are built in declaration order and m_data's initializer
  // reads this path.
  TempDir m_tmp;
  // Points XDG_DATA_HOME at the temporary folder, which makes its data/fonts one of the folders
  // load_font reads.
  ScopedEnv m_data{"XDG_DATA_HOME", (m_tmp / "data").string()};
};

TEST_F(LoadFontTest, TakesTheRowsFileTheBoldFileWhenAskedAndMicrosoftYaHeiOtherwise) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // name in the folder, DejaVu source
    std::string name;
    bool bold;
    std::string family;
  };
  // A listed name maps to its file; both song names map to simsun.ttc. Bold takes the bold file
  // when present and the regular file otherwise. An unlisted name such as Arial takes the msyh
  // pair.
  const std::vector<Case> cases = {
      {{{"simsun.ttc", "DejaVuSerif.ttf"}}, "新宋体", false, "DejaVu Serif"},
      {{{"simsun.ttc", "DejaVuSerif.ttf"}}, "宋体", true, "DejaVu Serif"},
      {{{"Deng.ttf", "DejaVuSans.ttf"}, {"Dengb.ttf", "DejaVuSansMono.ttf"}}, "等线", true, "DejaVu Sans Mono"},
      {{{"Deng.ttf", "DejaVuSans.ttf"}, {"Dengb.ttf", "DejaVuSansMono.ttf"}}, "等线", false, "DejaVu Sans"},
      {{{"Deng.ttf", "DejaVuSans.ttf"}}, "等线", true, "DejaVu Sans"},
      {{{"msyh.ttc", "DejaVuSans.ttf"}, {"msyhbd.ttc", "DejaVuSansMono.ttf"}}, "Arial", false, "DejaVu Sans"},
      {{{"msyh.ttc", "DejaVuSans.ttf"}, {"msyhbd.ttc", "DejaVuSansMono.ttf"}}, "Arial", true, "DejaVu Sans Mono"},
      {{{"msyh.ttc", "DejaVuSans.ttf"}}, "黑体", false, "DejaVu Sans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.bold ? " bold" : ""));
    // Each case starts from an empty folder, so files from an earlier case cannot answer.
    fs::remove_all(fonts());
    for (const auto& [name, source] : c.files) put(name, source);
    auto f = load_font(c.name, c.bold);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ((*f)->family_name(), c.family);
  }
}

// This machine's Debian fonts stand in for the absent Windows files.
TEST_F(LoadFontTest, WithoutWindowsFilesTakesTheNamedFontsStandInElseMicrosoftYaHeis) {
  struct Case {
    std::string name;
    bool bold;
    std::string family;
  } cases[] = {
      {"黑体", false, "Noto Sans CJK SC"},
      {"宋体", true, "Noto Serif CJK SC"},
      {"楷体", false, "AR PL UKai CN"},
      {"Arial", false, "Noto Sans CJK SC"},
  };
  // With the fixture's folder empty, the answer depends on the faces installed on this machine.
  for (const Case& c : cases) {
    auto f = load_font(c.name, c.bold);
    ASSERT_TRUE(f.ok()) << c.name << ": " << f.error();
    EXPECT_EQ((*f)->family_name(), c.family) << c.name;
  }
}

TEST_F(LoadFontTest, ReadAndParseErrorsUseTheFullWidthColon) {
  fs::create_directories(fonts() / "msyh.ttc");
  auto folder = load_font("Arial", false);
  ASSERT_FALSE(folder.ok());
  // load_font joins its prefix with a full-width colon, while load_font_file and parse_font use ":
  // ". The system text keeps its os error number.
  EXPECT_EQ(folder.error(), "读取字体失败：Is a directory (os error 21)");

  fs::remove_all(fonts() / "msyh.ttc");
  m_tmp.write("data/fonts/msyh.ttc", std::string(4096, 'x'));
  auto broken = load_font("微软雅黑", false);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("解析字体失败：")) << broken.error();
}

TEST_F(LoadFontTest, ReadsAndParsesTheFileOnEveryCall) {
  put("msyh.ttc", "DejaVuSans.ttf");
  auto first = load_font("微软雅黑", false);
  // This road does not cache: replacing the file between calls changes the family that comes back.
  put("msyh.ttc", "DejaVuSerif.ttf");
  auto second = load_font("微软雅黑", false);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ((*first)->family_name(), "DejaVu Sans");
  EXPECT_EQ((*second)->family_name(), "DejaVu Serif");
}

// ---- The faces standing in for table fonts ----

TEST(LoadStandIn, TakesTheInstalledSimplifiedChineseFaceOfTheWeightAskedOnce) {
  struct Case {
    std::string name;
    bool bold;
    std::string file, family;
  } cases[] = {
      {"黑体", true, "NotoSansCJK-Bold.ttc", "Noto Sans CJK SC"},
      {"等线", false, "NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
      {"仿宋", false, "NotoSerifCJK-Regular.ttc", "Noto Serif CJK SC"},
      {"隶书", true, "ukai.ttc", "AR PL UKai CN"},  // the kai face has no bold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SystemFont* row = find_system_font(c.name);
    ASSERT_NE(row, nullptr);
    auto loaded = load_stand_in(*row, c.bold);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ((*loaded)->source_path.filename(), c.file);
    EXPECT_EQ((*loaded)->font->family_name(), c.family);
    EXPECT_FALSE((*loaded)->local);
    EXPECT_EQ(load_stand_in(*row, c.bold)->get(), loaded->get()) << "cached";
  }
}

// ---- The renderer's cached road ----

TEST(LoadFontFile, LoadsEachPathTextOnceAndKeepsIt) {
  TempDir tmp;
  const fs::path p = tmp / "a" / "font.ttf";
  copy_font(dejavu_path(), p);
  // The cache key is the path text as given, not the file it names.
  auto first = load_font_file(p);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)->source_path, p);
  EXPECT_FALSE((*first)->local);
  auto again = load_font_file(p);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get()) << "one parse per key";

  // The file is removed, yet a later call still gets the first object, so a cached entry is never
  // checked against the disk again.
  fs::remove(p);
  auto after_removal = load_font_file(p);
  ASSERT_TRUE(after_removal.ok()) << "the cache answers without touching the file";
  EXPECT_EQ(after_removal->get(), first->get());

  copy_font(dejavu_path(), p);
  auto other_text = load_font_file(tmp / "a" / "." / "font.ttf");
  ASSERT_TRUE(other_text.ok());
  EXPECT_NE(other_text->get(), first->get()) << "another text of the same file is another key";
}

TEST(LoadFontFile, FailuresAreReportedAndNeverCached) {
  TempDir tmp;
  const fs::path p = tmp / "font.ttf";
  auto missing = load_font_file(p);
  ASSERT_FALSE(missing.ok());
  // A missing file reports the path and the system text with its os error number, and nothing is
  // stored, so the later calls read the file again.
  EXPECT_EQ(missing.error(), text::fmt("无法读取字体 {}: No such file or directory (os error 2)", p.string()));

  tmp.write("font.ttf", std::string(4096, 'x'));
  auto broken = load_font_file(p);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("解析字体失败: ")) << broken.error();

  copy_font(dejavu_path(), p);
  auto fixed = load_font_file(p);
  ASSERT_TRUE(fixed.ok()) << "a failed load is retried at the next request";
}

TEST(LoadFontFile, IsLocalOnlyUnderTheProgramsFontFolders) {
  TempDir tmp;
  const fs::path old_cwd = fs::current_path();
  // Moving into the temporary folder makes its fonts subfolder one of the program's font folders.
  fs::current_path(tmp.path());
  const fs::path inside = tmp / "fonts" / "sub" / "font.ttf";
  const fs::path outside = tmp / "fonts-other" / "font.ttf";
  copy_font(dejavu_path(), inside);
  copy_font(dejavu_path(), outside);
  auto in = load_font_file(inside);
  auto out = load_font_file(outside);
  // Restored before any assertion, since a failing ASSERT returns early and would leave the
  // working folder moved.
  fs::current_path(old_cwd);
  ASSERT_TRUE(in.ok() && out.ok());
  EXPECT_TRUE((*in)->local);
  EXPECT_FALSE((*out)->local) << "\"fonts-other\" is not the folder \"fonts\"";
}

// Eight threads ask for one uncached path at once. Each must get a usable font whichever parse
// lands first, and afterwards all calls share one object.
TEST(LoadFontFile, ThreadsMissingTogetherAllGetAFontAndOneStaysCached) {
  TempDir tmp;
  const fs::path p = tmp / "font.ttf";
  copy_font(dejavu_path(), p);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      if (auto f = load_font_file(p); f && (*f)->font->glyph_id('A') != 0) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  auto a = load_font_file(p), b = load_font_file(p);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->get(), b->get());
}

TEST(LoadEmbeddedFont, ParsesOnceFromMemoryAsALocalFont) {
  const BuiltinFont bold = builtin_bold_font();
  auto first = load_embedded_font(bold.file_name, bold.bytes);
  ASSERT_TRUE(first.ok()) << first.error();
  // For an embedded font, source_path is only the stored file name, and the font counts as local.
  EXPECT_EQ((*first)->source_path, fs::path("NotoSansCJK-Bold.ttc"));
  EXPECT_TRUE((*first)->local);
  EXPECT_EQ((*first)->font->family_name(), "Noto Sans CJK SC");
  auto again = load_embedded_font(bold.file_name, bold.bytes);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get());

  // The empty style and impact take the bold collection and normal takes the regular one; other
  // spellings give nothing.
  EXPECT_EQ(builtin_font_for_style("impact")->file_name, "NotoSansCJK-Bold.ttc");
  EXPECT_EQ(builtin_font_for_style("")->file_name, "NotoSansCJK-Bold.ttc");
  EXPECT_EQ(builtin_font_for_style("normal")->file_name, "NotoSansCJK-Regular.ttc");
  EXPECT_FALSE(builtin_font_for_style("Bold")) << "style words are case-sensitive";
}

TEST(LoadEmbeddedFont, ABrokenStoredFontIsReportedAndRetried) {
  const std::string junk(4096, 'x');
  // load_embedded_font takes unsigned bytes, the form the built-in fonts are stored in, so the
  // junk text is viewed as a byte span.
  const auto junk_bytes = std::span(reinterpret_cast<const unsigned char*>(junk.data()), junk.size());
  auto broken = load_embedded_font("test-stored.ttf", junk_bytes);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("解析字体失败: ")) << broken.error();
  const std::string good = dejavu_bytes();
  // The same stored name with good bytes now parses, so the failed attempt left no cache entry
  // behind.
  auto fixed = load_embedded_font("test-stored.ttf",
                                  std::span(reinterpret_cast<const unsigned char*>(good.data()), good.size()));
  EXPECT_TRUE(fixed.ok());
}

// ---- Folders and the fallback search ----

class FontFoldersTest : public ::testing::Test {
 protected:
  fs::path data_fonts() const { return m_tmp / "data" / "fonts"; }
  fs::path home_fonts() const { return m_tmp / "home" / ".fonts"; }

  TempDir m_tmp;
  ScopedEnv m_data{"XDG_DATA_HOME", (m_tmp / "data").string()};
  // HOME is redirected as well, so ~/.fonts is a temporary folder too and no fonts from the real
  // home can answer.
  ScopedEnv m_home{"HOME", (m_tmp / "home").string()};
};

TEST_F(FontFoldersTest, SystemFoldersListEachRootThenItsSubfoldersWithoutLinks) {
  fs::create_directories(data_fonts() / "b" / "deeper");
  fs::create_directories(data_fonts() / "a");
  fs::create_directory_symlink(data_fonts() / "a", data_fonts() / "c-link");
  const std::vector<fs::path> dirs = system_font_dirs();
  ASSERT_GE(dirs.size(), 7u);
  const std::vector<fs::path> head(dirs.begin(), dirs.begin() + 7);
  // Each root comes first, then its subfolders in name order with the deeper ones right after
  // their parent; the c-link directory link is left out. Then come ~/.fonts and the two system
  // roots.
  EXPECT_EQ(head,
            (std::vector<fs::path>{data_fonts(), data_fonts() / "a", data_fonts() / "b", data_fonts() / "b" / "deeper",
                                   home_fonts(), "/usr/local/share/fonts", "/usr/share/fonts"}));
}

TEST_F(FontFoldersTest, ProgramFoldersAreBesideTheProgramItsParentAndTheWorkingFolder) {
  const fs::path old_cwd = fs::current_path();
  fs::current_path(m_tmp.path());
  // Only the third folder depends on the working folder, which is restored before any assertion.
  const std::vector<fs::path> dirs = font_dirs();
  fs::current_path(old_cwd);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], executable_dir() / "fonts");
  EXPECT_EQ(dirs[1], executable_dir().parent_path() / "fonts");
  EXPECT_EQ(dirs[2], m_tmp.path() / "fonts");
}

TEST_F(FontFoldersTest, FallbackPassesOverABrokenFileToTheNextCandidate) {
  m_tmp.write("data/fonts/msyhbd.ttc", std::string(4096, 'x'));
  copy_font(dejavu_path("DejaVuSerif.ttf"), data_fonts() / "msyh.ttc");
  // msyhbd.ttc is junk, so the bold search moves on to msyh.ttc instead of failing.
  auto f = find_fallback_font(true, "bold");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ((*f)->source_path, data_fonts() / "msyh.ttc");
}

TEST_F(FontFoldersTest, FallbackSearchesFolderByFolderAndSubfolders) {
  copy_font(dejavu_path(), data_fonts() / "arial.ttf");
  copy_font(dejavu_path(), home_fonts() / "msyhbd.ttc");
  auto first_folder = find_fallback_font(true, "bold");
  ASSERT_TRUE(first_folder.ok()) << first_folder.error();
  // arial.ttf in the data folder wins over msyhbd.ttc in ~/.fonts: the data folder is searched for
  // every candidate name before ~/.fonts is opened.
  EXPECT_EQ((*first_folder)->source_path, data_fonts() / "arial.ttf") << "every name of a folder before the next";

  fs::remove(data_fonts() / "arial.ttf");
  copy_font(dejavu_path(), data_fonts() / "sub" / "impact.ttf");
  // Subfolders of a root are searched, and impact.ttf is a candidate for the impact style.
  auto sub = find_fallback_font(false, "impact");
  ASSERT_TRUE(sub.ok()) << sub.error();
  EXPECT_EQ((*sub)->source_path, data_fonts() / "sub" / "impact.ttf");
}

TEST_F(FontFoldersTest, FallbackSkipsLinksAndAnswersTheFirstFailureOrNothingFound) {
  copy_font(dejavu_path(), m_tmp / "elsewhere" / "arial.ttf");
  fs::create_directories(data_fonts());
  fs::create_symlink(m_tmp / "elsewhere" / "arial.ttf", data_fonts() / "arial.ttf");
  // The only font in the folders is reached through a file link, which is skipped, so nothing is
  // found.
  auto none = find_fallback_font(false, "other");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "未找到可用字体，请确认 fonts/ 目录与程序同级或在其父目录");

  m_tmp.write("data/fonts/segoeui.ttf", std::string(4096, 'x'));
  m_tmp.write("home/.fonts/arial.ttf", "");
  // Junk segoeui.ttf in the data folder and an empty arial.ttf in ~/.fonts both fail. The answer
  // is the failure met first, a parse error, rather than the not-found text.
  auto broken = find_fallback_font(false, "normal");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("解析字体失败: ")) << broken.error();
}

TEST_F(FontFoldersTest, FallbackFindsDebiansNotoCjkInItsSimplifiedChineseFace) {
  const fs::path noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
  // Runs only where the Noto CJK collection is installed at the system path; the search must
  // return its SC face rather than the collection's first.
  if (!fs::exists(noto)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  auto f = find_fallback_font(true, "bold");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ((*f)->source_path, noto);
  EXPECT_EQ((*f)->font->family_name(), "Noto Sans CJK SC");
  EXPECT_FALSE((*f)->local);
}

}  // namespace
