// Dialog options and the scripted dialogs of automation mode.
#include "shell/dialogs.h"

namespace {

// A missing member or one of another type reads as the empty string.
std::string text_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a true boolean counts. A missing member, or a truthy value of another type such as 1 or
// "true", reads as false.
bool bool_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// A non-object gives the default options. Filter entries that are not objects are skipped.
// Extensions that are empty or not strings are dropped. A filter left with no extensions is
// dropped entirely.
DialogOptions read_dialog_options(const Json& options) {
  DialogOptions o;
  if (!options.is_object()) return o;
  o.title = text_member(options, "title");
  o.directory = bool_member(options, "directory");
  o.multiple = bool_member(options, "multiple");
  o.default_path = text_member(options, "defaultPath");
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return o;
  for (const Json& f : *filters) {
    if (!f.is_object()) continue;
    FileFilter filter{text_member(f, "name"), {}};
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array()) {
      for (const Json& e : *exts) {
        if (e.is_string() && !e.get_ref<const std::string&>().empty())
          filter.extensions.push_back(e.get<std::string>());
      }
    }
    if (!filter.extensions.empty()) o.filters.push_back(std::move(filter));
  }
  return o;
}

// The dialog is recorded before it is answered. Queued answers are taken first in, first out, and
// `done` runs before show returns.
void ScriptedDialogs::show(DialogKind kind, const Json& options, DialogDone done) {
  Json record = Json::object();
  record["kind"] = kind == DialogKind::open ? "open" : "save";
  record["options"] = options;
  m_shown.push_back(std::move(record));
  Json answer = nullptr;
  if (!m_answers.empty()) {
    answer = std::move(m_answers.front());
    m_answers.pop_front();
  }
  done(std::move(answer));
}
