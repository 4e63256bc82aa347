// File collection, output naming and the small conversions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "files/files.h"
#include "files/leftovers.h"
#include "files/program_folders.h"
#include "platform/file_io.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  return out;
}

}  // namespace

TEST(CollectFiles, SortsComponentWiseAndMatchesExtensions) {
  TempDir t;
  // Writing "y.jpg/z.png" makes y.jpg a folder, and "png", ".png" and "e.png.bak" have no matching
  // extension, so none of these may be listed.
  for (const char* f :
       {"x.jpg", "x/1.jpg", "a.jpg", "B.jpg", "c.PNG", "d.Png", "png", ".png", "e.png.bak", "y.jpg/z.png"}) {
    t.write(f);
  }
  // Extensions match with or without "*." or ".", in any letter case; the flat scan lists files
  // only, ordered by bytes, so "B.jpg" precedes "a.jpg".
  auto flat = collect_files(t.path().string(), {"*.JPG", ".png"}, false);
  ASSERT_TRUE(flat.ok()) << flat.error();
  EXPECT_EQ(relative(*flat, t.path()), (std::vector<std::string>{"B.jpg", "a.jpg", "c.PNG", "d.Png", "x.jpg"}));
  auto deep = collect_files(t.path().string(), {"jpg", "png"}, true);
  ASSERT_TRUE(deep.ok());
  // Sorting is by path component, so "x" and with it "x/1.jpg" come before "x.jpg", whereas a
  // whole-string comparison would put '.' (0x2E) before '/' (0x2F).
  EXPECT_EQ(relative(*deep, t.path()),
            (std::vector<std::string>{"B.jpg", "a.jpg", "c.PNG", "d.Png", "x/1.jpg", "x.jpg", "y.jpg/z.png"}));
  EXPECT_TRUE(collect_files(t.path().string(), {}, true)->empty());
}

TEST(CollectFiles, MissingFolderOrFileIsAnError) {
  TempDir t;
  fs::path file = t.write("a.jpg");
  // An empty path, a missing folder and a regular file all give the same message followed by the
  // path as given.
  for (std::string p : {std::string(), (t / "missing").string(), file.string()}) {
    auto r = collect_files(p, {"jpg"}, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "目录不存在：" + p);
  }
}

TEST(CollectFiles, LinkBackUpTheTreeIsWalkedOnce) {
  TempDir t;
  t.write("a/b/photo.jpg");
  // The link inside a/b points back at a, yet photo.jpg is listed once.
  fs::create_directory_symlink(t / "a", t / "a/b/loop");
  auto r = collect_files((t / "a").string(), {"jpg"}, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(relative(*r, t / "a"), (std::vector<std::string>{"b/photo.jpg"}));
}

TEST(CollectFiles, UnreadableSubfolderFailsOnlyARecursiveScan) {
  // Permission bits do not hold back root, so the locked folder would be read and the test would
  // prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir t;
  t.write("top.jpg");
  t.write("locked/x.jpg");
  fs::permissions(t / "locked", fs::perms::none);
  auto r = collect_files(t.path().string(), {"jpg"}, true);
  ASSERT_FALSE(r.ok());
  // rfind at position 0 checks that the error begins with the message naming the locked folder.
  EXPECT_EQ(r.error().rfind("读取目录 " + (t / "locked").string() + " 失败：", 0), 0u) << r.error();
  // The flat scan never enters the subfolder, so it still succeeds.
  EXPECT_TRUE(collect_files(t.path().string(), {"jpg"}, false).ok());
}

TEST(CleanFileName, Cases) {
  std::string hundred;
  // Each 字 is three bytes in UTF-8, so the 100-character name is 300 bytes and the expected result
  // of 80 characters is 240, cut on a character boundary.
  for (int i = 0; i < 100; ++i) hundred += "字";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "字";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b:c", "a b c"},
      {"  title\t", "title"},
      {"...", "def"},
      {"<>|?*", "def"},
      {"\u3000标题\u3000", "标题"},
      {hundred, eighty},
      {"a\x7f", "a\x7f"},
      {"CON", "CON_"},
      {"nul.txt", "nul_.txt"},
      {"Com7.tar.gz", "Com7_.tar.gz"},
      {"LPT1 .jpg", "LPT1 _.jpg"},
      {"CONSOLE.jpg", "CONSOLE.jpg"},
      {"COM10", "COM10"},
  };
  // Forbidden characters become spaces, blanks including U+3000 are trimmed, names left empty or
  // of dots only take the fallback and DEL stays; the device names CON, NUL, COMn and LPTn get "_"
  // after the part before the first dot, in any letter case and even with a trailing blank, while
  // CONSOLE and COM10 stay as they are.
  for (const auto& c : cases) EXPECT_EQ(clean_file_name(c.in, "def"), c.out) << c.in;
}

