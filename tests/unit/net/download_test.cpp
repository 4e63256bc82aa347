// The download routine against a loopback server: bodies, failures, redirects, progress.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/download.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

// Handed to posix_spawnp so openssl runs with this process's environment.
extern char** environ;

namespace {

// 2^20 bytes.
constexpr uint64_t kMiB = 1048576;

// One progress call: bytes received so far, whether the server announced a length, and that length
// (0 when none).
struct Call {
  uint64_t received;
  bool announced;
  uint64_t length;
  bool operator==(const Call&) const = default;
};

// Runs a download and records every progress call.
struct Recorded {
  Status status;
  std::vector<Call> calls;
};

// Records every progress call in order, so a test can compare the whole sequence.
Recorded download(const std::string& url, const fs::path& target, Transport transport = Transport::HttpOrHttps) {
  std::vector<Call> calls;
  Status s = download_to_file(
      url, target,
      [&](uint64_t r, bool a, uint64_t l) {
        calls.push_back({r, a, l});
      },
      transport);
  return {std::move(s), std::move(calls)};
}

std::string error_of(const Status& s) { return s ? "ok" : s.error(); }

// A port on which nothing listens (taken, then let go).
uint16_t unused_port() {
  // Binding port 0 on loopback lets the kernel choose a free port, getsockname reads it back, and
  // close frees it. It stays free only until something else takes it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// "openssl s_server" on a loopback port with a fresh self-signed certificate; killed at the end.
class SelfSignedTlsServer {
 public:
  // m_dir is declared before m_port, so the key and certificate folder exists when this body runs.
  SelfSignedTlsServer() : m_port(unused_port()) {
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                       (m_dir / "key.pem").string() + "' -out '" + (m_dir / "cert.pem").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(make.c_str()), 0);
    // With -www, s_server answers an HTTP GET with a status page; -quiet keeps its output down.
    std::vector<std::string> args = {"openssl", "s_server",
                                     "-quiet",  "-www",
                                     "-accept", "127.0.0.1:" + std::to_string(m_port),
                                     "-cert",   (m_dir / "cert.pem").string(),
                                     "-key",    (m_dir / "key.pem").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The p in posix_spawnp means openssl is looked up on PATH.
    EXPECT_EQ(::posix_spawnp(&m_pid, "openssl", nullptr, nullptr, argv.data(), environ), 0);
    // Returns once a connect succeeds, so the test never races the server's start.
    wait_until_listening();
  }
  // SIGKILL, then waitpid, so no child is left behind. m_pid stays -1 if the spawn failed.
  ~SelfSignedTlsServer() {
    if (m_pid > 0) ::kill(m_pid, SIGKILL), ::waitpid(m_pid, nullptr, 0);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }

 private:
  // Tries to connect every 50 ms for up to 20 s.
  void wait_until_listening() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(m_port);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Records the failure without aborting, since a fatal assertion cannot stop a constructor.
    ADD_FAILURE() << "openssl s_server did not start";
  }

  TempDir m_dir;
  uint16_t m_port;
  pid_t m_pid = -1;
};

}  // namespace

