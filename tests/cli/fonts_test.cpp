// The two font-list commands and the faces the table fonts resolve to, through the real driver:
// on this machine's Debian fonts, on fewer of them, and with no Chinese font at all.
#include <gtest/gtest.h>

#include "support/driver_client.h"

namespace {

const char* kBuiltInRows = R"([{"value":"bold","label":"粗体 · 思源黑体粗体（默认）","local":true},)"
                           R"({"value":"normal","label":"常规 · 思源黑体常规","local":true},)"
                           R"({"value":"impact","label":"冲击感 · Impact 风格","local":true})";

const std::vector<std::string> kTableNames = {"微软雅黑", "黑体", "宋体",     "新宋体",   "楷体",
                                              "仿宋",     "隶书", "华文中宋", "华文细黑", "等线"};

const fs::path kFreeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

enum class Machine { DebianFonts, NotoOnly, NoChineseFont };

Driver driver_on(Machine machine) {
  Driver d;
  if (machine == Machine::NotoOnly) d.show_only_fonts_in({"/usr/share/fonts/opentype/noto"});
  if (machine == Machine::NoChineseFont) d.hide_chinese_fonts();
  return d;
}

// Windows files in the fixed font folder: a folder under a font's file name, a copy, a link, and
// a bold file without its regular one.
void put_windows_files(const Driver& d) {
  const fs::path fonts = d.home() / "data" / "fonts";
  fs::create_directories(fonts / "simsun.ttc");
  fs::copy_file(kFreeFont, fonts / "msyh.ttc");
  fs::copy_file(kFreeFont, d.home() / "simhei-real.ttf");
  fs::create_symlink(d.home() / "simhei-real.ttf", fonts / "simhei.ttf");
  fs::copy_file(kFreeFont, fonts / "Dengb.ttf");
}

std::string render_request(int id, const std::string& font) {
  return request(id, "png_render",
                 R"({"req":{"texts":["字"],"width":64,"height":32,"theme":"1","font":)" + json::quote(font) + "}}");
}

}  // namespace

TEST(FontLists, EveryTableFontIsListedAndAvailableWithOrWithoutItsWindowsFile) {
  std::string table_rows;
  for (const std::string& name : kTableNames) {
    table_rows += R"(,{"value":")" + name + R"(","label":")" + name + R"(","local":false})";
  }
  for (Machine machine : {Machine::DebianFonts, Machine::NoChineseFont}) {
    for (bool windows_files : {false, true}) {
      SCOPED_TRACE(std::string(machine == Machine::DebianFonts ? "Debian fonts" : "no Chinese font") +
                   (windows_files ? ", Windows files" : ""));
      Driver d = driver_on(machine);
      if (windows_files) put_windows_files(d);
      auto run = d.run({request(1, "png_list_fonts"), request(2, "list_fonts")});
      EXPECT_EQ(run.raw_answer(1), std::string(R"({"id":1,"ok":true,"value":)") + kBuiltInRows + table_rows + "]}");
      const Json& listed = run.answer(2)["value"];
      ASSERT_EQ(listed.size(), kTableNames.size());
      for (size_t i = 0; i < kTableNames.size(); ++i) {
        EXPECT_EQ(listed[i].dump(), R"({"name":")" + kTableNames[i] + R"(","available":true})");
      }
    }
  }
}

TEST(TableFonts, DrawWithTheWindowsFileElseAnInstalledChineseFaceOfTheirKindElseTheBuiltInFace) {
  const std::string sans = "NotoSansCJK-Regular.ttc", serif = "NotoSerifCJK-Regular.ttc";
  struct Case {
    Machine machine;
    bool windows_files;
    std::vector<std::string> files;  // the face drawn with, per table name in order
    bool built_in;                   // for the faces other than the Windows files
  };
  const std::vector<Case> cases = {
      {Machine::DebianFonts,
       false,
       {sans, sans, serif, serif, "ukai.ttc", serif, "ukai.ttc", serif, sans, sans},
       false},
      // Without a kai face, 楷体 and 隶书 take the serif one.
      {Machine::NotoOnly, false, {sans, sans, serif, serif, serif, serif, serif, serif, sans, sans}, false},
      {Machine::NoChineseFont, false, std::vector<std::string>(10, sans), true},
      // The renderer takes a table font's regular file, never a link: 微软雅黑's copy, not 黑体's link.
      {Machine::NoChineseFont, true, {"msyh.ttc", sans, sans, sans, sans, sans, sans, sans, sans, sans}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases.data()));
    Driver d = driver_on(c.machine);
    if (c.windows_files) put_windows_files(d);
    std::vector<std::string> requests;
    for (size_t i = 0; i < kTableNames.size(); ++i) requests.push_back(render_request(int(i) + 1, kTableNames[i]));
    const DriverRun run = d.run(requests);
    for (size_t i = 0; i < kTableNames.size(); ++i) {
      const Json& a = run.answer(int(i) + 1);
      ASSERT_EQ(a["ok"], true) << kTableNames[i] << ": " << a.dump().substr(0, 200);
      const Json& info = a["value"]["info"];
      EXPECT_EQ(info["fontName"], c.files[i]) << kTableNames[i];
      EXPECT_EQ(info["fontLocal"], c.built_in && c.files[i] != "msyh.ttc") << kTableNames[i];
    }
  }
}