TEST(UniqueOutputPath, CountsExistingAndReservedNames) {
  TempDir t;
  // The scope installs a shared set of names handed out during this run, so a returned name counts
  // as taken before any file exists there.
  RunNames::Scope run(std::make_shared<RunNames>());
  t.write("a.jpg"), t.write("a（1）.jpg");
  // a.jpg and a（1）.jpg exist, so the count goes on to 2; the second request for b.jpg gets
  // b（1）.jpg though nothing was written.
  EXPECT_EQ(unique_output_path(t.path(), "a.jpg"), t / "a（2）.jpg");
  EXPECT_EQ(unique_output_path(t.path(), "b.jpg"), t / "b.jpg");
  EXPECT_EQ(unique_output_path(t.path(), "b.jpg"), t / "b（1）.jpg");
  t.write("archive.tar.gz"), t.write(".env"), t.write("a.");
  // The counter goes before the last dot, so archive.tar.gz becomes archive.tar（1）.gz, while .env
  // and a. end with a dot after the counter.
  EXPECT_EQ(unique_output_path(t.path(), "archive.tar.gz"), t / "archive.tar（1）.gz");
  EXPECT_EQ(unique_output_path(t.path(), ".env"), t / ".env（1）.");
  EXPECT_EQ(unique_output_path(t.path(), "a."), t / "a（1）.");
  // A dangling link occupies its name: writing there would go through the link.
  fs::create_symlink(t / "nowhere", t / "link.png");
  EXPECT_EQ(unique_output_path(t.path(), "link.png"), t / "link（1）.png");
}

TEST(FileNames, StemsAndFallbacks) {
  // The stem stops at the last dot, a name whose only dot leads it is all stem, and "/", "..", and
  // a name that is not valid UTF-8 fall back to "unnamed".
  EXPECT_EQ(file_stem_or_unnamed("/v/clip.mp4"), "clip");
  EXPECT_EQ(file_stem_or_unnamed("/v/.hidden"), ".hidden");
  EXPECT_EQ(file_stem_or_unnamed("/v/a.tar.gz"), "a.tar");
  EXPECT_EQ(file_stem_or_unnamed("/v/a."), "a");
  EXPECT_EQ(file_stem_or_unnamed("/"), "unnamed");
  EXPECT_EQ(file_name_or_unnamed("/v/dir/"), "dir");
  EXPECT_EQ(file_name_or_unnamed("/v/.."), "unnamed");
  EXPECT_EQ(file_name_or_img_jpg("/"), "img.jpg");
  EXPECT_EQ(file_name_or_unnamed(fs::path("/v/\xFF.jpg")), "unnamed");
}

