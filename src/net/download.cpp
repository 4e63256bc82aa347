// The download routine: address parsing, one GET with checked redirects, the body into a file.
#include "net/download.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/file_io.h"
#include "platform/http.h"
#include "util/text.h"

namespace {

// Progress is reported each time the byte count grows by at least this much since the last report.
constexpr uint64_t kMiB = 1048576;
// The sink receives whole buffers of this size; only the last write of a body can be shorter.
constexpr size_t kReceiveBuffer = 262144;
// Redirects are counted from 0. The request built at count 10 may not follow one, so at most 10
// redirects are taken.
constexpr int kMaxRedirects = 10;

// A decimal port: one leading "+" allowed, digits only, at most 65535.
std::optional<uint16_t> parse_port(std::string_view s) {
  // "+80" gives 80, while "" and "+" give none. The check after each digit stops long digit
  // strings before they overflow, so "65536" gives none.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

// "localhost" or a dotted IPv4 address in 127.0.0.0/8.
bool is_loopback_host(std::string_view host) {
  if (text::ascii_iequal(host, "localhost")) return true;
  int parts = 0;
  bool first_is_127 = false;
  while (true) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts++ == 0) first_is_127 = part == "127";
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first_is_127;
}

bool transport_allows(const DownloadUrl& url, Transport transport) {
  // Unless any transport is allowed, plain http is accepted only for a loopback host.
  return transport == Transport::HttpOrHttps || url.https || is_loopback_host(url.host);
}

std::string request_address(const DownloadUrl& url) {
  return text::fmt("{}://{}:{}{}", url.https ? "https" : "http", url.host, std::to_string(url.port), url.path);
}

std::string end_text(platform::HttpEnd end) {
  switch (end) {
    case platform::HttpEnd::NoLibrary: return "无法初始化网络组件";
    case platform::HttpEnd::BadAddress: return "无法连接下载服务器";
    case platform::HttpEnd::NoRequest: return "无法创建下载请求";
    case platform::HttpEnd::NotSent: return "无法发起下载请求";
    case platform::HttpEnd::NoResponse: return "下载服务器没有响应";
    case platform::HttpEnd::Interrupted: return "下载中断";
    case platform::HttpEnd::TimedOut: return "下载超时";
    case platform::HttpEnd::Stopped: return "下载已停止";
    case platform::HttpEnd::Done: break;
  }
  // Done gives an empty text; `run` calls this only when the end is not Done.
  return {};
}

bool is_redirect(long status) {
  // Any other status, such as 300 or 304, is not followed and ends as an HTTP refusal.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where the body of a 200 answer goes; each failure is the text the download ends with.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Fetch calls open once after a 200 head and write for each full or final buffer. It calls close
  // only from `finish` after a complete body; a failed download never closes the sink.
  virtual Status open() = 0;
  virtual Status write(std::string_view piece) = 0;
  virtual Status close() = 0;
};

// The target file, created or emptied once the answer is 200.
class FileSink : public BodySink {
 public:
  // The path is held by reference and must outlive the sink.
  explicit FileSink(const std::filesystem::path& target) : m_target(target) {}
  Status open() override {
    // The file is created only when a 200 answer arrives, so refused or redirected answers leave
    // the target untouched.
    auto file = platform::WritableFile::create(m_target);
    if (!file) return error(temp_file_create_error(file.error()));
    m_file.emplace(std::move(*file));
    return {};
  }
  Status write(std::string_view piece) override {
    if (auto w = m_file->write(piece); !w) return error(temp_file_write_error(w.error()));
    return {};
  }
  Status close() override {
    if (auto c = m_file->close(); !c) return error(temp_file_write_error(c.error()));
    return {};
  }

 private:
  const std::filesystem::path& m_target;
  std::optional<platform::WritableFile> m_file;
};

// A text in memory (bounded by the download's limits).
class MemorySink : public BodySink {
 public:
  explicit MemorySink(std::string& out) : m_out(out) {}
  Status open() override {
    // Growth is bounded by the checks in `Fetch::flush`, not by this sink.
    m_out.clear();
    return {};
  }
  Status write(std::string_view piece) override {
    m_out.append(piece);
    return {};
  }
  Status close() override { return {}; }

 private:
  std::string& m_out;
};

// One request of a download: its head decides between a redirect, a refusal and the body,
// which streams into the sink.
class Fetch {
 public:
  // Every argument is held by reference, so `download_into` keeps them alive for the whole
  // request.
  Fetch(const DownloadUrl& url, BodySink& sink, const DownloadProgress& progress, Transport transport,
        bool may_redirect, const DownloadLimits& limits, const platform::HttpLimits& bounds)
      : m_url(url),
        m_sink(sink),
        m_progress(progress),
        m_transport(transport),
        m_may_redirect(may_redirect),
        m_limits(limits),
        m_bounds(bounds) {}

