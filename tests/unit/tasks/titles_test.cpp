// The title line sources over the edge cases of line breaks and white space.
#include <gtest/gtest.h>

#include "tasks/kit/titles.h"

namespace {

using Lines = std::vector<std::string>;

// One input text with its expected raw_lines and trimmed_lines results.
struct Case {
  const char* name;
  std::string text;
  Lines raw;
  Lines trimmed;
};

// Multibyte UTF-8 sequences. The ideographic space and the no-break space are trimmed as white
// space, while the BOM and the zero-width space are kept as text.
const std::string kIdeographic = "\u3000", kNoBreak = "\u00A0", kBom = "\uFEFF", kZeroWidth = "\u200B";

}  // namespace

TEST(TitleLines, SplitAndTrimByTheLineRules) {
  // The rules shown: LF or CR LF ends a line, a lone CR stays in the line, and a final LF adds no
  // empty line. For example, "a\n\nb\n" gives raw a, "", b and trimmed a, b, because trimming
  // drops lines that become empty.
  const std::vector<Case> cases = {
      {"empty text", "", {}, {}},
      {"a single LF", "\n", {""}, {}},
      {"no empty line after the last LF", "a\n\nb\n", {"a", "", "b"}, {"a", "b"}},
      {"CR LF ends a line", "a\r\nb", {"a", "b"}, {"a", "b"}},
      {"a lone CR stays inside the line", "a\rb", {"a\rb"}, {"a\rb"}},
      {"a final CR without LF", "a\r", {"a\r"}, {"a"}},
      {"CR before CR LF stays", "a\r\r\n", {"a\r"}, {"a"}},
      {"white space around titles",
       "  x \t\n" + kIdeographic + "标题" + kIdeographic + "\n",
       {"  x \t", kIdeographic + "标题" + kIdeographic},
       {"x", "标题"}},
      {"lines of wide or no-break blanks are skipped",
       kIdeographic + kIdeographic + "\n" + kNoBreak + "\nz",
       {kIdeographic + kIdeographic, kNoBreak, "z"},
       {"z"}},
      {"a leading BOM and a zero-width space are no white space",
       kBom + "a\n" + kZeroWidth,
       {kBom + "a", kZeroWidth},
       {kBom + "a", kZeroWidth}},
      {"inner blanks stay", " a  b \n", {" a  b "}, {"a  b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raw_lines(c.text), c.raw) << c.name;
    EXPECT_EQ(trimmed_lines(c.text), c.trimmed) << c.name;
    // cover_title_lines is expected to give one title per trimmed line, with no video set for any
    // of these texts.
    std::vector<CoverTitle> titles = cover_title_lines(c.text);
    ASSERT_EQ(titles.size(), c.trimmed.size()) << c.name;
    for (size_t i = 0; i < titles.size(); ++i) {
      EXPECT_EQ(titles[i].title, c.trimmed[i]) << c.name;
      EXPECT_FALSE(titles[i].video.has_value()) << c.name;
    }
  }
}