TEST(ReadTextFile, DropsEveryLeadingByteOrderMark) {
  TempDir t;
  // Both leading byte-order marks are dropped and the one at the end stays; a byte that is not
  // UTF-8 is an error naming the path, and a missing file reports OS error 2.
  EXPECT_EQ(*read_text_file(t.write("a.txt", "\xEF\xBB\xBF\xEF\xBB\xBFtitle\xEF\xBB\xBF")), "title\xEF\xBB\xBF");
  auto bad = read_text_file(t.write("b.txt", "\xFF"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), (t / "b.txt").string() + " 不是 UTF-8 编码的文本");
  auto missing = read_text_file(t / "none.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // 0xFB 0xFF is 11111011 11111111: the groups 111110, 111111 and 1111 padded to 111100 give 62,
  // 63 and 60, written "+", "/" and "8", then one "=" for the absent third byte.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodeInvertsEncodeAndRefusesBrokenText) {
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "\xfb\xff\x00\x80"}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_decode("Zm9v\r\nYmFy"), "foobar");  // line breaks and padding are skipped
  EXPECT_EQ(base64_decode("Zm8"), "fo");               // padding may be left out
  EXPECT_EQ(base64_decode("Zm9vY"), std::nullopt);     // a last group of one character
  EXPECT_EQ(base64_decode("Zm 9v"), std::nullopt);     // a character outside the alphabet
}

