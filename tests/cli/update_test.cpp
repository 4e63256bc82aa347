// The change log and the self-update against a loopback server: the record, the offered file
// downloaded, checked and started, and every refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "limited_fs.h"
#include "support/driver_client.h"
#include "support/file_size_limit.h"
#include "support/folders.h"
#include "support/http_server.h"
#include "support/seven_zip.h"

namespace {

const char* const kDownloadFailed = "下载失败，请检查网络后重试";

std::string digest_of(const std::string& bytes) {
  TempDir t;
  return sha256_of(t.write("f", bytes));
}

// Serves a change log at "/changelog.json" that offers the update at `url` with `digest`, and
// points the driver at it.
void offer(Driver& d, LoopbackServer& server, const std::string& url, const std::string& digest) {
  Json log = {{"source", "test"},
              {"latest_version", "7.3.0"},
              {"download_url", url},
              {"download_sha256", digest},
              {"entries", Json::array({Json{{"ver", "7.3.0"}, {"items", {"<b>更快</b>"}}}})}};
  server.on("/changelog.json", LoopbackServer::ok(log.dump()));
  d.set_env("QUARMEL_CHANGELOG_URL", server.url("/changelog.json"));
}

std::vector<std::string> update_events(const DriverRun& run) {
  std::vector<std::string> out;
  for (const Json& e : run.events("quarmel://update")) out.push_back(e.get<std::string>());
  return out;
}

// Waits up to 30 s for a file that a detached program writes; its content, or "" if none came.
std::string wait_for_file(const fs::path& file) {
  for (int i = 0; i < 600 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fs::exists(file) ? read_file(file) : "";
}

std::string url_arg(const std::string& url) { return Json{{"url", url}}.dump(); }

// The witness program, made larger than 1 MiB (the loader ignores what follows it).
std::string witness_program() { return read_file(UPDATE_WITNESS_PATH) + std::string(1536 * 1024, '\0'); }

}  // namespace

TEST(FetchChangelog, AnswersTheRecordWithTheRunningVersion) {
  Driver d;
  LoopbackServer server;
  offer(d, server, "https://example.invalid/q.exe", std::string(64, 'c'));
  auto run = d.call("fetch_changelog");
  EXPECT_EQ(run.raw_answer(1),
            R"({"id":1,"ok":true,"value":{"current_version":"7.2","download_sha256":")" + std::string(64, 'c') +
                R"(","download_url":"https://example.invalid/q.exe","entries":[{"ver":"7.3.0",)"
                R"("items":["<b>更快</b>"]}],"has_update":true,"latest_version":"7.3.0","source":"test"}})");
}

TEST(FetchChangelog, ASourceThatGivesNoRecordGivesTheFailureRecord) {
  LoopbackServer server;
  server.on("/page", LoopbackServer::ok("<html>not a record</html>"));
  server.on("/list", LoopbackServer::ok("[1,2]"));
  struct Case {
    std::optional<std::string> address;
    std::string error;
  } cases[] = {
      {std::nullopt, "未设置更新日志地址"},
      {"  ", "未设置更新日志地址"},
      {server.url("/missing"), "下载服务器返回 HTTP 404"},
      {server.url("/page"), "更新日志格式不对"},
      {server.url("/list"), "更新日志格式不对"},
      {"http://example.invalid/changelog.json", "下载地址只支持 https"},
  };
  for (const auto& c : cases) {
    Driver d;
    if (c.address) d.set_env("QUARMEL_CHANGELOG_URL", *c.address);
    auto run = d.call("fetch_changelog");
    EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":{"current_version":"7.2","download_url":"","entries":[],)"
                                 R"("error":")" +
                                     c.error + R"(","has_update":false,"latest_version":"","source":""}})")
        << c.address.value_or("(unset)");
  }
}