// Spaces, including U+3000, are trimmed. The scheme is read in any case and the host keeps its
// case. An empty, out-of-range, non-digit, negative or bare "+" port falls back to the scheme's
// default, while "+81" is read as 81. Text before @ in the authority is dropped, and @ and : in
// the path are left alone.
TEST(ParseDownloadUrl, SplitsHostPortAndPath) {
  struct Case {
    const char* address;
    const char* host;
    uint16_t port;
    const char* path;
    bool https;
  } cases[] = {
      {" \u3000HTTPS://Host/a/b?x=1#top \t", "Host", 443, "/a/b?x=1#top", true},
      {"http://host", "host", 80, "/", false},
      {"http://host:8080", "host", 8080, "/", false},
      {"http://host:/x", "host", 80, "/x", false},
      {"http://host:99999/x", "host", 80, "/x", false},
      {"http://host:8o/x", "host", 80, "/x", false},
      {"http://host:-1/x", "host", 80, "/x", false},
      {"https://host:+/x", "host", 443, "/x", true},
      {"http://host:+81/x", "host", 81, "/x", false},
      {"http://name@host:81/x", "host", 81, "/x", false},
      {"http://host/a@b:c", "host", 80, "/a@b:c", false},
  };
  for (const auto& c : cases) {
    auto url = parse_download_url(c.address);
    ASSERT_TRUE(url) << c.address << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.address;
    EXPECT_EQ(url->port, c.port) << c.address;
    EXPECT_EQ(url->path, c.path) << c.address;
    EXPECT_EQ(url->https, c.https) << c.address;
  }
  // Each malformed address gives its own error text.
  for (auto [address, text] :
       {std::pair{"http://:81/x", "下载地址里没有主机名"}, std::pair{"ftp://host/x", "下载地址只支持 http/https"},
        std::pair{"host/x", "下载地址格式不对"}}) {
    auto url = parse_download_url(address);
    ASSERT_FALSE(url) << address;
    EXPECT_EQ(url.error(), text) << address;
  }
}

TEST(DownloadToFile, WritesTheBodyAndReportsOncePerMiBAndAtTheEnd) {
  LoopbackServer server;
  std::string big(2 * kMiB + 5, 'b');
  server.on("/small", LoopbackServer::ok(std::string(500 * 1024, 's')));
  server.on("/big", LoopbackServer::without_length(big));
  TempDir t;
  // With a length announced and under a MiB, exactly one call comes at the end, carrying the
  // announced length.
  auto small = download(server.url("/small"), t / "small");
  ASSERT_TRUE(small.status) << small.status.error();
  EXPECT_EQ(read_file(t / "small"), std::string(500 * 1024, 's'));
  EXPECT_EQ(small.calls, (std::vector<Call>{{500 * 1024, true, 500 * 1024}}));

  // The old, longer content must not survive past the new body.
  t.write("big", "old content that is longer than nothing");
  auto large = download(server.url("/big"), t / "big");
  ASSERT_TRUE(large.status) << large.status.error();
  EXPECT_EQ(read_file(t / "big"), big);
  // Without a length, a call comes at each whole MiB, then one at the end for the last 5 bytes,
  // with announced false and length 0.
  EXPECT_EQ(large.calls, (std::vector<Call>{{kMiB, false, 0}, {2 * kMiB, false, 0}, {2 * kMiB + 5, false, 0}}));
}

TEST(DownloadToFile, FailuresAndWhatTheyLeave) {
  LoopbackServer server;
  server.on("/empty", LoopbackServer::Reply{});
  server.on("/empty-unannounced", LoopbackServer::without_length(""));
  server.on("/short", LoopbackServer::with_length("abc", 5));
  // Announces a 5-byte chunk but sends 3, then the connection ends.
  LoopbackServer::Reply cut = LoopbackServer::without_length("5\r\nabc");
  cut.headers.push_back("Transfer-Encoding: chunked");
  server.on("/cut-chunked", cut);
  server.hang_up("/silent");
  struct Case {
    std::string url;
    std::string text;
    bool file_made;
  } cases[] = {
      {server.url("/missing"), "下载服务器返回 HTTP 404", false},
      {server.url("/empty"), "下载内容为空", true},
      {server.url("/empty-unannounced"), "下载内容为空", true},
      {server.url("/short"), "下载不完整（3/5 字节）", true},
      {server.url("/cut-chunked"), "下载中断", true},
      {server.url("/silent"), "下载服务器没有响应", false},
      {"http://127.0.0.1:" + std::to_string(unused_port()) + "/x", "无法发起下载请求", false},
      {"127.0.0.1/x", "下载地址格式不对", false},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto r = download(c.url, t / "out");
    EXPECT_EQ(error_of(r.status), c.text) << c.url;
    EXPECT_EQ(fs::exists(t / "out"), c.file_made) << c.url;
    EXPECT_TRUE(r.calls.empty()) << c.url;
  }
}

