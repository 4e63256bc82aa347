// Downloading one address into a file, with progress reported once per whole MiB.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

struct DownloadUrl {
  std::string host;  // as written, letter case kept
  std::string path;  // from the first "/" after the host on, query and fragment included; "/" when none
  uint16_t port = 0;
  bool https = false;
};

// Reads "scheme://[user@]host[:port][/path]" (http or https; an invalid port gives the
// scheme's own). Errors: "下载地址格式不对", "下载地址只支持 http/https", "下载地址里没有主机名".
Result<DownloadUrl> parse_download_url(std::string_view address);

// Bytes received so far, whether the server announced a length, and that length (0 when not).
using DownloadProgress = std::function<void(uint64_t received, bool announced, uint64_t length)>;

// Which addresses a download may use, the first and every redirect target alike. A redirect
// never leads from https to http.
enum class Transport {
  HttpOrHttps,
  HttpsOrLoopbackHttp,  // https, or plain http only to a loopback address
};

// Whether a redirect from one address to the other may be followed: never from https to http,
// and the target must suit the transport.
bool redirect_allowed(const DownloadUrl& from, const DownloadUrl& to, Transport transport);

// The longest a download may take as a whole, redirects included.
inline constexpr std::chrono::milliseconds kDownloadDeadline = std::chrono::minutes(30);

// Bounds of one download.
struct DownloadLimits {
  // From the start to the last byte, redirects included; past it the download fails with
  // "下载超时".
  std::chrono::milliseconds deadline = kDownloadDeadline;
  // Set (by a task's stop): the download ends within about a second with "下载已停止".
  const std::atomic<bool>* stop = nullptr;
  // A body announced or received past this many bytes fails with `too_large`.
  uint64_t max_bytes = UINT64_MAX;
  std::string too_large = "下载内容过大";
};

// Fetches the address with one GET (redirects followed within the transport's rules) into
// `target`, created or emptied; a partial file stays on failure. `progress` runs each time
// another MiB has arrived and once at the end.
Status download_to_file(std::string_view address, const std::filesystem::path& target, const DownloadProgress& progress,
                        Transport transport = Transport::HttpOrHttps, const DownloadLimits& limits = {});

// The same GET with its redirects, the body kept in memory; a body past `limit` bytes fails
// with `too_large`. Other failures are the texts of download_to_file.
Result<std::string> download_to_memory(std::string_view address, size_t limit, std::string_view too_large,
                                       Transport transport, std::chrono::milliseconds deadline = kDownloadDeadline);

// The download's file errors around the system's text.
std::string temp_file_create_error(std::string_view system_text);
std::string temp_file_write_error(std::string_view system_text);

// A progress callback that sends "{prefix}{:.1} / {:.1} MB" (or "{prefix}{:.1} MB" without an
// announced length) at most once per whole MiB, nothing below 1 MiB.
DownloadProgress mib_progress(std::string prefix, std::function<void(const std::string&)> send);
