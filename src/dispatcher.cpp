// The dispatcher: name matching, argument reading, and the answer road of each command kind.
#include "dispatcher.h"

#include <exception>

std::string command_not_found(std::string_view name) { return text::fmt("Command {} not found", name); }

// Every member is scanned instead of stopping at the first match, so a key given twice becomes a
// duplicate-field error; args that are not an object leave out null, as if every key were missing.
Status Args::find(std::string_view key, const Json*& out) const {
  out = nullptr;
  if (!m_args.is_object()) return {};
  for (const auto& [k, v] : m_args.items()) {
    if (k != key) continue;
    if (out) return record::duplicate_field(key);
    out = &v;
  }
  return {};
}

Error Args::wrap(std::string_view key, const std::string& reason) const {
  return error(text::fmt("invalid args `{}` for command `{}`: {}", key, m_command, reason));
}

// Adding a name again replaces its earlier command, whatever its kind.
void CommandTable::add_sync(std::string name, CommandBody body) {
  m_commands[std::move(name)] = Command{std::move(body), false};
}

void CommandTable::add_async(std::string name, CommandBody body) {
  m_commands[std::move(name)] = Command{std::move(body), true};
}

namespace {

// Runs a body under the one catch-all of a command and turns its outcome into an answer.
Answer run_body(const CommandBody& body, App& app, const std::string& name, const Json& args) {
  try {
    Args a(name, args);
    Result<Json> r = body(app, a);
    if (!r) return Answer{false, {}, r.error()};
    return Answer{true, json::dump(*r), {}};
  } catch (const std::bad_alloc&) {
    return Answer{false, {}, "内存不足，命令已中止"};
  } catch (const std::exception& e) {
    return Answer{false, {}, text::fmt("命令内部发生异常：{}", text::lossy_utf8(e.what()))};
  } catch (...) { return Answer{false, {}, "命令内部发生异常"}; }
}

}  // namespace

bool CommandTable::dispatch(App& app, const std::string& name, Json args, Resolver resolve) const {
  auto it = m_commands.find(name);
  if (it == m_commands.end()) return false;
  const Command& cmd = it->second;
  if (!cmd.async) {
    resolve(run_body(cmd.body, app, name, args));
    return true;
  }
  // This begin is paired with the end after resolve, so wait_idle returns only once the answer is
  // sent; the body is copied and args moved into the unit, which outlives this call, while app is
  // captured by reference and must outlive it.
  app.activity().begin();
  app.runtime().spawn([&app, body = cmd.body, name, args = std::move(args), resolve = std::move(resolve)] {
    Answer answer = run_body(body, app, name, args);
    // A throwing resolver is swallowed so the end below still runs and the count never stays
    // raised.
    try {
      resolve(std::move(answer));
    } catch (...) {}
    app.activity().end();
  });
  return true;
}
