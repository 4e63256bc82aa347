// The page's open and save dialogs: the GTK file choosers, or scripted answers in automation mode.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "json/json.h"

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The options the page gives; members of the wrong type are ignored.
struct DialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string default_path;
};
DialogOptions read_dialog_options(const Json& options);

enum class DialogKind { open, save };

// Answers with a path, a list of paths (open with `multiple`) or null (cancelled).
using DialogDone = std::function<void(Json answer)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void show(DialogKind kind, const Json& options, DialogDone done) = 0;
};

// Automation mode: each dialog takes the next queued answer at once, null when none is queued,
// and is remembered as {"kind":"open"|"save","options":{...}}.
class ScriptedDialogs final : public Dialogs {
 public:
  void show(DialogKind kind, const Json& options, DialogDone done) override;
  void queue_answer(Json answer) { m_answers.push_back(std::move(answer)); }
  const Json& shown() const { return m_shown; }

 private:
  std::deque<Json> m_answers;
  Json m_shown = Json::array();
};
