// What a front-end (the window or the headless driver) provides to the core.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// One answer to one command call: a value (its JSON text) or an error text.
struct Answer {
  bool ok = true;
  std::string value_json;  // when ok
  std::string error;       // when not ok
};

// Delivers the answer of one call; called exactly once per handled call, from any thread.
using Resolver = std::function<void(Answer)>;

class Host {
 public:
  virtual ~Host() = default;
  // Sends an event with its payload (JSON text) to every window; safe from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Ends the program as soon as possible.
  virtual void request_exit() = 0;
};