  Status run() {
    platform::HttpHandlers handlers{[this](const platform::HttpHead& h) { return on_head(h); },
                                    [this](std::string_view piece) { return on_body(piece); }};
    platform::HttpEnd end = platform::http_get(request_address(m_url), handlers, m_bounds);
    // What is still buffered when the transfer ends is flushed first, so it counts toward size and
    // completeness. A recorded failure then wins over the transport's end, and a followed redirect
    // returns success with `next()` set.
    if (!m_failure && m_open && !flush()) return error(*m_failure);  // what arrived stays in the sink
    if (m_failure) return error(*m_failure);
    if (end != platform::HttpEnd::Done) return error(end_text(end));
    if (m_next) return {};
    return finish();
  }

  // The checked redirect target, when the answer was one to follow.
  const std::optional<DownloadUrl>& next() const { return m_next; }

 private:
  platform::HttpNext on_head(const platform::HttpHead& head) {
    // An unparsable or disallowed target (an https→http downgrade, or not permitted by the
    // transport) falls through to the refusal below, for example "HTTP 302".
    if (is_redirect(head.status) && !head.location.empty()) {
      auto to = parse_download_url(head.location);
      bool allowed = to && redirect_allowed(m_url, *to, m_transport);
      if (allowed && !m_may_redirect) return stop("下载服务器没有响应");
      if (allowed) {
        m_next = *to;
        return platform::HttpNext::Stop;
      }
    }
    if (head.status != 200) return stop(text::fmt("下载服务器返回 HTTP {}", std::to_string(head.status)));
    // A missing or zero Content-Length counts as unannounced. An announced length above the limit
    // is refused before the sink is opened.
    m_announced = head.length && *head.length != 0;
    m_length = m_announced ? *head.length : 0;
    if (m_length > m_limits.max_bytes) return stop(m_limits.too_large);
    if (auto s = m_sink.open(); !s) return stop(s.error());
    m_open = true;
    m_buffer.reserve(kReceiveBuffer);
    return platform::HttpNext::ReadBody;
  }

  // The body goes to the file through one receive buffer, whole buffers at a time, so the
  // count and the progress move in steps of its size.
  bool on_body(std::string_view piece) {
    if (!m_open) return false;
    while (!piece.empty()) {
      // Suppose the buffer holds 200000 bytes and a piece of 100000 arrives. Then 62144 bytes fill
      // the buffer to 262144, it is flushed, and the remaining 37856 bytes start the next buffer.
      size_t take = std::min(piece.size(), kReceiveBuffer - m_buffer.size());
      m_buffer.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (m_buffer.size() == kReceiveBuffer && !flush()) return false;
    }
    return true;
  }

  bool flush() {
    if (m_buffer.empty()) return true;
    // Writing the check as a subtraction avoids overflowing `m_received + size`. It holds because
    // `m_received` never exceeds `max_bytes`.
    if (m_buffer.size() > m_limits.max_bytes - m_received) {
      m_failure = m_limits.too_large;
      return false;
    }
    if (auto w = m_sink.write(m_buffer); !w) {
      m_failure = w.error();
      return false;
    }
    m_received += m_buffer.size();
    m_buffer.clear();
    // With 256 KiB flushes, a report comes every fourth flush.
    if (m_received - m_reported >= kMiB) {
      if (m_progress) m_progress(m_received, m_announced, m_length);
      m_reported = m_received;
    }
    return true;
  }

  Status finish() {
    if (m_received == 0) return error("下载内容为空");
    // A body longer than announced is not refused here; only `max_bytes` bounds it. The final
    // progress call always comes before close.
    if (m_announced && m_received < m_length) {
      return error(text::fmt("下载不完整（{}/{} 字节）", std::to_string(m_received), std::to_string(m_length)));
    }
    if (m_progress) m_progress(m_received, m_announced, m_length);
    return m_sink.close();
  }

  platform::HttpNext stop(std::string failure) {
    m_failure = std::move(failure);
    return platform::HttpNext::Stop;
  }