TEST(UpdateAndRun, SavesTheOfferedProgramBesideItselfStartsItAndEnds) {
  Driver d;
  fs::path app = d.own_program_folder("quarmel");
  LoopbackServer server;
  std::string program = witness_program();
  server.on("/dl/QUARMEL", LoopbackServer::ok(program));
  std::string url = server.url("/dl/QUARMEL");
  offer(d, server, url, digest_of(program));
  fs::path saved = app / "QUARMEL_新版本";  // named like the running program: saved beside it
  d.home().write("app/QUARMEL_新版本", "an older update");
  d.home().write("app/.quarmel-update.download", std::string(4 << 20, 'x'));  // a broken earlier try
  // The user's own files of that suffix, downloaded long ago, are no update's.
  for (const char* name : {"QUARMEL.download", "report.pdf.download"}) {
    fs::path own = d.home().write(std::string("app/") + name, "the user's");
    fs::last_write_time(own, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  uintmax_t own_size = fs::file_size(app / "quarmel");
  // The third request comes 5 s after the update's answer, when the driver should have ended.
  auto run = d.run_in_turn({request(1, "fetch_changelog"), request(2, "update_and_run", url_arg(" " + url + " ")),
                            request(3, "ffmpeg_status")},
                           5);
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":{"file":")" + saved.string() + R"(","ok":true}})");
  char progress[64];
  std::snprintf(progress, sizeof progress, "正在下载新版本：1.0 / %.1f MB", program.size() / 1048576.0);
  EXPECT_EQ(update_events(run),
            (std::vector<std::string>{"正在从服务器下载新版本，请稍候…", progress, "下载完成，正在启动新版本…"}));
  EXPECT_EQ(run.raw_answer(3), "") << "the program kept running after the update";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(wait_for_file(app / "witness-ran"), "args=0 session_leader=1\n");
  EXPECT_EQ(read_file(saved), program);
  EXPECT_NE(fs::status(saved).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::file_size(app / "quarmel"), own_size);
  EXPECT_EQ(entries_in(app), (std::set<std::string>{"QUARMEL.download", "QUARMEL_新版本", "quarmel",
                                                    "report.pdf.download", "witness-ran"}));
  EXPECT_EQ(read_file(app / "report.pdf.download"), "the user's");
}

TEST(UpdateAndRun, Refusals) {
  const std::string program = witness_program();
  struct Case {
    const char* name;
    // Sets up the server and the change log; gives the address the update is asked for.
    std::function<std::string(Driver&, LoopbackServer&)> setup;
    std::string error;
    std::vector<std::string> left;  // what the program folder holds afterwards, at any depth
    uint64_t disk_room = 0;         // when not 0, a file cannot grow past this (a full disk)
    const char* held = nullptr;     // a file of the program folder that another process holds
  } cases[] = {
      {"an address the change log did not offer",
       [&](Driver& d, LoopbackServer& s) {
         offer(d, s, s.url("/dl/a"), digest_of(program));
         return s.url("/dl/b");
       },
       "更新地址不合法",
       {}},
      {"a scheme in capitals",
       [&](Driver& d, LoopbackServer& s) {
         offer(d, s, s.url("/dl/a"), digest_of(program));
         return "HTTP" + s.url("/dl/a").substr(4);
       },
       "更新地址不合法",
       {}},
      {"a change log without a digest offers nothing",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::ok(program));
         offer(d, s, s.url("/dl/a"), "");
         return s.url("/dl/a");
       },
       "更新地址不合法",
       {}},
      {"a Windows program",
       [&](Driver& d, LoopbackServer& s) {
         offer(d, s, s.url("/dl/a.EXE"), digest_of(program));
         return s.url("/dl/a.EXE");
       },
       "更新包格式不支持，请联系客服",
       {}},
      {"a Windows installer package",
       [&](Driver& d, LoopbackServer& s) {
         offer(d, s, s.url("/dl/Setup.msi"), digest_of(program));
         return s.url("/dl/Setup.msi");
       },
       "更新包格式不支持，请联系客服",
       {}},
      {"a compound file where a program was offered",
       [&](Driver& d, LoopbackServer& s) {
         const std::string package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package body";
         s.on("/dl/a", LoopbackServer::ok(package));
         offer(d, s, s.url("/dl/a"), digest_of(package));
         return s.url("/dl/a");
       },
       "下载的更新文件不完整，请重试",
       {}},
      {"a file that is not the offered one",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::ok(program + "tampered"));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         return s.url("/dl/a");
       },
       "下载的文件校验失败，请重试",
       {}},
      {"a missing file, after a cut-off update",
       [&](Driver& d, LoopbackServer& s) {
         offer(d, s, s.url("/dl/a"), digest_of(program));
         d.home().write("app/.quarmel-update.download", "cut off");
         d.home().write("app/a.download", "the user's");
         return s.url("/dl/a");
       },
       kDownloadFailed,
       {"a.download"}},
      {"a transfer broken off",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::with_length(program.substr(0, 1000), program.size()));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         return s.url("/dl/a");
       },
       kDownloadFailed,
       {}},
      {"a file that never ends, announced past the size ceiling",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::endless(program.substr(0, 64 * 1024), uint64_t{2} << 30));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         return s.url("/dl/a");
       },
       "下载失败：更新文件超过 1 GiB 的上限",
       {}},
      {"a file that never ends until the disk is full",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::endless(program.substr(0, 64 * 1024)));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         return s.url("/dl/a");
       },
       kDownloadFailed,
       {},
       4 << 20},
      {"a web page that has the digest",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::ok("<html></html>"));
         offer(d, s, s.url("/dl/a"), digest_of("<html></html>"));
         return s.url("/dl/a");
       },
       "下载的更新文件不完整，请重试",
       {}},
      {"another update writing into the folder",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::ok(program));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         d.home().write("app/.quarmel-update.download", "arriving");
         return s.url("/dl/a");
       },
       "正在更新，请勿重复操作",
       {".quarmel-update.download"},
       0,
       ".quarmel-update.download"},
      {"something that is not a file where the download goes",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::ok(program));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         EXPECT_EQ(::mkfifo((d.home() / "app/.quarmel-update.download").c_str(), 0600), 0);
         return s.url("/dl/a");
       },
       "保存更新文件失败：不是普通文件",
       {".quarmel-update.download"}},
      {"an empty folder where the download goes",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::ok(program));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         fs::create_directories(d.home() / "app/.quarmel-update.download");
         return s.url("/dl/a");
       },
       "保存更新文件失败：Is a directory (os error 21)",
       {".quarmel-update.download"}},
      {"a folder with a file where the download goes",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::ok(program));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         d.home().write("app/.quarmel-update.download/kept.txt", "the user's");
         return s.url("/dl/a");
       },
       "保存更新文件失败：Is a directory (os error 21)",
       {".quarmel-update.download", ".quarmel-update.download/kept.txt"}},
      {"a folder where the file belongs",
       [&](Driver& d, LoopbackServer& s) {
         s.on("/dl/a", LoopbackServer::ok(program));
         offer(d, s, s.url("/dl/a"), digest_of(program));
         fs::create_directories(d.home() / "app/a/inside");
         return s.url("/dl/a");
       },
       "保存更新文件失败：Is a directory (os error 21)",
       {"a", "a/inside"}},
  };
  for (const auto& c : cases) {
    Driver d;
    fs::path app = d.own_program_folder();
    LoopbackServer server;
    std::string url = c.setup(d, server);
    d.limit_time(60);
    std::optional<ScopedFileSizeLimit> full_disk;
    if (c.disk_room) full_disk.emplace(c.disk_room);
    const int held = c.held ? ::open((app / c.held).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.held) EXPECT_EQ(::flock(held, LOCK_EX), 0) << c.name;
    auto run = d.run_in_turn({request(1, "fetch_changelog"), request(2, "update_and_run", url_arg(url))});
    if (held >= 0) ::close(held);
    if (c.held) EXPECT_EQ(read_file(app / c.held), "arriving") << c.name;
    full_disk.reset();
    EXPECT_EQ(run.error_of(2), c.error) << c.name;
    std::set<std::string> left(c.left.begin(), c.left.end());
    left.insert("quarmel-driver");
    EXPECT_EQ(paths_below(app), std::vector<std::string>(left.begin(), left.end())) << c.name;
    auto events = update_events(run);
    EXPECT_TRUE(std::find(events.begin(), events.end(), "下载完成，正在启动新版本…") == events.end()) << c.name;
  }
  Driver d;
  EXPECT_EQ(d.call("update_and_run", "{}").error_of(1),
            "invalid args `url` for command `update_and_run`: command update_and_run missing required key url");
}

