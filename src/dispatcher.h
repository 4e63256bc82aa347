// The command dispatcher: a table of named commands of three kinds (sync, async, task) and the
// reading of their named arguments with the exact error texts.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app.h"
#include "host.h"
#include "json/record.h"
#include "task.h"
#include "util/text.h"

// The named arguments of one call.
class Args {
 public:
  Args(std::string_view command, const Json& args) : m_command(command), m_args(args) {}

  const std::string& command() const { return m_command; }

  // A required argument of type T; errors come wrapped as "invalid args `{}` for command `{}`: {}".
  template <class T>
  Result<T> get(std::string_view key) const {
    const Json* j = nullptr;
    if (auto s = find(key, j); !s) return wrap(key, s.error());
    if (!j) return wrap(key, text::fmt("command {} missing required key {}", m_command, key));
    return convert<T>(key, *j);
  }

  // An optional argument: a missing key or null gives none.
  template <class T>
  Result<std::optional<T>> get_optional(std::string_view key) const {
    const Json* j = nullptr;
    if (auto s = find(key, j); !s) return wrap(key, s.error());
    if (!j || j->is_null()) return std::optional<T>{};
    auto v = convert<T>(key, *j);
    if (!v) return std::move(v).take_error();
    return std::optional<T>(std::move(*v));
  }

 private:
  Status find(std::string_view key, const Json*& out) const;
  Error wrap(std::string_view key, const std::string& reason) const;
  template <class T>
  Result<T> convert(std::string_view key, const Json& j) const {
    T value{};
    if (auto s = record::read_value(j, value); !s) return wrap(key, s.error());
    return value;
  }

  std::string m_command;
  const Json& m_args;
};

using CommandBody = std::function<Result<Json>(App&, const Args&)>;

class CommandTable {
 public:
  // Runs on the dispatching thread and answers before dispatch returns.
  void add_sync(std::string name, CommandBody body);
  // Runs on the asynchronous runtime (arguments read there too) and answers when it ends.
  void add_async(std::string name, CommandBody body);
  // A task command: reads "taskId" and "args" (record R), starts the run, answers null. The title
  // is the source of the run's log lines, the one spelling the task's page must repeat.
  template <class R>
  void add_task(std::string name, std::string title, std::function<void(TaskContext&, R)> run) {
    m_titles[name] = title;
    add_sync(name, [title = std::move(title), run = std::move(run)](App& app, const Args& a) -> Result<Json> {
      auto id = a.get<std::string>("taskId");
      if (!id) return std::move(id).take_error();
      auto args = a.get<R>("args");
      if (!args) return std::move(args).take_error();
      auto started = start_task(app, *id, title,
                                [run, rec = std::move(*args)](TaskContext& ctx) mutable { run(ctx, std::move(rec)); });
      if (!started) return std::move(started).take_error();
      return Json(nullptr);
    });
  }

  bool has(std::string_view name) const { return m_commands.count(std::string(name)) != 0; }
  // Every task command's title, by command name.
  const std::map<std::string, std::string>& task_titles() const { return m_titles; }

  // Handles one call; false (and nothing sent) when the name is no command.
  bool dispatch(App& app, const std::string& name, Json args, Resolver resolve) const;

 private:
  struct Command {
    CommandBody body;
    bool async = false;
  };
  std::unordered_map<std::string, Command> m_commands;
  std::map<std::string, std::string> m_titles;
};

// "Command {} not found": what a front-end answers for a name the table does not handle.
std::string command_not_found(std::string_view name);

// The table of every built command.
const CommandTable& command_table();
