// The command interface through the real driver: settings, argument errors, general commands.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/driver_client.h"

namespace {

// Settings answered when no settings file exists, compared byte for byte, so key order and spacing
// count as well as the values.
const char* kDefaults =
    R"({"ffmpegPath":"","defaultOutputDir":"","fontName":"微软雅黑","theme":"light","maxLogLines":2000,"jpegQuality":90,"autoFixExif":true,"threadCount":4})";

// A recording xdg-open: writes its arguments, one per line, into a file.
fs::path install_opener_stub(Driver& d) {
  // Putting the stub in the driver's own home and first on its PATH keeps each driver's opener and
  // record apart from every other test's.
  fs::path bin = d.home() / "bin";
  fs::create_directories(bin);
  fs::path record = d.home() / "opened.txt";
  // The stub writes to a .part file and renames it only when done, so the record appears all at
  // once and wait_for_file never reads half a list.
  d.home().write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record.string() +
                                     ".part && mv " + record.string() + ".part " + record.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  d.prepend_path(bin);
  return record;
}

// Polls because the opener runs apart from the answer; after ten seconds it reads whatever is
// there.
std::string wait_for_file(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(p) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return read_file(p);
}

}  // namespace

// 50000 brackets are far past the 256-level limit; the same text goes once as a request's
// arguments and once as a whole line.
TEST(Requests, NestingTooDeepIsRefusedAndTheDriverKeepsAnswering) {
  Driver d;
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  // The bare line cannot yield an id, so its answer carries id null and the "bad request:" prefix,
  // while request 1 keeps its id.
  auto run = d.run({request(1, "get_settings", deep), deep, request(3, "get_settings")});
  EXPECT_EQ(run.exit_code, 0);
  // Three answers, one per line, show the driver went on after both refusals and still served
  // request 3.
  ASSERT_EQ(run.raw.size(), 3u);
  EXPECT_EQ(run.raw[0], R"({"id":1,"ok":false,"error":"JSON nested deeper than 256 levels"})");
  EXPECT_EQ(run.raw[1], R"({"id":null,"ok":false,"error":"bad request: JSON nested deeper than 256 levels"})");
  EXPECT_EQ(run.answer(3)["ok"], true);
}

TEST(Settings, FirstStartAnswersDefaultsAndWritesNothing) {
  Driver d;
  auto run = d.call("get_settings");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.raw_answer(1), std::string(R"({"id":1,"ok":true,"value":)") + kDefaults + "}");
  // The first start creates the config folder but leaves it empty; defaults are only answered,
  // never written.
  EXPECT_TRUE(fs::is_directory(d.config_dir()));
  EXPECT_TRUE(fs::is_empty(d.config_dir()));
}

TEST(Settings, SaveWritesTheFileAndTheNewValuesAreAnswered) {
  Driver d;
  auto run = d.run(
      {request(1, "save_settings", R"({"settings":{"threadCount":8,"fontName":"黑体"}})"), request(2, "get_settings")});
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":null})");
  EXPECT_EQ(run.answer(2)["value"]["threadCount"], 8);
  std::string file = read_file(d.config_dir() / "settings.json");
  // Only two keys were sent, yet the file holds all eight: "{" line plus eight key lines gives 9
  // newlines, and the closing brace has no newline after it.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 9);
  EXPECT_NE(file.find("  \"fontName\": \"黑体\",\n"), std::string::npos);
  EXPECT_EQ(file.back(), '}');
  // The next start reads what was saved.
  EXPECT_EQ(d.call("get_settings").answer(1)["value"]["fontName"], "黑体");
}

// The save writes settings.json.tmp and then renames it over settings.json; here the first step
// fails.
TEST(Settings, FailedTemporaryWriteKeepsTheOldFile) {
  Driver d;
  d.home().write("config/com.orvendi.quarmel/settings.json", R"({"theme":"dark"})");
  // A folder under the temporary name makes opening it fail; error 21 is the system code for
  // treating a directory as a file.
  fs::create_directories(d.config_dir() / "settings.json.tmp");  // cannot be opened as a file
  auto run = d.run({request(1, "save_settings", R"({"settings":{"theme":"light"}})"), request(2, "get_settings")});
  EXPECT_EQ(run.error_of(1).rfind("写入设置失败：", 0), 0u) << run.error_of(1);
  EXPECT_NE(run.error_of(1).find("(os error 21)"), std::string::npos);
  EXPECT_EQ(run.answer(2)["value"]["theme"], "dark");
  EXPECT_EQ(read_file(d.config_dir() / "settings.json"), R"({"theme":"dark"})");
}

