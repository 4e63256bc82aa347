// quarmel-driver: the headless front-end. One JSON request per stdin line
// {"id":N,"cmd":"name","args":{...}}; answers and events as whole JSON lines on stdout.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "app.h"
#include "dispatcher.h"
#include "json/json.h"

namespace {

// Sends events and answers as one JSON object per stdout line.
class DriverHost : public Host {
 public:
  void write_line(const std::string& line) {
    // The lock keeps two writers from interleaving parts of their lines. The flush lets the reader
    // act on each whole line as soon as it is written.
    std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void emit(std::string_view event, std::string payload_json) override {
    write_line("{\"event\":" + json::quote(event) + ",\"payload\":" + payload_json + "}");
  }
  void request_exit() override {
    // Takes the lock so that no half-written line is cut off. _Exit then ends the process without
    // running destructors or atexit handlers.
    std::lock_guard lock(m_mutex);
    std::fflush(stdout);
    std::_Exit(0);
  }

 private:
  std::mutex m_mutex;
};

std::string answer_line(const std::string& id, const Answer& a) {
  // id and value_json are already JSON text and are inserted as they are; only the error string is
  // quoted.
  if (a.ok) return "{\"id\":" + id + ",\"ok\":true,\"value\":" + a.value_json + "}";
  return "{\"id\":" + id + ",\"ok\":false,\"error\":" + json::quote(a.error) + "}";
}

// A request needs an integer id and a string cmd; args is optional.
bool is_request(const Json& v) {
  return v.is_object() && v.contains("id") && v["id"].is_number_integer() && v.contains("cmd") && v["cmd"].is_string();
}

}  // namespace

int main() {
  DriverHost host;
  App app(host, setup_app_state());
  const CommandTable& table = command_table();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json outline;
    auto request = json::parse_strict(line, &outline);
    // When the strict parse fails but outline still holds a request shape, the answer can carry
    // that id together with the strict error.
    if (!request && is_request(outline)) {
      // Well formed but too deep: the request is named and refused like any failed command.
      host.write_line(answer_line(json::dump(outline["id"]), Answer{false, {}, request.error()}));
      continue;
    }
    if (!request || !is_request(*request)) {
      // Otherwise the id is echoed only from a parsed object that has one, and null is used in
      // every other case.
      std::string id =
          request && request->is_object() && request->contains("id") ? json::dump((*request)["id"]) : "null";
      host.write_line(answer_line(
          id, Answer{false, {}, "bad request: " + (request ? std::string("expected id and cmd") : request.error())}));
      continue;
    }
    std::string id = json::dump((*request)["id"]);
    std::string cmd = (*request)["cmd"].get<std::string>();
    Json args = request->contains("args") ? (*request)["args"] : Json::object();
    // The lambda keeps its own copy of the id, so an answer given after this loop pass still
    // carries the right id.
    auto resolve = [&host, id](Answer a) { host.write_line(answer_line(id, a)); };
    if (!table.dispatch(app, cmd, std::move(args), resolve)) { resolve(Answer{false, {}, command_not_found(cmd)}); }
  }
  // At the end of input, running work is waited for before the final flush and exit.
  app.activity().wait_idle();
  std::fflush(stdout);
  std::_Exit(0);
}