TEST(DownloadToFile, ThreeOfFiveAnnouncedMiBReportThreeTimesThenFail) {
  LoopbackServer server;
  // The server announces 5 MiB but sends 3.
  server.on("/part", LoopbackServer::with_length(std::string(3 * kMiB, 'p'), 5 * kMiB));
  std::vector<std::string> texts;
  TempDir t;
  Status s = download_to_file(server.url("/part"), t / "out",
                              mib_progress("正在下载组件：", [&](const std::string& m) { texts.push_back(m); }));
  EXPECT_EQ(error_of(s), "下载不完整（3145728/5242880 字节）");
  EXPECT_EQ(texts, (std::vector<std::string>{"正在下载组件：1.0 / 5.0 MB", "正在下载组件：2.0 / 5.0 MB",
                                             "正在下载组件：3.0 / 5.0 MB"}));
  // The 3 MiB received stay in the file after the failure.
  EXPECT_EQ(fs::file_size(t / "out"), 3 * kMiB);
}

TEST(MibProgress, OneTextPerNewWholeMiB) {
  std::vector<std::string> texts;
  auto report = mib_progress("正在下载新版本：", [&](const std::string& m) { texts.push_back(m); });
  // Below a whole MiB: no text.
  report(kMiB - 1, false, 0);
  report(kMiB + kMiB / 5, false, 0);
  // Still within the second MiB, so no new text even though a length is now announced.
  report(kMiB + kMiB / 2, true, 10 * kMiB);
  // announced is true but the length is 0, so the text carries no total.
  report(2 * kMiB + kMiB * 9 / 10, true, 0);
  // Whole MiB rises from 2 to 7, and the text shows received over total: 7.0 / 10.3.
  report(7 * kMiB, true, 10 * kMiB + kMiB * 3 / 10);
  EXPECT_EQ(texts, (std::vector<std::string>{"正在下载新版本：1.2 MB", "正在下载新版本：2.9 MB",
                                             "正在下载新版本：7.0 / 10.3 MB"}));
}

TEST(DownloadToFile, RedirectsAreFollowedWithinTheTransportRules) {
  LoopbackServer server;
  server.on("/file", LoopbackServer::ok("payload"));
  server.on("/moved", LoopbackServer::redirect("/file"));
  server.on("/moved-absolute", LoopbackServer::redirect(server.url("/moved"), 301));
  server.on("/loop", LoopbackServer::redirect("/loop"));
  server.on("/away", LoopbackServer::redirect("http://example.invalid/file"));
  TempDir t;
  // The 301 sends to /moved, whose 302 sends to /file, all on loopback, so plain http is allowed.
  auto followed = download(server.url("/moved-absolute"), t / "a", Transport::HttpsOrLoopbackHttp);
  ASSERT_TRUE(followed.status) << followed.status.error();
  EXPECT_EQ(read_file(t / "a"), "payload");

  EXPECT_EQ(error_of(download(server.url("/loop"), t / "b").status), "下载服务器没有响应");
  // The first request plus ten redirects reach the server before the download gives up.
  EXPECT_EQ(server.hits("/loop"), 11);
  // Plain http may only stay on this machine: the redirect is not followed.
  EXPECT_EQ(error_of(download(server.url("/away"), t / "c", Transport::HttpsOrLoopbackHttp).status),
            "下载服务器返回 HTTP 302");
  // Plain http to a non-loopback host is refused before any request.
  EXPECT_EQ(error_of(download("http://example.invalid/file", t / "d", Transport::HttpsOrLoopbackHttp).status),
            "下载地址只支持 https");
  // A name that merely starts like a loopback address is not treated as loopback.
  EXPECT_EQ(error_of(download("http://127.0.0.2.example.invalid/file", t / "e", Transport::HttpsOrLoopbackHttp).status),
            "下载地址只支持 https");
  // A refused redirect leaves no file.
  EXPECT_FALSE(fs::exists(t / "c"));
}