TEST(Settings, FailedRenameLeavesTheCompleteTemporaryFile) {
  Driver d;
  // A non-empty folder named settings.json cannot be replaced by a rename, so the temporary file
  // is written in full and then left behind.
  d.home().write("config/com.orvendi.quarmel/settings.json/keep", "x");  // a folder in the way
  auto run = d.run({request(1, "save_settings", R"({"settings":{"theme":"dark"}})"), request(2, "get_settings")});
  EXPECT_EQ(run.error_of(1).rfind("保存设置失败：", 0), 0u) << run.error_of(1);
  // With a folder in the way no settings are read, so the default theme is answered.
  EXPECT_EQ(run.answer(2)["value"]["theme"], "light");
  EXPECT_NE(read_file(d.config_dir() / "settings.json.tmp").find("\"theme\": \"dark\""), std::string::npos);
}

TEST(Dispatcher, ArgumentErrorTexts) {
  Driver d;
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  } cases[] = {
      {"stop_task", "{}",
       "invalid args `taskId` for command `stop_task`: command stop_task missing required key taskId"},
      {"stop_task", "[]",
       "invalid args `taskId` for command `stop_task`: command stop_task missing required key taskId"},
      {"stop_task", R"({"taskId":5})",
       "invalid args `taskId` for command `stop_task`: invalid type: integer `5`, expected a string"},
      {"count_files", R"({"dir":"/","exts":["png"],"recursive":"yes"})",
       "invalid args `recursive` for command `count_files`: invalid type: string \"yes\", expected a boolean"},
      {"count_files", R"({"dir":"/","exts":["png",1],"recursive":true})",
       "invalid args `exts` for command `count_files`: invalid type: integer `1`, expected a string"},
      {"save_settings", R"({"settings":["a","b","c","d",1,2,true,3,4]})",
       "invalid args `settings` for command `save_settings`: invalid length 9, expected fewer elements in array"},
      {"save_settings", R"({"settings":{"theme":"a","theme":"b"}})",
       "invalid args `settings` for command `save_settings`: duplicate field `theme`"},
      {"save_settings", R"({"settings":"x"})",
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected struct Settings"},
      {"save_settings", R"({"settings":{"maxLogLines":4294967296}})",
       "invalid args `settings` for command `save_settings`: invalid value: integer `4294967296`, expected u32"},
      {"nonexistent", "{}", "Command nonexistent not found"},
      {"Get_settings", "{}", "Command Get_settings not found"},
      {"get_settings ", "{}", "Command get_settings  not found"},
  };
  std::vector<std::string> requests;
  // Ids run from 1, so case i is request i + 1 and its error is found by that id.
  for (size_t i = 0; i < std::size(cases); ++i) requests.push_back(request(int(i + 1), cases[i].cmd, cases[i].args));
  auto run = d.run(requests);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(run.error_of(int(i + 1)), cases[i].error) << cases[i].cmd;
  // None of the refused save_settings calls left a settings file.
  EXPECT_FALSE(fs::exists(d.config_dir() / "settings.json"));
}

// Stopping an id that has no task, even twice, is answered as a success with null.
TEST(StopTask, AnswersNullForUnknownIdsAndTwice) {
  Driver d;
  auto run =
      d.run({request(1, "stop_task", R"({"taskId":"resize"})"), request(2, "stop_task", R"({"taskId":"resize"})")});
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":null})");
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":null})");
}

TEST(CountFiles, CountsMatchingFilesAndNeverFails) {
  Driver d;
  TempDir t;
  // Only a.PNG and b.png match "png" at the top level (2); recursion adds c.jpg and sub/d.png (4).
  // ".png" and "x.png.bak" never match, and "*." and letter case are ignored.
  t.write("a.PNG"), t.write("b.png"), t.write("c.jpg"), t.write("sub/d.png"), t.write(".png"), t.write("x.png.bak");
  std::string dir = json::quote(t.path().string());
  auto run = d.run({
      request(1, "count_files", R"({"dir":)" + dir + R"(,"exts":["png"],"recursive":false})"),
      request(2, "count_files", R"({"dir":)" + dir + R"(,"exts":["*.PNG","jpg"],"recursive":true})"),
      request(3, "count_files", R"({"dir":"  ","exts":["png"],"recursive":true})"),
      request(4, "count_files", R"({"dir":"/no/such/folder","exts":["png"],"recursive":true})"),
      request(5, "count_files", R"({"dir":)" + dir + R"(,"exts":[],"recursive":true})"),
  });
  // A blank folder, a missing folder and an empty extension list each answer 0 rather than an
  // error.
  int expected[] = {2, 4, 0, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run.answer(i + 1)["value"], expected[i]) << i + 1;
}

