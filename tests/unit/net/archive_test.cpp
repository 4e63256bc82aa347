// The stored extractor on archives made with Debian's 7-Zip, its failure texts, the digest check.
#include <gtest/gtest.h>

#include "net/archive.h"
#include "support/seven_zip.h"
#include "support/temp_dir.h"

// Blank input gives nullopt. A line naming an error wins over earlier lines and is trimmed of
// spaces and CR. Otherwise the first non-blank line is cut to 298 bytes (one letter plus 99
// three-byte characters) without splitting a character. A long line naming an error is kept whole.
// An invalid byte becomes U+FFFD.
TEST(UnpackDetailLine, FirstLineNamingAnErrorElseTheFirstLineCut) {
  std::string letter_and_150 = "a";
  // Each 界 is three bytes in UTF-8, so the string is 451 bytes.
  for (int i = 0; i < 150; ++i) letter_and_150 += "界";
  struct Case {
    std::string err;
    std::optional<std::string> line;
  } cases[] = {
      {"", std::nullopt},
      {" \r\n\t\n", std::nullopt},
      {"\nWARNING: something odd\r\n  Invalid header here \r\n", "Invalid header here"},
      {"ERROR: shouting only\n", "ERROR: shouting only"},
      {"first plain\nCannot open: No such file\n", "Cannot open: No such file"},
      {letter_and_150 + "\n", letter_and_150.substr(0, 298)},
      {letter_and_150 + " failed\n", letter_and_150 + " failed"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(unpack_detail_line(c.err), c.line) << c.err;
}

TEST(UnpackWith7zr, UnpacksAndReplacesAnEarlierExtractorWithoutFollowingLinks) {
  TempDir src, work, out, elsewhere;
  src.write("ff/ffmpeg.exe", "mpeg"), src.write("ff/ffprobe.exe", "probe"), src.write("readme.txt", "hi");
  make_7z(src.path(), work / "ffmpeg.7z");
  fs::path victim = elsewhere.write("victim", "untouched");
  // A link stands where the extractor will be written; it must be replaced rather than written
  // through.
  fs::create_symlink(victim, work / "7zr.exe");

  ASSERT_TRUE(unpack_with_7zr(work.path(), work / "ffmpeg.7z", out.path()));
  EXPECT_EQ(read_file(out / "ff/ffmpeg.exe"), "mpeg");
  EXPECT_EQ(read_file(out / "readme.txt"), "hi");
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(fs::symlink_status(work / "7zr.exe").type(), fs::file_type::regular);

  // A second run must also succeed over an existing regular file.
  work.write("7zr.exe", "an older copy");
  EXPECT_TRUE(unpack_with_7zr(work.path(), work / "ffmpeg.7z", out.path()));
}

TEST(UnpackWith7zr, BrokenArchivesAndLinksLeavingTheFolderFail) {
  TempDir src, work, out;
  src.write("ff/ffmpeg.exe", "mpeg");
  // A relative link that climbs two levels, out of the output folder.
  fs::create_symlink("../../escaped", src / "ff/up");  // out of the output folder
  make_7z(src.path(), work / "links.7z");
  work.write("corrupt.7z", "7z\xBC\xAF\x27\x1C garbage that is no archive");
  for (const char* name : {"links.7z", "corrupt.7z", "missing.7z"}) {
    Status s = unpack_with_7zr(work.path(), work / name, out / "x");
    // All three cases, including a missing archive, are expected to give the same text with exit
    // code 2.
    EXPECT_EQ(s ? "ok" : s.error(), "组件安装失败：解压失败（退出码 2）") << name;
  }
  // No link may be left in the output, even from the failed extraction.
  EXPECT_NE(fs::symlink_status(out / "x/ff/up").type(), fs::file_type::symlink);
}

TEST(HasSha256, MatchesTheFileItselfInEitherCase) {
  TempDir t;
  fs::path file = t.write("a.7z", "abc");
  // Compared without regard to letter case. A link to the same file and a missing file both give
  // false.
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(has_sha256(file, digest));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(has_sha256(file, upper));
  EXPECT_FALSE(has_sha256(file, std::string(64, '0')));
  fs::create_symlink(file, t / "link.7z");
  EXPECT_FALSE(has_sha256(t / "link.7z", digest));
  EXPECT_FALSE(has_sha256(t / "missing.7z", digest));
}
