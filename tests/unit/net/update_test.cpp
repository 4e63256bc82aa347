// Self-update and change log: file names from addresses, headers, versions, and the record
// answered for what the change-log source gives.
#include <gtest/gtest.h>

#include "net/changelog.h"
#include "net/download.h"
#include "net/update.h"
#include "platform/program_files.h"
#include "support/http_server.h"

namespace {

// A digest of the accepted shape: exactly 64 lowercase hex characters.
const std::string kDigest(64, 'a');

// Parses the fetched text as JSON and builds the record from it, as the change-log fetch does. The
// call fills or clears the offer slot.
Json record_for(const std::string& fetched_json, std::optional<OfferedUpdate>& offer) {
  return changelog_record(json::parse_strict(fetched_json).value(), offer);
}

}  // namespace

TEST(UpdateFileName, LastPieceDecodedAndCleaned) {
  struct Case {
    const char* address;
    // Query and fragment are dropped and letter case is kept. Percent escapes are decoded, with
    // the invalid %zz left as it is. An encoded slash becomes a space and a trailing space is
    // trimmed. A trailing slash skips to the piece before it, and a bare host gives the host. A
    // piece that cleans down to nothing or to dots falls back to "update".
    const char* name;
  } cases[] = {
      {"https://h/dl/setup.exe?v=2#top", "setup.exe"},
      {"https://h/dl/SETUP.EXE", "SETUP.EXE"},
      {"https://h/dl/%E7%95%8C.exe", "界.exe"},
      {"https://h/dl/a%2Fb.exe", "a b.exe"},
      {"https://h/dl/100%25%zz.exe", "100%%zz.exe"},
      {"https://h/dl/app.exe%20", "app.exe"},
      {"https://h/dl/app.exe/", "app.exe"},
      {"https://h/dl/app.exe/%20/", "update"},  // the piece is judged before decoding
      {"https://tool.exe", "tool.exe"},
      {"https://h", "h"},
      {"https://h/%2E%2E", "update"},
      {"https://h/a%ff.exe", "a\xEF\xBF\xBD.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_file_name(c.address), c.name) << c.address;
}

TEST(UpdateFiles, AnElfProgramOfAnyNameButAWindowsOne) {
  struct Case {
    std::string bytes;
    // Whether the bytes pass as the start of a program update. The four bytes 0x7f "ELF" are
    // enough and three are not; the other headers, empty text and HTML fail.
    bool ok;
  } cases[] = {
      {"\x7f"
       "ELF\x02\x01\x01\x00",
       true},
      {"\x7f"
       "ELF",
       true},
      {"\x7f"
       "EL",
       false},
      {"MZ\x90\x00\x03\x00\x00\x00", false},        // a Windows program does not start here
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", false},  // nor a Windows installer package
      {"<html>", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::has_update_header(c.bytes, platform::UpdateKind::Program), c.ok) << c.bytes;
  }
  // On this platform any name that is not a Windows program or installer counts as a program
  // update, even an archive name.
  for (const char* name : {"quarmel", "quarmel-7.3.0", "Quarmel.AppImage", "a.zip"}) {
    EXPECT_EQ(platform::update_kind(name), platform::UpdateKind::Program) << name;
  }
  // .exe and .msi names in any letter case, and the empty name, get no update kind.
  for (const char* name : {"setup.exe", "SETUP.EXE", "Setup.msi", ""})
    EXPECT_FALSE(platform::update_kind(name)) << name;
}

TEST(FinalUpdateName, TheRunningProgramsNameGetsASuffixLetterCaseAside) {
  // The suffix goes before the extension only when the downloaded name equals the running
  // program's name, ignoring case even for non-ASCII letters such as Ä and ä. The downloaded
  // name's own case is kept. Any other name, or an empty running name, passes unchanged.
  EXPECT_EQ(final_update_name("QUARMEL.EXE", "quarmel.exe"), "QUARMEL_新版本.EXE");
  EXPECT_EQ(final_update_name("Ärger.exe", "äRGER.EXE"), "Ärger_新版本.exe");
  EXPECT_EQ(final_update_name("setup.exe", "quarmel.exe"), "setup.exe");
  EXPECT_EQ(final_update_name("setup.exe", ""), "setup.exe");
  EXPECT_EQ(final_update_name("Quarmel", "quarmel"), "Quarmel_新版本");
}

TEST(IsNewerVersion, DottedNumbersComparedPartByPart) {
  struct Case {
    const char* latest;
    const char* current;
    // Empty when either side is not dot-separated digits with an optional leading v: a suffix,
    // empty text or an empty part all give nullopt. Missing parts count as zero, so 7.2 equals
    // 7.2.0. Leading zeros do not matter, and a part too big for 64 bits still compares.
    std::optional<bool> newer;
  } cases[] = {
      {"7.3.0", "7.2.0", true},
      {"7.10", "7.9.9", true},
      {"v8", "7.2.0", true},
      {"7.2.0", "7.2.0", false},
      {"7.2", "7.2.0", false},
      {"007.2.1", "7.2.0", true},
      {"7.1.99", "7.2.0", false},
      {"7.2.0-beta", "7.2.0", std::nullopt},
      {"", "7.2.0", std::nullopt},
      {"7..2", "7.2.0", std::nullopt},
      {"99999999999999999999.0", "7.2.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest;
}

TEST(ChangelogRecord, TheFailureRecord) {
  std::optional<OfferedUpdate> offer = OfferedUpdate{"x", "y"};
  // A failed fetch gives a record with only the running version and the error text filled, and
  // clears an offer left from before.
  Json r = changelog_record(Result<Json>(error("下载服务器返回 HTTP 404")), offer);
  EXPECT_EQ(json::dump(r),
            R"({"current_version":"7.2","download_url":"","entries":[],"error":"下载服务器返回 HTTP 404",)"
            R"("has_update":false,"latest_version":"","source":""})");
  EXPECT_FALSE(offer);
}

TEST(ChangelogRecord, SystemValuesReplaceFetchedOnesAndOtherKeysPass) {
  std::optional<OfferedUpdate> offer;
  // current_version and has_update are computed and overwrite the fetched values. latest_version,
  // download_url and the digest stay as sent, spaces and case included. entries and unknown keys
  // such as notes pass through. dump writes the keys in sorted order.
  Json r = record_for(R"({"source":"s","latest_version":" 7.3.0 ","download_url":" https://h/q.exe ",)"
                      R"("download_sha256":")" +
                          std::string(64, 'A') +
                          R"(","has_update":false,)"
                          R"("current_version":"1.0","entries":[{"ver":"7.3.0","items":["<b>x</b>"]}],"notes":7})",
                      offer);
  EXPECT_EQ(json::dump(r),
            R"({"current_version":"7.2","download_sha256":")" + std::string(64, 'A') +
                R"(","download_url":" https://h/q.exe ","entries":[{"ver":"7.3.0","items":["<b>x</b>"]}],)"
                R"("has_update":true,"latest_version":" 7.3.0 ","notes":7,"source":"s"})");
  ASSERT_TRUE(offer);
  // Unlike the record, the offer holds the trimmed address and the lowercased digest.
  EXPECT_EQ(offer->url, "https://h/q.exe");
  EXPECT_EQ(offer->sha256, std::string(64, 'a'));
}

