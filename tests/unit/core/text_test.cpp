// The time stamp formatter of util/text.
#include <gtest/gtest.h>

#include "util/text.h"

TEST(FormatTimestamp, PadsTwoDigitFieldsAndKeepsWhatItDoesNotKnow) {
  const text::DateTime t{2024, 3, 5, 7, 8, 9};
  const struct {
    const char* pattern;
    const char* out;
  } cases[] = {
      {"%Y%m%d_%H%M%S", "20240305_070809"},
      {"%Y-%m-%d %H:%M", "2024-03-05 07:08"},
      {"100%% %q", "100% %q"},  // an escaped sign, an unknown field kept as written
      {"end%", "end%"},         // a sign with nothing after it
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::format_timestamp(t, c.pattern), c.out) << c.pattern;
  EXPECT_EQ(text::format_timestamp({12, 11, 30, 23, 59, 58}, "%Y/%m/%d %H%M%S"), "12/11/30 235958");
}
