// The two font-list commands through the real driver, with a fonts folder the test fills.
#include <gtest/gtest.h>

#include "support/driver_client.h"

namespace {

const char* kBuiltInRows =
    R"([{"value":"bold","label":"粗体 · 思源黑体粗体（默认）","local":true},)"
    R"({"value":"normal","label":"常规 · 思源黑体常规","local":true},)"
    R"({"value":"impact","label":"冲击感 · Impact 风格","local":true})";

const fs::path kFreeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

TEST(PngListFonts, WithoutSystemFontsAnswersTheThreeBuiltInStyles) {
  Driver d;
  EXPECT_EQ(d.call("png_list_fonts").raw_answer(1), std::string(R"({"id":1,"ok":true,"value":)") + kBuiltInRows + "]}");
}

TEST(FontLists, PngListFontsTakesRegularFilesOnlyWhileListFontsTakesAnyEntry) {
  Driver d;
  const fs::path fonts = d.home() / "data" / "fonts";
  fs::create_directories(fonts / "simsun.ttc");  // a folder under a font's file name
  fs::copy_file(kFreeFont, fonts / "msyh.ttc");
  fs::copy_file(kFreeFont, d.home() / "simhei-real.ttf");
  fs::create_symlink(d.home() / "simhei-real.ttf", fonts / "simhei.ttf");
  fs::copy_file(kFreeFont, fonts / "Dengb.ttf");  // the bold file alone is not looked at

  auto run = d.run({request(1, "png_list_fonts"), request(2, "list_fonts")});
  EXPECT_EQ(run.raw_answer(1), std::string(R"({"id":1,"ok":true,"value":)") + kBuiltInRows +
                                   R"(,{"value":"微软雅黑","label":"微软雅黑","local":false}]})");
  const Json& listed = run.answer(2)["value"];
  ASSERT_EQ(listed.size(), 10u);
  std::vector<std::string> available;
  for (const Json& row : listed) {
    if (row["available"] == true) available.push_back(row["name"]);
  }
  EXPECT_EQ(available, (std::vector<std::string>{"微软雅黑", "黑体", "宋体", "新宋体"}));
}