TEST(ChangelogRecord, NoUpdateWithoutANewerVersionAndAValidDigest) {
  const std::string url = R"("download_url":"https://h/q.exe")";
  const std::string sha = R"("download_sha256":")" + kDigest + "\"";
  struct Case {
    std::string fetched;
    // has_update needs a string latest_version that, once trimmed, is newer than the running 7.2,
    // and a digest of exactly 64 hex characters. A number, a blank, non-version text, a missing
    // digest, 63 characters or a non-hex g each give false.
    bool has_update;
  } cases[] = {
      {"{" + url + "," + sha + R"(,"latest_version":"7.2.0"})", false},
      {"{" + url + "," + sha + R"(,"latest_version":"  "})", false},
      {"{" + url + "," + sha + R"(,"latest_version":730})", false},
      {"{" + url + "," + sha + R"(,"latest_version":"next"})", false},
      {"{" + url + "," + sha + "}", false},
      {"{" + url + R"(,"latest_version":"7.3"})", false},
      {"{" + url + R"(,"latest_version":"7.3","download_sha256":")" + std::string(63, 'a') + "\"}", false},
      {"{" + url + R"(,"latest_version":"7.3","download_sha256":")" + std::string(63, 'a') + "g\"}", false},
      {"{" + url + "," + sha + R"(,"latest_version":"7.3"})", true},
  };
  for (const auto& c : cases) {
    std::optional<OfferedUpdate> offer;
    Json r = record_for(c.fetched, offer);
    EXPECT_EQ(r["has_update"], c.has_update) << c.fetched;
    EXPECT_EQ(offer.has_value(), c.has_update) << c.fetched;
    // Declining to offer an update is not a failure, so no error key appears.
    EXPECT_FALSE(r.contains("error")) << c.fetched;
  }
  std::optional<OfferedUpdate> offer;
  // A repeated key does not let one value win; the record reports a format error.
  Json r = record_for(R"({"latest_version":"7.3","latest_version":"7.4"})", offer);
  EXPECT_EQ(r["error"], "更新日志格式不对");
}

TEST(DownloadToMemory, KeepsTheBodyUpToItsLimit) {
  LoopbackServer server;
  server.on("/log", LoopbackServer::ok("{\"a\":1}"));
  // Sent without a length header, so the 256 KiB limit can only be found while the 300 KiB body is
  // read.
  server.on("/big", LoopbackServer::without_length(std::string(300 * 1024, 'x')));
  auto small = download_to_memory(server.url("/log"), 1024, "太大", Transport::HttpsOrLoopbackHttp);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(*small, "{\"a\":1}");
  auto big = download_to_memory(server.url("/big"), 256 * 1024, "太大", Transport::HttpsOrLoopbackHttp);
  // Past the limit, the caller's own error text comes back.
  EXPECT_EQ(big ? "ok" : big.error(), "太大");
  auto away = download_to_memory("http://example.invalid/log", 1024, "太大", Transport::HttpsOrLoopbackHttp);
  // Plain http is refused for any host other than the loopback server, with the transport's own
  // error text.
  EXPECT_EQ(away ? "ok" : away.error(), "下载地址只支持 https");
}