TEST(SaveLogText, WritesByteOrderMarkAndContentCreatingFolders) {
  Driver d;
  TempDir t;
  fs::path nested = t / "a/b/log.txt";
  t.write("old.txt", "previous content that is longer");
  auto run = d.run({
      request(1, "save_log_text", R"({"path":"   ","content":"x"})"),
      request(2, "save_log_text", R"({"path":)" + json::quote(nested.string()) + R"(,"content":"一\r\n二"})"),
      request(3, "save_log_text", R"({"path":)" + json::quote((t / "old.txt").string()) + R"(,"content":""})"),
      request(4, "save_log_text", R"({"path":)" + json::quote((t / "old.txt/x.txt").string()) + R"(,"content":""})"),
  });
  EXPECT_EQ(run.error_of(1), "保存路径为空");
  EXPECT_EQ(read_file(nested), "\xEF\xBB\xBF一\r\n二");
  EXPECT_EQ(read_file(t / "old.txt"), "\xEF\xBB\xBF");
  // A path that runs through a file makes creating the folders fail.
  EXPECT_EQ(run.error_of(4).rfind("创建目录失败：", 0), 0u) << run.error_of(4);
}

TEST(ListFonts, OneRowPerTableFontInOrder) {
  Driver d;
  d.home().write("data/fonts/simhei.ttf", "font");
  d.home().write("data/fonts/msyhbd.ttc", "bold only");
  auto v = d.call("list_fonts").answer(1)["value"];
  // Ten font rows come back whatever font files exist; the first counts as available without any
  // file.
  ASSERT_EQ(v.size(), 10u);
  EXPECT_EQ(v[0].dump(), R"({"name":"微软雅黑","available":true})") << "it resolves without its file";
  EXPECT_EQ(v[1].dump(), R"({"name":"黑体","available":true})");
  EXPECT_EQ(v[9]["name"], "等线");
}

TEST(OpenInExplorer, HandsTheOpenerTheNearestExistingFolderAsAnAbsolutePath) {
  TempDir t;
  t.write("photos/a.jpg");
  t.write("apps/x.desktop", "[Desktop Entry]\nExec=false\n");
  struct Case {
    std::string path, opened;
  } cases[] = {
      {(t / "photos").string(), (t / "photos").string()},
      {(t / "photos/a.jpg").string(), (t / "photos").string()},
      {(t / "photos/missing/deeper/x.jpg").string(), (t / "photos").string()},
      {(t / "photos/a.jpg/x").string(), (t / "photos").string()},
      {(t / "apps/x.desktop/y").string(), (t / "apps").string()},
      {"--help", fs::current_path().string()},
      {"", fs::current_path().string()},
  };
  // A fresh driver and record per case, so a record left by one case cannot pass for the next.
  for (const auto& c : cases) {
    Driver d;
    // "--help" and "" fall back to the current folder, so neither reaches the opener as it was
    // given.
    fs::path record = install_opener_stub(d);
    auto run = d.call("open_in_explorer", R"({"path":)" + json::quote(c.path) + "}");
    EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":null})");
    EXPECT_EQ(wait_for_file(record), c.opened + "\n") << c.path;
  }
}

// A URL is refused even when its path part names a real local file.
TEST(OpenInExplorer, RefusesAnythingThatIsNotALocalPath) {
  TempDir t;
  t.write("apps/x.desktop", "[Desktop Entry]\nExec=false\n");
  Driver d;
  fs::path record = install_opener_stub(d);
  const std::string urls[] = {"file://" + (t / "apps/x.desktop/y").string(), "https://h/a/b", "mailto:a@b"};
  std::vector<std::string> requests;
  for (size_t i = 0; i < std::size(urls); ++i) {
    requests.push_back(
        request(static_cast<int>(i + 1), "open_in_explorer", R"({"path":)" + json::quote(urls[i]) + "}"));
  }
  auto run = d.run(requests);
  for (size_t i = 0; i < std::size(urls); ++i)
    EXPECT_EQ(run.error_of(static_cast<int>(i + 1)), "只能打开本机的文件夹：" + urls[i]);
  // No request launched the opener, so the record was never written.
  EXPECT_FALSE(fs::exists(record));
}

TEST(OpenExternal, OnlyWebAddressesReachTheOpener) {
  Driver d;
  fs::path record = install_opener_stub(d);
  auto run = d.run({
      request(1, "open_external", R"({"url":"ftp://x"})"),
      request(2, "open_external", R"({"url":"HTTPS://x"})"),
      request(3, "open_external", R"({"url":"example.com"})"),
      request(4, "open_external", R"({"url":"  https://example.com/a b  "})"),
  });
  // Requests 1 to 3 are refused: ftp, an upper-case scheme and a bare host name. Request 4 loses
  // its outer spaces but keeps the inner one.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(run.error_of(i), "链接地址不合法");
  EXPECT_EQ(run.raw_answer(4), R"({"id":4,"ok":true,"value":null})");
  EXPECT_EQ(wait_for_file(record), "https://example.com/a b\n");
}

TEST(OpenExternal, MissingOpenerIsReported) {
  Driver d;
  // PATH names one folder that is never created, so no opener can be found.
  d.set_env("PATH", (d.home() / "empty").string());
  EXPECT_EQ(d.call("open_external", R"({"url":"https://x"})").error_of(1), "打不开链接，请确认已安装浏览器");
}