TEST(UpdateAndRun, ASecondUpdateWhileOneRunsIsRefused) {
  Driver d;
  fs::path app = d.own_program_folder();
  LoopbackServer server;
  std::string program = witness_program();
  server.on("/dl/a", LoopbackServer::ok(program));
  offer(d, server, server.url("/dl/a"), digest_of(program));
  std::string both = request(2, "update_and_run", url_arg(server.url("/dl/a"))) + "\n" +
                     request(3, "update_and_run", url_arg(server.url("/dl/a")));  // sent together
  auto run = d.run_in_turn({request(1, "fetch_changelog"), both});
  bool second_ok = run.answer(3)["ok"] == true;
  EXPECT_NE(run.answer(2)["ok"] == true, second_ok);
  EXPECT_EQ(run.error_of(second_ok ? 2 : 3), "正在更新，请勿重复操作");
  EXPECT_EQ(server.hits("/dl/a"), 1);
  EXPECT_EQ(wait_for_file(app / "witness-ran"), "args=0 session_leader=1\n");
}

// Where the file system gives no locks (a network mount whose lock manager cannot be reached),
// the update goes on without its hold rather than failing as if the network were down.
TEST(UpdateAndRun, GoesOnWhereTheFileSystemGivesNoLocks) {
  Driver d;
  if (!through_limited_fs(d, {"--no-locks"})) GTEST_SKIP() << "system calls cannot be filtered here";
  fs::path app = d.own_program_folder();
  LoopbackServer server;
  std::string program = witness_program();
  server.on("/dl/a", LoopbackServer::ok(program));
  offer(d, server, server.url("/dl/a"), digest_of(program));
  auto run = d.run_in_turn({request(1, "fetch_changelog"), request(2, "update_and_run", url_arg(server.url("/dl/a")))});
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":{"file":")" + (app / "a").string() + R"(","ok":true}})");
  EXPECT_EQ(wait_for_file(app / "witness-ran"), "args=0 session_leader=1\n");
  EXPECT_TRUE(read_file(app / "a") == program);
}
