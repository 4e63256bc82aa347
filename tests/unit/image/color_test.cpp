// Reading colour texts: "#RRGGBB" with its tolerated spellings, and black for anything else.
#include "image/color.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseHexColor, ReadsSixHexDigitsAfterBlanksAndHashesAndGivesBlackOtherwise) {
  struct Case {
    const char* in;
    Rgb out;
  } cases[] = {
      {" #FF8000 ", {255, 128, 0}}, {"##ff8000", {255, 128, 0}}, {"ff8000zz", {255, 128, 0}},
      {"#ff80", {0, 0, 0}},         {"#ff80g0", {0, 0, 0}},      {"+12345", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hex_color(c.in), c.out) << c.in;
    EXPECT_EQ(opaque_color(c.in), color_word(c.out.r, c.out.g, c.out.b, 255)) << c.in;
  }
  EXPECT_EQ(color_word(1, 2, 3, 4), 0x04030201u) << "red in the low byte, alpha in the high byte";
}

}  // namespace
