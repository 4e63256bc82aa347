// The theme table and its look-ups.
#include <gtest/gtest.h>

#include <map>

#include "png/effects.h"
#include "png/themes.h"

// The look-up is case-sensitive and untrimmed: "Fire", padded names, the empty name and the prefix
// "fir" all miss. Each miss falls back to the "neon" effect and to the default description shown.
TEST(Themes, LookUpsCompareTheWholeNameExactly) {
  const auto fire = theme_palette("fire");
  ASSERT_TRUE(fire);
  EXPECT_EQ(fire->text, color_word(0xff, 0xdc, 0x64));
  EXPECT_EQ(fire->glow, color_word(0xff, 0x50, 0x00));
  EXPECT_EQ(fire->accent, color_word(0xff, 0x96, 0x00));
  for (const char* other : {"Fire", " fire", "fire ", "", "fir"}) {
    EXPECT_FALSE(theme_palette(other)) << other;
    EXPECT_EQ(theme_auto_effect(other), "neon");
    EXPECT_EQ(theme_desc(other), "（无说明）");
  }
  // Fire's own effect is "fire", not the fallback.
  EXPECT_EQ(theme_auto_effect("fire"), "fire");
  EXPECT_EQ(theme_desc("darkshadow"), "暗投影（暗色立体投影）");
}

TEST(Themes, TableCountsAndSharedColours) {
  // Tallies the effect each listed theme picks by itself. Each one must also be a value that
  // is_effect_value accepts.
  std::map<std::string, int> counts;
  for (std::string_view name : theme_names()) {
    const std::string effect(theme_auto_effect(name));
    EXPECT_TRUE(is_effect_value(effect)) << name;
    ++counts[effect];
  }
  // The expected tallies sum to 88 (18+16+12+11+11+8+5+3+2+1+1), so theme_names() must list
  // exactly 88 themes.
  const std::map<std::string, int> expected = {{"neon", 18},     {"3d", 16},    {"shadow", 12}, {"pop", 11},
                                               {"gradient", 11}, {"glitch", 8}, {"stripe", 5},  {"wave", 3},
                                               {"tube", 2},      {"fire", 1},   {"rainbow", 1}};
  EXPECT_EQ(counts, expected);
  for (const char* border : {"blueborder", "greenborder", "cyanborder"}) {
    EXPECT_EQ(theme_palette(border)->text, theme_palette(border)->accent);
  }
  for (const char* white : {"sunset", "vaporwave", "cloud", "rainbowart"}) {
    EXPECT_EQ(theme_palette(white)->text, color_word(255, 255, 255));
  }
  // The record's id is the index plus one, so index 1 gives "id":2. The colours are written as
  // lowercase #rrggbb from the bytes checked above: 0xff,0xdc,0x64 gives #ffdc64.
  const auto info = theme_info(1, "fire");
  ASSERT_TRUE(info);
  EXPECT_EQ(
      json::dump(record::write_record(*info)),
      R"({"id":2,"name":"fire","desc":"烈焰燃烧（火焰文字）","text":"#ffdc64","glow":"#ff5000","accent":"#ff9600","autoEffect":"fire"})");
  // The name is still matched exactly here, so "Fire" gives no info.
  EXPECT_FALSE(theme_info(0, "Fire"));
}
