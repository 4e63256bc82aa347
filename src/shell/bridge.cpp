// The bridge's script and messages. Everything placed into script is JSON written ASCII-only by
// the writer, so no text from a command or an event can end a string or a statement early.
#include "shell/bridge.h"

#include <random>

namespace {

// Re-writes JSON text ASCII-only; text that does not parse becomes null.
std::string ascii_json(const std::string& json_text) {
  // Parsing and re-dumping escapes every non-ASCII character. Text that fails to parse resolves to
  // null in the page instead of breaking the delivery script.
  auto value = json::parse_strict(json_text);
  return value ? json::dump_ascii(*value) : "null";
}

// Different lengths return at once. For equal lengths every byte pair is visited and the
// differences are ORed together, so the loop's running time does not depend on where the first
// mismatch is.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Gives null when the key is absent. Callers check that `obj` is an object before calling this.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Template for the page script. bridge_script fills in %KEY% and %AUTOMATION%. The script installs
// `quarmel` only once, only in the top frame and only on the quarmel: scheme. Request ids start at
// 1, which matches the id ≥ 1 rule in parse_bridge_message. Answers come back through __deliver,
// which settles the promise held in `pending`.
constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "quarmel:" || "quarmel" in window) return;
  const key = %KEY%;
  const channel = window.webkit.messageHandlers.quarmel;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const send = (op, fields) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify(Object.assign({ key, id, op }, fields)));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  const api = {
    invoke: (cmd, args = {}) => send("invoke", { cmd: String(cmd), args }),
    listen(event, handler) {
      const name = String(event);
      const entry = { handler };
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(entry);
      return Promise.resolve(() => { listeners.get(name).delete(entry); });
    },
    dialog: Object.freeze({
      open: (options = {}) => send("open", { options }),
      save: (options = {}) => send("save", { options }),
    }),
  };
  if (%AUTOMATION%) {
    api.automation = Object.freeze({
      answerDialog: (answer = null) => send("answer_dialog", { answer }),
      dialogsShown: () => send("dialogs_shown", {}),
    });
  }
  Object.defineProperties(api, {
    __resolve: { value(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      (ok ? p.resolve : p.reject)(value);
    } },
    __emit: { value(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const { handler } of [...set]) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    } },
    // A batch from the window: ["resolve", id, ok, value] and ["emit", event, payload] items, in order.
    __deliver: { value(items) {
      for (const item of items) {
        try {
          if (item[0] === "resolve") api.__resolve(item[1], item[2], item[3]);
          else api.__emit(item[1], item[2]);
        } catch (e) { console.error(e); }
      }
    } },
  });
  Object.defineProperty(window, "quarmel", { value: Object.freeze(api), enumerable: true });
})();)JS";

}  // namespace

// When the full parse fails but the outline is still an object (for a message too deep to read),
// the key, id and op are checked anyway. The message is then answered as `refused`, so the page's
// promise is rejected instead of waiting forever. The key is checked before id and op, so a
// message without the secret only ever gets "bad key".
Result<BridgeRequest> parse_bridge_message(std::string_view text, std::string_view secret, Automation automation) {
  Json outline;
  auto parsed = json::parse_strict(text, &outline);
  if (!parsed && !outline.is_object()) return std::move(parsed).take_error();
  const Json* msg = parsed ? &*parsed : &outline;
  if (!msg->is_object()) return error("not an object");
  const Json* key = member(*msg, "key");
  if (!key || !key->is_string() || !same_secret(key->get_ref<const std::string&>(), secret)) return error("bad key");
  const Json* id = member(*msg, "id");
  const Json* op = member(*msg, "op");
  // The id must be an integer of at least 1.
  if (!id || !id->is_number_integer() || id->get<int64_t>() < 1) return error("bad id");
  if (!op || !op->is_string()) return error("bad op");
  BridgeRequest req;
  req.id = id->get<int64_t>();
  // Only an outline got this far. It carries the reader's error text back to the page instead of a
  // command.
  if (!parsed) {
    req.op = BridgeRequest::Op::refused;
    req.refusal = parsed.error();
    return req;
  }
  const std::string& name = op->get_ref<const std::string&>();
  // A missing member reads as null.
  auto value_of = [&](const char* k) {
    const Json* v = member(*msg, k);
    return v ? *v : Json(nullptr);
  };
  if (name == "invoke") {
    const Json* cmd = member(*msg, "cmd");
    if (!cmd || !cmd->is_string()) return error("bad cmd");
    req.op = BridgeRequest::Op::invoke;
    req.cmd = cmd->get<std::string>();
    // A missing "args" becomes an empty object. An "args" that is present is kept as it is,
    // whatever its type, null included.
    req.value = member(*msg, "args") ? value_of("args") : Json::object();
  } else if (name == "open" || name == "save") {
    req.op = name == "open" ? BridgeRequest::Op::open : BridgeRequest::Op::save;
    req.value = value_of("options");
  } else if (automation == Automation::on && name == "answer_dialog") {
    req.op = BridgeRequest::Op::answer_dialog;
    req.value = value_of("answer");
  } else if (automation == Automation::on && name == "dialogs_shown") {
    req.op = BridgeRequest::Op::dialogs_shown;
  } else {
    return error("bad op");
  }
  return req;
}

// A success carries the re-written JSON value. A failure carries the error text as a JSON string.
// Example: id 7 answered {"a":1} gives ["resolve",7,true,{"a":1}].
std::string answer_item(int64_t id, const Answer& answer) {
  std::string value = answer.ok ? ascii_json(answer.value_json) : json::dump_ascii(Json(answer.error));
  return "[\"resolve\"," + std::to_string(id) + "," + (answer.ok ? "true" : "false") + "," + value + "]";
}

std::string event_item(std::string_view event, const std::string& payload_json) {
  return "[\"emit\"," + json::dump_ascii(Json(std::string(event))) + "," + ascii_json(payload_json) + "]";
}

// The reserve covers the wrapper text plus each item and one comma. No items give
// "window.quarmel.__deliver([]);".
std::string delivery_script(const std::vector<std::string>& items) {
  size_t size = 32;
  for (const auto& item : items) size += item.size() + 1;
  std::string script;
  script.reserve(size);
  script += "window.quarmel.__deliver([";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) script += ',';
    script += items[i];
  }
  script += "]);";
  return script;
}

// Each mark is replaced once, at its first occurrence, and each appears exactly once in the
// template. The secret goes in as a JSON string literal, written ASCII-only.
std::string bridge_script(std::string_view secret, Automation automation) {
  std::string script(kBridgeScript);
  auto put = [&](std::string_view mark, const std::string& value) {
    script.replace(script.find(mark), mark.size(), value);
  };
  put("%KEY%", json::dump_ascii(Json(std::string(secret))));
  put("%AUTOMATION%", automation == Automation::on ? "true" : "false");
  return script;
}

// Eight 32-bit words of eight hex digits each give a 64-character secret. Each word is written low
// nibble first.
std::string new_bridge_secret() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    uint32_t word = rd();
    for (int j = 0; j < 8; ++j) s.push_back(kHex[(word >> (4 * j)) & 0xf]);
  }
  return s;
}
