// The loopback HTTP server of the download tests: one connection at a time, one request each.
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    // Any other status gets the phrase Status; only the number in the line changes.
    default: return "Status";
  }
}

// False when the client went away.
bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the test process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The request line's path, read up to the end of the head (bounded; 2 s at most).
std::string read_request_path(int fd) {
  std::string head;
  char buf[4096];
  // Stops at the blank line that ends the head, at 64 KiB, after 2 s without data, or when the
  // client closes; a request body is never read.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  size_t sp1 = head.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
  // From "GET /a HTTP/1.1" the text between the first two spaces gives /a; a head without two
  // spaces gives "", which is then looked up like any other path.
  return sp2 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
}

}  // namespace

LoopbackServer::Reply LoopbackServer::ok(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

LoopbackServer::Reply LoopbackServer::redirect(const std::string& location, int status) {
  Reply r;
  r.status = status;
  r.headers.push_back("Location: " + location);
  return r;
}

LoopbackServer::Reply LoopbackServer::with_length(std::string body, uint64_t length) {
  Reply r;
  r.body = std::move(body);
  r.length_kind = Reply::Length::Given;
  r.length = length;
  return r;
}

LoopbackServer::Reply LoopbackServer::without_length(std::string body) {
  Reply r;
  r.body = std::move(body);
  r.length_kind = Reply::Length::None;
  return r;
}

LoopbackServer::Reply LoopbackServer::endless(std::string piece, std::optional<uint64_t> announced) {
  Reply r = announced ? with_length(std::move(piece), *announced) : without_length(std::move(piece));
  r.endless = true;
  return r;
}

LoopbackServer::LoopbackServer() {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address's port is 0, so the system picks a free port; getsockname then reads which one it
  // is.
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("loopback server: cannot listen");
  }
  m_port = ntohs(addr.sin_port);
  // The thread starts last, once m_listen and m_port are set.
  m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // serve checks m_stop at least every 50 ms through its poll timeout, and an endless reply checks
  // it between pieces, so join returns soon after this.
  m_stop = true;
  m_thread.join();
  ::close(m_listen);
}

void LoopbackServer::on(const std::string& path, Reply reply) {
  std::lock_guard lock(m_mutex);
  m_routes[path] = std::move(reply);
}

void LoopbackServer::hang_up(const std::string& path) {
  std::lock_guard lock(m_mutex);
  // nullopt differs from an absent route: an absent path gets a 404, while this one gets no answer
  // at all.
  m_routes[path] = std::nullopt;
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  auto it = m_hits.find(path);
  return it == m_hits.end() ? 0 : it->second;
}

void LoopbackServer::serve() {
  // One connection is handled at a time on this thread, so a slow or endless reply holds up every
  // later client.
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void LoopbackServer::answer(int fd) {
  std::string path = read_request_path(fd);
  std::optional<Reply> reply;
  {
    std::lock_guard lock(m_mutex);
    // Counted before the route is chosen, so 404s and hang-ups count as hits too.
    ++m_hits[path];
    auto it = m_routes.find(path);
    if (it == m_routes.end()) {
      reply = Reply{};
      reply->status = 404;
    } else {
      // The reply is copied under the lock, so on or hang_up from the test's thread can change the
      // routes while it is being sent.
      reply = it->second;
    }
  }
  if (!reply) return;  // hang up without answering
  std::string head = "HTTP/1.1 " + std::to_string(reply->status) + " " + reason(reply->status) + "\r\n";
  // BodySize announces the real body length, Given announces the chosen length, and None sends no
  // length, so the body ends only where the connection closes.
  if (reply->length_kind == Reply::Length::BodySize)
    head += "Content-Length: " + std::to_string(reply->body.size()) + "\r\n";
  if (reply->length_kind == Reply::Length::Given) head += "Content-Length: " + std::to_string(reply->length) + "\r\n";
  for (const auto& h : reply->headers) head += h + "\r\n";
  head += "Connection: close\r\n\r\n";
  send_all(fd, head);
  bool sent = send_all(fd, reply->body);
  // The announced length, if any, does not bound this: the piece repeats until a send fails or the
  // server stops.
  while (reply->endless && sent && !m_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sent = send_all(fd, reply->body);
  }
}
