// The page bridge's wire format: the script injected into the page, the messages it posts,
// and the fixed calls through which answers and events go back into the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "json/json.h"
#include "util/result.h"

enum class Automation { off, on };

// One message of the page: {"key":K,"id":N,"op":"invoke","cmd":C,"args":A},
// {"key":K,"id":N,"op":"open"|"save","options":O} or, in automation mode only,
// {"key":K,"id":N,"op":"answer_dialog","answer":V} and {"key":K,"id":N,"op":"dialogs_shown"}.
struct BridgeRequest {
  enum class Op { invoke, open, save, answer_dialog, dialogs_shown, refused };
  Op op = Op::invoke;
  int64_t id = 0;
  std::string cmd;
  Json value;           // the command's arguments, the dialog's options or the scripted answer
  std::string refusal;  // `refused`: the reader's error text, answered to a message too deep to read
};

// Reads one posted message; drops anything that is not well formed or lacks the secret.
Result<BridgeRequest> parse_bridge_message(std::string_view text, std::string_view secret, Automation automation);

// What goes back into the page travels in batches: one script hands the page a list of items, each
// an answer or an event, and the page handles them in list order.
// The item that resolves or rejects request `id` of the page with the answer.
std::string answer_item(int64_t id, const Answer& answer);
// The item that hands an event with its payload (JSON text) to the page's listeners.
std::string event_item(std::string_view event, const std::string& payload_json);
// The one script that delivers `items` (written by the two above) in order.
std::string delivery_script(const std::vector<std::string>& items);

// The bridge itself, holding the secret; automation mode adds `quarmel.automation`.
std::string bridge_script(std::string_view secret, Automation automation);

// A fresh random secret for one start of the program.
std::string new_bridge_secret();
