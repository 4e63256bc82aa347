// One HTTP GET request over the system's HTTP library, its answer handed to the caller in pieces.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The head of the answer: its status, the announced body length, and for a redirect answer
// the absolute address its "Location" names (empty when none).
struct HttpHead {
  long status = 0;
  std::optional<uint64_t> length;
  std::string location;
};

enum class HttpNext { ReadBody, Stop };

struct HttpHandlers {
  // Called once the head is in; Stop ends the request without reading the body.
  std::function<HttpNext(const HttpHead&)> on_head;
  // Called with each piece of the body; false ends the request.
  std::function<bool(std::string_view)> on_body;
};

// Where a request ended. A body that ends before its announced length ends as Done: the
// caller compares the bytes it received.
enum class HttpEnd {
  Done,         // the body was read to its end, or a handler stopped the request
  NoLibrary,    // the HTTP library could not be set up
  BadAddress,   // the library refused the address
  NoRequest,    // the request could not be prepared
  NotSent,      // no connection: name lookup, connect, or the TLS handshake and its certificate checks
  NoResponse,   // connected, but no readable answer head came back
  Interrupted,  // the body broke off
  TimedOut,     // the deadline passed
  Stopped,      // the stop flag was set
};

// Bounds of one request as a whole: the moment it must have ended by, and a flag that ends it
// when set (looked at about once a second, whether or not anything arrives).
struct HttpLimits {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const std::atomic<bool>* stop = nullptr;
};

// GET `url` ("http" or "https", host, port and path, nothing else), without following
// redirects, certificates checked, with bounded waits for name lookup, connecting and
// receiving, and within the limits.
HttpEnd http_get(const std::string& url, const HttpHandlers& handlers, const HttpLimits& limits = {});

}  // namespace platform
