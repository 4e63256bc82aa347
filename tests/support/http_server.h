// A small HTTP server on 127.0.0.1 for download tests: each path has a canned answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    // The announced length: the body's size unless set; "none" sends no length and ends the
    // body by closing the connection.
    enum class Length { BodySize, Given, None } length_kind = Length::BodySize;
    uint64_t length = 0;
    std::vector<std::string> headers;  // extra "Name: value" lines
    bool endless = false;              // the body is sent again and again, 20 ms apart
  };
  static Reply ok(std::string body);
  static Reply redirect(const std::string& location, int status = 302);
  static Reply with_length(std::string body, uint64_t length);
  static Reply without_length(std::string body);
  // A body that never ends: `piece` sent every 20 ms until the client goes away or the server
  // stops, under an announced length (none: no length).
  static Reply endless(std::string piece, std::optional<uint64_t> announced = std::nullopt);

  // Listens on an unused loopback port; stops and closes when destroyed.
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Answers requests for `path`; other paths get 404 with an empty body.
  void on(const std::string& path, Reply reply);
  // Requests for `path` get the connection closed before any answer.
  void hang_up(const std::string& path);
  // "http://127.0.0.1:{port}{path}".
  std::string url(const std::string& path) const;
  // How many requests asked for `path`.
  int hits(const std::string& path) const;

 private:
  void serve();
  void answer(int fd);

  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::map<std::string, std::optional<Reply>> m_routes;
  std::map<std::string, int> m_hits;
  std::thread m_thread;
};
