// settings.json: what start-up accepts, and the exact text it is saved as.
#include <gtest/gtest.h>

#include "settings.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

TEST(SettingsFile, SavedTextIsTheExactPrettyForm) {
  Settings s;
  // Backslash, quote and newline are escaped; the text has two-space indentation, a fixed key
  // order and no final newline.
  s.ffmpegPath = "C:\\ff\"mpeg\"\n";
  EXPECT_EQ(settings_file_text(s),
            "{\n"
            "  \"ffmpegPath\": \"C:\\\\ff\\\"mpeg\\\"\\n\",\n"
            "  \"defaultOutputDir\": \"\",\n"
            "  \"fontName\": \"微软雅黑\",\n"
            "  \"theme\": \"light\",\n"
            "  \"maxLogLines\": 2000,\n"
            "  \"jpegQuality\": 90,\n"
            "  \"autoFixExif\": true,\n"
            "  \"threadCount\": 4\n"
            "}");
  Settings ctl;
  ctl.theme = std::string("a\x01", 2);
  EXPECT_NE(settings_file_text(ctl).find("\"a\\u0001\""), std::string::npos);
}

// One defect anywhere, a wrong type, a repeated key, trailing text, a byte-order mark, invalid
// UTF-8 or a ninth array element, discards the whole file, so a valid "dark" beside it is lost
// too; unknown keys such as "Theme" are ignored.
TEST(SettingsFile, LoadingFallsBackToAllDefaults) {
  TempDir dir;
  struct Case {
    const char* content;
    uint32_t thread_count;
    const char* theme;
  } cases[] = {
      {R"({"threadCount":8})", 8, "light"},
      {R"({"threadCount":8,"Theme":"dark","x":{"y":[1,null]}})", 8, "light"},
      {R"({"threadCount":"8","theme":"dark"})", 4, "light"},
      {R"({"threadCount":-1,"theme":"dark"})", 4, "light"},
      {R"({"threadCount":1.0,"theme":"dark"})", 4, "light"},
      {R"({"ffmpegPath":null,"theme":"dark"})", 4, "light"},
      {R"({"theme":"dark","theme":"dark"})", 4, "light"},
      {R"({"theme":"dark"} x)", 4, "light"},
      {"\xEF\xBB\xBF{\"theme\":\"dark\"}", 4, "light"},
      {R"(["ff"])", 4, "light"},
      {R"(["","","","dark",1,2,false,9])", 9, "dark"},
      {R"(["","","","dark",1,2,false,9,0])", 4, "light"},
      {"{\"theme\":\"\xFF\"}", 4, "light"},
      {R"({"threadCount":0})", 0, "light"},
  };
  // The array form gives the fields by position, so ["","","","dark",1,2,false,9] sets theme
  // "dark" in the fourth place and threadCount 9 in the eighth.
  for (const auto& c : cases) {
    fs::path p = dir.write("settings.json", c.content);
    Settings s = load_settings_file(p);
    EXPECT_EQ(s.threadCount, c.thread_count) << c.content;
    EXPECT_EQ(s.theme, c.theme) << c.content;
  }
  // A short array sets its leading fields and leaves the rest at their defaults.
  EXPECT_EQ(load_settings_file(dir.write("settings.json", R"(["ff"])")).ffmpegPath, "ff");
  EXPECT_EQ(load_settings_file(dir / "missing.json"), Settings{});
}

TEST(SettingsFile, AFailedWriteLeavesNoTemporaryFile) {
  TempDir t;
  Status s;
  {
    // An 8-byte file size limit makes the save fail; the limit ends with the block, before the
    // checks run.
    ScopedFileSizeLimit full(8);
    s = save_settings_file(t / "settings.json", Settings{});
  }
  ASSERT_FALSE(s.ok());
  // The message is a fixed prefix followed by the OS error text with its number, 27.
  EXPECT_EQ(s.error(), "写入设置失败：File too large (os error 27)");
  EXPECT_FALSE(fs::exists(t / "settings.json.tmp"));
  EXPECT_FALSE(fs::exists(t / "settings.json"));
}
