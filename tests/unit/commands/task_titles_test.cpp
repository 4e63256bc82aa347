// Each page's run-log source is its task's title in the command table, spelled once in C++.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dispatcher.h"

namespace fs = std::filesystem;

namespace {

// One page declaration, `page({ ... })`, as its file spells it.
struct PageDecl {
  std::string file;
  std::string id;
  std::string source;  // empty when the page has none
  std::string cmd;     // empty when the page has none at its top level
};

// A run-log source a page file writes outside its declarations, under a constant.
struct Tie {
  std::string file;
  std::string constant;
  std::string cmd;
};

// The undo of a sorting logs as a task of its own, from a button of the media sorting page.
const Tie kTiesOutsidePages[] = {{"sorting.js", "UNDO_SOURCE", "task_undo_classify"}};

// Pages whose source names no task: they work in the page or answer through a plain command.
const std::set<std::string> kPagesWithoutTask = {"hidden-text", "title-fission"};

fs::path pages_dir() { return fs::path(QUARMEL_SOURCE_DIR) / "ui" / "js" / "pages"; }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What follows `key: ` on a line indented by `indent`: a quoted text, or the value of a
// `const NAME = '...'` of the file; empty when there is no such line.
std::string property(const std::string& block, const std::string& indent, const std::string& key,
                     const std::map<std::string, std::string>& constants) {
  std::istringstream lines(block);
  const std::string head = indent + key + ": ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0) continue;
    std::string value = line.substr(head.size());
    value = value.substr(0, value.find_last_not_of(", ") + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
    auto named = constants.find(value);
    return named != constants.end() ? named->second : "<unresolved " + value + ">";
  }
  return "";
}

std::map<std::string, std::string> constants_of(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("const ", 0) != 0) continue;
    const size_t eq = line.find(" = '"), end = line.rfind("';");
    if (eq == std::string::npos || end == std::string::npos || end < eq + 4) continue;
    out[line.substr(6, eq - 6)] = line.substr(eq + 4, end - eq - 4);
  }
  return out;
}

// Every page declaration of every page file: from `page({` to the `});` that closes it at the
// start of a line, its own properties being the lines indented by two blanks.
std::vector<PageDecl> page_decls() {
  std::vector<PageDecl> pages;
  for (const auto& entry : fs::directory_iterator(pages_dir())) {
    if (entry.path().extension() != ".js") continue;
    const std::string text = read_text(entry.path());
    const auto constants = constants_of(text);
    for (size_t at = text.find("\npage({"); at != std::string::npos; at = text.find("\npage({", at + 1)) {
      const size_t end = text.find("\n});", at);
      const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      pages.push_back({entry.path().filename().string(), property(block, "  ", "id", constants),
                       property(block, "  ", "source", constants), property(block, "  ", "cmd", constants)});
    }
  }
  return pages;
}

const std::map<std::string, std::string>& titles() { return command_table().task_titles(); }

TEST(TaskTitles, EveryPagesRunLogSourceIsItsTasksTitle) {
  const std::vector<PageDecl> pages = page_decls();
  ASSERT_GE(pages.size(), 15u) << "page declarations not found under " << pages_dir();
  std::set<std::string> ids;
  for (const PageDecl& p : pages) {
    ids.insert(p.id);
    auto task = titles().find(p.cmd);
    if (task != titles().end()) {
      EXPECT_FALSE(p.source.empty()) << "page " << p.id << " (" << p.file << ") runs " << p.cmd
                                     << " but has no source for its log lines";
      EXPECT_EQ(p.source, task->second) << "page " << p.id << " (" << p.file << ") logs as \"" << p.source
                                        << "\", but its task " << p.cmd << " is titled \"" << task->second << "\"";
    } else if (!p.source.empty()) {
      EXPECT_TRUE(kPagesWithoutTask.count(p.id)) << "page " << p.id << " (" << p.file << ") logs as \"" << p.source
                                                 << "\", but its cmd \"" << p.cmd << "\" is no task command";
    }
  }
  for (const std::string& id : kPagesWithoutTask) EXPECT_TRUE(ids.count(id)) << "no page " << id;
}

TEST(TaskTitles, SourcesOutsidePagesAreTheirTasksTitles) {
  for (const Tie& tie : kTiesOutsidePages) {
    const auto constants = constants_of(read_text(pages_dir() / tie.file));
    auto source = constants.find(tie.constant);
    ASSERT_NE(source, constants.end()) << tie.file << " has no " << tie.constant;
    ASSERT_TRUE(titles().count(tie.cmd)) << tie.cmd << " is no task command";
    EXPECT_EQ(source->second, titles().at(tie.cmd))
        << tie.file << "'s " << tie.constant << " differs from the title of " << tie.cmd;
  }
}

TEST(TaskTitles, EveryTaskIsStartedFromAPage) {
  std::set<std::string> reached;
  for (const PageDecl& p : page_decls()) reached.insert(p.cmd);
  for (const Tie& tie : kTiesOutsidePages) reached.insert(tie.cmd);
  for (const auto& [cmd, title] : titles())
    EXPECT_TRUE(reached.count(cmd)) << "task " << cmd << " (\"" << title
                                    << "\") has no page whose source is tied to it";
}

}  // namespace