TEST(RedirectAllowed, NeverFromHttpsToHttpAndOnlyToWhatTheTransportTakes) {
  auto url = [](const char* address) { return *parse_download_url(address); };
  struct Case {
    const char* from;
    const char* to;
    Transport transport;
    bool allowed;
  } cases[] = {
      {"https://a.example/x", "https://b.example/y", Transport::HttpsOrLoopbackHttp, true},
      {"https://a.example/x", "http://a.example/y", Transport::HttpOrHttps, false},
      {"https://127.0.0.1/x", "http://127.0.0.1/y", Transport::HttpsOrLoopbackHttp, false},
      {"http://127.0.0.1/x", "https://b.example/y", Transport::HttpsOrLoopbackHttp, true},
      {"http://127.0.0.1/x", "http://localhost:8/y", Transport::HttpsOrLoopbackHttp, true},
      {"http://127.0.0.1/x", "http://b.example/y", Transport::HttpsOrLoopbackHttp, false},
      {"http://127.0.0.1/x", "http://128.0.0.1/y", Transport::HttpsOrLoopbackHttp, false},
      {"http://127.0.0.1/x", "http://b.example/y", Transport::HttpOrHttps, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_allowed(url(c.from), url(c.to), c.transport), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST(DownloadToFile, AnUntrustedCertificateIsRefused) {
  SelfSignedTlsServer tls;
  TempDir t;
  auto r = download(tls.url(), t / "out");
  // A refused certificate gives the same text as a failed connection and leaves no file.
  EXPECT_EQ(error_of(r.status), "无法发起下载请求");
  EXPECT_FALSE(fs::exists(t / "out"));
}

TEST(DownloadToFile, LimitsEndADownloadThatNeverEnds) {
  LoopbackServer server;
  server.on("/endless", LoopbackServer::endless(std::string(64 * 1024, 'e')));
  // Announces 8 GiB, past the 2 MiB ceiling.
  server.on("/huge", LoopbackServer::endless(std::string(64 * 1024, 'e'), uint64_t{8} << 30));
  std::atomic<bool> stop{false};
  struct Case {
    const char* name;
    const char* path;
    DownloadLimits limits;
    std::string text;
    bool file_made;
  } cases[] = {
      {"the deadline", "/endless", {std::chrono::milliseconds(1500)}, "下载超时", true},
      {"the size ceiling", "/endless", {kDownloadDeadline, nullptr, 2 * kMiB, "太大"}, "太大", true},
      {"an announced length past the ceiling", "/huge", {kDownloadDeadline, nullptr, 2 * kMiB}, "下载内容过大", false},
      {"a stop", "/endless", {kDownloadDeadline, &stop}, "下载已停止", true},
  };
  for (const auto& c : cases) {
    TempDir t;
    stop = false;
    // Sets stop after 500 ms in every case, but only the case that passes &stop sees it.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stop = true;
    });
    auto started = std::chrono::steady_clock::now();
    Status s = download_to_file(server.url(c.path), t / "out", nullptr, Transport::HttpOrHttps, c.limits);
    auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_EQ(error_of(s), c.text) << c.name;
    // Every limit must end the download well inside 20 s.
    EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
    EXPECT_EQ(fs::exists(t / "out"), c.file_made) << c.name;
    // max_bytes keeps UINT64_MAX when no ceiling is given. A file written under a ceiling must
    // hold no more than 2 MiB.
    if (c.limits.max_bytes != UINT64_MAX && c.file_made) { EXPECT_LE(fs::file_size(t / "out"), 2 * kMiB) << c.name; }
  }
}