  const DownloadUrl& m_url;
  BodySink& m_sink;
  const DownloadProgress& m_progress;
  Transport m_transport;
  bool m_may_redirect;
  const DownloadLimits& m_limits;
  const platform::HttpLimits& m_bounds;
  bool m_open = false;
  std::string m_buffer;
  std::optional<std::string> m_failure;
  std::optional<DownloadUrl> m_next;
  bool m_announced = false;
  // `m_reported` is the count given at the last progress call.
  uint64_t m_length = 0, m_received = 0, m_reported = 0;
};

std::string one_decimal(double v) {
  char buf[64];
  // For example, 1572864 bytes divided by kMiB is 1.5, written "1.5".
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

Result<DownloadUrl> parse_download_url(std::string_view address) {
  std::string trimmed = text::trim(address);
  std::string_view s = trimmed;
  size_t sep = s.find("://");
  if (sep == std::string_view::npos) return error("下载地址格式不对");
  DownloadUrl url;
  std::string_view scheme = s.substr(0, sep);
  // The scheme is matched in any letter case, and anything other than http or https is refused.
  if (text::ascii_iequal(scheme, "https")) url.https = true;
  else if (!text::ascii_iequal(scheme, "http")) return error("下载地址只支持 http/https");
  std::string_view rest = s.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view host_part = rest.substr(0, slash);
  // Without a '/', the path is "/". A query stays in the path.
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // Anything up to the last '@' before the path (credentials) is dropped.
  if (size_t at = host_part.rfind('@'); at != std::string_view::npos) host_part.remove_prefix(at + 1);
  uint16_t default_port = url.https ? 443 : 80;
  size_t colon = host_part.rfind(':');
  url.host = std::string(host_part.substr(0, colon));
  url.port =
      colon == std::string_view::npos ? default_port : parse_port(host_part.substr(colon + 1)).value_or(default_port);
  if (url.host.empty()) return error("下载地址里没有主机名");
  return url;
}

bool redirect_allowed(const DownloadUrl& from, const DownloadUrl& to, Transport transport) {
  // The target must pass the transport rule, and leaving https for http is always refused.
  return !(from.https && !to.https) && transport_allows(to, transport);
}

// One GET with its redirects, the body into the sink.
static Status download_into(std::string_view address, BodySink& sink, const DownloadProgress& progress,
                            Transport transport, const DownloadLimits& limits) {
  // The deadline is fixed once, before the first request, and shared by every redirect.
  const platform::HttpLimits bounds{std::chrono::steady_clock::now() + limits.deadline, limits.stop};
  auto url = parse_download_url(address);
  if (!url) return std::move(url).take_error();
  if (!transport_allows(*url, transport)) return error("下载地址只支持 https");
  DownloadUrl current = std::move(*url);
  for (int redirects = 0;; ++redirects) {
    Fetch fetch(current, sink, progress, transport, redirects < kMaxRedirects, limits, bounds);
    // The loop ends on the first failure, or on a success that is not a redirect.
    if (auto s = fetch.run(); !s || !fetch.next()) return s;
    current = *fetch.next();
  }
}

Status download_to_file(std::string_view address, const std::filesystem::path& target, const DownloadProgress& progress,
                        Transport transport, const DownloadLimits& limits) {
  FileSink sink(target);
  return download_into(address, sink, progress, transport, limits);
}

Result<std::string> download_to_memory(std::string_view address, size_t limit, std::string_view too_large,
                                       Transport transport, std::chrono::milliseconds deadline) {
  std::string body;
  MemorySink sink(body);
  DownloadLimits limits{deadline, nullptr, limit, std::string(too_large)};
  // Memory downloads report no progress.
  if (auto s = download_into(address, sink, nullptr, transport, limits); !s) return std::move(s).take_error();
  return body;
}

std::string temp_file_create_error(std::string_view system_text) {
  return text::fmt("无法写入临时文件：{}", system_text);
}
std::string temp_file_write_error(std::string_view system_text) {
  return text::fmt("写入临时文件失败：{}", system_text);
}

DownloadProgress mib_progress(std::string prefix, std::function<void(const std::string&)> send) {
  // The shared counter lets every copy of the returned function skip the same whole MiB.
  auto last_mib = std::make_shared<uint64_t>(0);
  return [prefix = std::move(prefix), send = std::move(send), last_mib](uint64_t received, bool announced,
                                                                        uint64_t length) {
    uint64_t mib = received >> 20;
    // Messages are sent only when the whole-MiB count changes. So a final call at 3.2 MiB, coming
    // after a report at 3.0 MiB, sends nothing.
    if (mib == *last_mib) return;
    *last_mib = mib;
    std::string got = one_decimal(static_cast<double>(received) / kMiB);
    // For example, 1.5 MiB received of an announced 10 MiB reads prefix + "1.5 / 10.0 MB"; an
    // unannounced length drops the " / …" part.
    if (announced && length != 0) {
      send(text::fmt("{}{} / {} MB", prefix, got, one_decimal(static_cast<double>(length) / kMiB)));
    } else {
      send(text::fmt("{}{} MB", prefix, got));
    }
  };
}