TEST(ProgramFolders, VersionAndDataFolder) {
  EXPECT_EQ(short_version(), "7.2");
  TempDir t;
  ::setenv("XDG_DATA_HOME", ("  " + t.path().string() + " ").c_str(), 1);
  // Blanks around the variable's value are trimmed, and the quarmel folder is created under it.
  EXPECT_EQ(app_data_dir(), t / "quarmel");
  EXPECT_TRUE(fs::is_directory(t / "quarmel"));
  t.write("blocked", "file");
  ::setenv("XDG_DATA_HOME", (t / "blocked").c_str(), 1);
  EXPECT_EQ(app_data_dir().filename(), "quarmel");
  // When the variable names a file, the folder cannot be made beneath it, so another parent is
  // used while the name stays quarmel.
  EXPECT_NE(app_data_dir().parent_path(), t / "blocked");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(ReadFileBytes, AFolderIsAnError) {
  TempDir t;
  auto r = read_file_bytes(t.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
}

TEST(WholeFileReads, OnlyRegularFilesAreReadAndNothingWaits) {
  TempDir t;
  // Opening a FIFO for reading blocks until a writer opens it, so the read must turn it away
  // without waiting.
  ASSERT_EQ(::mkfifo((t / "pipe.jpg").c_str(), 0644), 0);
  fs::create_symlink(t.write("real.txt", "inside"), t / "link.txt");
  struct Case {
    fs::path path;
    platform::FinalLink link;
    std::string expected;  // the bytes, or the error text
  } cases[] = {
      {t / "pipe.jpg", platform::FinalLink::Follow, "不是普通文件"},
      {"/dev/null", platform::FinalLink::Follow, "不是普通文件"},
      {t.path(), platform::FinalLink::Follow, "Is a directory (os error 21)"},
      {t / "none", platform::FinalLink::Follow, "No such file or directory (os error 2)"},
      {t / "link.txt", platform::FinalLink::Follow, "inside"},
      {t / "link.txt", platform::FinalLink::Refuse, "Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    // Starting from "stale" shows that a successful read replaces the buffer's content rather than
    // appending to it.
    std::string out = "stale";
    auto s = platform::read_whole_file(c.path, out, 1 << 20, "too large", c.link);
    // A Status is true on success, so each case compares either the bytes read or the error text.
    EXPECT_EQ(s ? out : s.error(), c.expected) << c.path;
  }
}

TEST(WholeFileReads, TheLimitHoldsBeforeAllocatingAndForFilesThatReportNoSize) {
  TempDir t;
  const fs::path huge = t.write("huge.bin", "");
  // The file reports 2^40 bytes against a limit of 2^30; it is refused, and a capacity of 0 shows
  // no buffer was reserved for it.
  fs::resize_file(huge, uint64_t{1} << 40);  // sparse: nothing of it is on disk
  platform::LargeVector<uint8_t> bytes;
  auto s = platform::read_whole_file(huge, bytes, uint64_t{1} << 30, "文件过大");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "文件过大");
  EXPECT_EQ(bytes.capacity(), 0u);
  // A file of the proc folder reports size 0 yet has content: it is read to its end, bounded.
  std::string status;
  ASSERT_TRUE(platform::read_whole_file("/proc/self/status", status, 1 << 20, "too large"));
  EXPECT_NE(status.find("Name:"), std::string::npos);
  // With a 16-byte limit the same file overflows, so a read without a reported size still stops at
  // the limit.
  EXPECT_EQ(platform::read_whole_file("/proc/self/status", status, 16, "too large").error(), "too large");
}

// One buffer read into again and again, as a batch worker does: each read holds that file's
// bytes only, whether the buffer grows past its room, within it, or shrinks.
TEST(WholeFileReads, AReusedBufferHoldsExactlyEachFile) {
  TempDir t;
  platform::LargeVector<uint8_t> bytes;
  std::string text;
  // Sizes grow past the buffer's room (300000 after 100000), fall within it (200000, 290000),
  // shrink to 1 and 0, then grow to 700000, all below the limit of 1 << 20.
  const size_t sizes[] = {100000, 300000, 200000, 290000, 1, 0, 700000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string content(sizes[i], '\0');
    // The pattern shifts with i, so bytes left over from an earlier file would not match.
    for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>('a' + (k * 7 + i) % 26);
    const fs::path file = t.write("f" + std::to_string(i), content);
    ASSERT_TRUE(platform::read_whole_file(file, bytes, 1 << 20, "too large"));
    ASSERT_TRUE(platform::read_whole_file(file, text, 1 << 20, "too large"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << sizes[i];
    EXPECT_EQ(text, content) << sizes[i];
  }
}

TEST(ReplacingWrites, AWriteThatFailsMidwayLeavesTheOldFileAndNoTemporaryFile) {
  TempDir t;
  const fs::path file = t.write("h.json", "old");
  Status s;
  {
    // A 4096-byte limit stops the 100000-byte write partway.
    ScopedFileSizeLimit full(4096);
    s = platform::write_file_replacing(file, std::string(100000, 'x'));
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(file), "old");
  // Only h.json remains in the folder, so no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

// A temporary file is held from its creation until it takes its name: a writer paused before its
// rename (a slow flush, a stopped process) keeps its file through a sweep that finds it an hour
// old, while the sweep still takes what nothing holds.
TEST(TemporaryFiles, AHeldTemporaryFileOutlastsASweepAndTakesItsName) {
  TempDir t;
  // Named like a temporary file but held by nothing, so the sweep may take it.
  const fs::path left = t.write(".quarmel-0123456789ab.tmp", "cut off");
  const fs::path source = t.write("source.jpg", "copied");
  fs::path dropped;
  {
    auto written = platform::write_temporary_in(t.path(), "written", false);
    auto copied = platform::copy_to_temporary_in(source, t.path(), platform::FinalLink::Follow);
    ASSERT_TRUE(written.ok() && copied.ok());
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // All three are made an hour old, so only being held keeps the two live ones from the sweep.
    for (const fs::path& p : {left, written->path(), copied->path()}) fs::last_write_time(p, hour_ago);
    EXPECT_EQ(remove_leftovers(t.path(), temporary_leftovers()), 1u);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(*written->rename_if_free(t / "new.jpg"), platform::Renamed::Done);
    EXPECT_TRUE(copied->rename_over(t / "copy.jpg"));
    // This temporary file is never renamed and is let go at the end of the block.
    auto unnamed = platform::write_temporary_in(t.path(), "dropped", false);
    ASSERT_TRUE(unnamed.ok());
    dropped = unnamed->path();
  }
  EXPECT_EQ(read_file(t / "new.jpg"), "written");
  EXPECT_EQ(read_file(t / "copy.jpg"), "copied");
  EXPECT_FALSE(fs::exists(dropped)) << "a temporary file let go without a name stays";
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 3);
}
