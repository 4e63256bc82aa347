// HTTP GET over libcurl: one request, no redirects followed, certificates checked.
#include <curl/curl.h>

#include <climits>
#include <memory>
#include <mutex>

#include "platform/http.h"

namespace platform {
namespace {

bool library_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;
  const std::string* url = nullptr;
  const HttpLimits* limits = nullptr;
  std::string location;  // the "Location" header of the current head, as written
  bool head_seen = false;
  bool stopped = false;
  bool announced = false;
  bool timed_out = false;
  bool cancelled = false;
};

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A "Location" value resolved against the address it came from; empty when it cannot be.
std::string resolve_location(const std::string& base, const std::string& location) {
  if (location.empty()) return {};
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  char* full = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) return {};
  std::string out = full;
  curl_free(full);
  return out;
}

// Called once per header line; the empty line that ends a final (not 1xx) head hands it over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (starts_with_ignoring_case(line, "location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->location = value;
    return n;
  }
  if (starts_with_ignoring_case(line, "http/")) t->location.clear();  // a new head begins
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return n;
  HttpHead head;
  head.status = status;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    head.length = static_cast<uint64_t>(length);
    t->announced = true;
  }
  head.location = resolve_location(*t->url, t->location);
  t->head_seen = true;
  if (t->handlers->on_head(head) == HttpNext::Stop) {
    t->stopped = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->handlers->on_body(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// Called about once a second and whenever data moves: a non-zero answer ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->limits->stop && t->limits->stop->load(std::memory_order_relaxed)) t->cancelled = true;
  else if (t->limits->deadline && std::chrono::steady_clock::now() >= *t->limits->deadline) t->timed_out = true;
  return t->cancelled || t->timed_out ? 1 : 0;
}

HttpEnd end_of(const Transfer& t, CURLcode rc) {
  if (t.cancelled) return HttpEnd::Stopped;
  if (t.timed_out || (rc == CURLE_OPERATION_TIMEDOUT && t.limits->deadline &&
                      std::chrono::steady_clock::now() >= *t.limits->deadline)) {
    return HttpEnd::TimedOut;
  }
  if (t.stopped || rc == CURLE_OK) return t.head_seen ? HttpEnd::Done : HttpEnd::NoResponse;
  if (t.head_seen) return rc == CURLE_PARTIAL_FILE && t.announced ? HttpEnd::Done : HttpEnd::Interrupted;
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) return HttpEnd::BadAddress;
  // Before the request went out (lookup, connect, TLS and its certificate checks) it was not sent.
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  return pretransfer == 0 ? HttpEnd::NotSent : HttpEnd::NoResponse;
}

}  // namespace

HttpEnd http_get(const std::string& url, const HttpHandlers& handlers, const HttpLimits& limits) {
  if (!library_ready()) return HttpEnd::NoLibrary;
  if (limits.stop && limits.stop->load(std::memory_order_relaxed)) return HttpEnd::Stopped;
  long total_ms = 0;  // 0: no limit of the whole transfer
  if (limits.deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*limits.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return HttpEnd::TimedOut;
    // The progress callback ends the transfer at the deadline; libcurl's own limit, a second
    // later, only backs it up (its timers may fire a little early).
    total_ms = static_cast<long>(std::min<int64_t>(left.count() + 1000, LONG_MAX));
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return HttpEnd::NoLibrary;
  Transfer t;
  t.curl = curl.get();
  t.handlers = &handlers;
  t.url = &url;
  t.limits = &limits;
  CURL* c = curl.get();
  bool set = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
  if (!set) return HttpEnd::BadAddress;
  set = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_USERAGENT, "quarmel") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L) == CURLE_OK &&  // name lookup and connect
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&        // nothing received for
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L) == CURLE_OK &&       // two minutes ends it
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 262144L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total_ms) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
  if (!set) return HttpEnd::NoRequest;
  return end_of(t, curl_easy_perform(c));
}

}  // namespace platform
