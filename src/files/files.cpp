// File collection, output naming, text reading and small conversions.
#include "files/files.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "files/leftovers.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "util/text.h"

namespace {

std::string normalise_extension(std::string_view ext) {
  size_t i = 0;
  while (i < ext.size() && ext[i] == '*') ++i;
  while (i < ext.size() && ext[i] == '.') ++i;
  return text::to_lower(ext.substr(i));
}

struct Walk {
  const std::vector<std::string>& wanted;
  bool recursive;
  std::vector<fs::path>& out;
  std::set<platform::FileId> visited;
};

Status walk_dir(Walk& w, const fs::path& folder) {
  if (auto id = platform::file_id(folder)) {
    if (!w.visited.insert(*id).second) return {};  // reached again through a link: already walked
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return error(text::fmt("读取目录 {} 失败：{}", text::path_text(folder), platform::os_error_text(ec.value())));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path path = folder / it->path().filename();
    std::error_code sec;
    fs::file_status st = fs::status(path, sec);
    if (!sec && fs::is_directory(st)) {
      if (w.recursive) {
        if (auto s = walk_dir(w, path); !s) return s;
      }
      continue;
    }
    bool has = false;
    std::string ext = lower_extension(path, &has);
    if (!has || !text::is_valid_utf8(ext)) continue;
    if (std::find(w.wanted.begin(), w.wanted.end(), ext) != w.wanted.end()) w.out.push_back(path);
  }
  return {};
}

thread_local std::shared_ptr<RunNames> t_run_names;

// The last component of the path, trailing separators ignored; empty when there is none.
std::string last_component(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::string name = fs::path(s).filename().native();
  if (name == ".." || name == "." || name == "/") return {};
  return name;
}

bool is_device_name(std::string_view stem) {
  std::string up;
  for (char c : stem) up.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  while (!up.empty() && (up.back() == ' ' || up.back() == '.')) up.pop_back();
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

}  // namespace

std::string fitted_file_name(std::string_view stem_given, std::string_view tail) {
  std::string stem(stem_given);
  if (stem.size() + tail.size() > kMaxFileNameBytes) {
    size_t keep = tail.size() < kMaxFileNameBytes ? kMaxFileNameBytes - tail.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
    stem.resize(keep);
  }
  return stem + std::string(tail);
}

namespace {

// The names an output may take: the name itself, then "{stem}（{n}）.{ext}", each with the stem
// cut between characters where the whole would pass kMaxFileNameBytes.
class NameCandidates {
 public:
  NameCandidates(const fs::path& folder, std::string_view name) : m_folder(folder), m_name(name) {
    auto dot = m_name.rfind('.');
    bool split = dot != std::string::npos && dot != 0;
    m_stem = split ? m_name.substr(0, dot) : m_name;
    m_ext = split ? m_name.substr(dot + 1) : std::string();
    m_split = split;
  }
  fs::path at(uint64_t n) const {
    if (n == 0) return m_folder / fitted_file_name(m_stem, m_split ? "." + m_ext : std::string());
    return m_folder / fitted_file_name(m_stem, "（" + std::to_string(n) + "）." + m_ext);
  }

 private:
  fs::path m_folder;
  std::string m_name, m_stem, m_ext;
  bool m_split = false;
};

}  // namespace

// The run's names, locked for one naming call: the calling thread's run, or one of the call's
// own outside a run.
class NamesOfRun {
 public:
  NamesOfRun() : m_names(RunNames::current()) {
    if (!m_names) m_names = std::make_shared<RunNames>();
    m_lock = std::unique_lock(m_names->m_mutex);
  }
  // The first number worth trying for the name in the folder (`key` is the two joined).
  uint64_t next(const fs::path& key) const {
    auto it = m_names->m_next.find(key);
    return it == m_names->m_next.end() ? 0 : it->second;
  }
  void resume_at(const fs::path& key, uint64_t n) { m_names->m_next[key] = n; }
  bool given(const fs::path& path) const { return m_names->m_given.count(path) != 0; }
  void give(const fs::path& path) { m_names->m_given.insert(path); }

 private:
  std::shared_ptr<RunNames> m_names;
  std::unique_lock<std::mutex> m_lock;
};

namespace {

// The first of the names for `name` in the folder, from where the run's numbering of it
// stopped, that no entry occupies, the run has not given out and `take` gets: true when it
// took the name, false when the name was taken meanwhile (the next one is tried). The name got
// is given out to the run. Errors: those of `take`.
template <class Take>
Result<fs::path> first_free_name(const fs::path& folder, std::string_view name, Take&& take) {
  NamesOfRun run;
  const NameCandidates names(folder, name);
  const fs::path key = folder / std::string(name);
  for (uint64_t i = run.next(key);; ++i) {
    fs::path candidate = names.at(i);
    if (run.given(candidate) || platform::entry_exists(candidate)) continue;
    Result<bool> took = take(candidate);
    if (!took) {
      run.resume_at(key, i);
      return std::move(took).take_error();
    }
    if (!*took) continue;
    run.resume_at(key, i + 1);
    run.give(candidate);
    return candidate;
  }
}

}  // namespace

std::string lower_extension(const fs::path& path, bool* has) {
  std::string name = path.filename().native();
  auto dot = name.rfind('.');
  bool found = dot != std::string::npos && dot != 0;
  if (has) *has = found;
  return found ? text::to_lower(name.substr(dot + 1)) : std::string();
}

Result<std::vector<fs::path>> collect_files(const std::string& folder, const std::vector<std::string>& wanted,
                                            bool recursive) {
  fs::path root(folder);
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(fs::status(root, ec)) || ec) {
    return error("目录不存在：" + text::lossy_utf8(folder));
  }
  std::vector<std::string> norm;
  for (const auto& w : wanted) norm.push_back(normalise_extension(w));
  std::vector<fs::path> out;
  Walk w{norm, recursive, out, {}};
  if (auto s = walk_dir(w, root); !s) return std::move(s).take_error();
  std::sort(out.begin(), out.end());
  return out;
}

std::string clean_file_name(std::string_view name, std::string_view default_name) {
  std::u32string u = text::to_u32(name);
  for (char32_t& c : u) {
    if (c <= 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
        c == '|') {
      c = ' ';
    }
  }
  std::u32string t = text::to_u32(text::trim(text::to_utf8(u)));
  if (t.size() > 80) t.resize(80);
  while (text::to_utf8(t).size() > kCleanNameBytes) t.pop_back();
  if (std::all_of(t.begin(), t.end(), [](char32_t c) { return c == '.'; })) return std::string(default_name);
  std::string out = text::to_utf8(t);
  auto dot = out.find('.');
  std::string stem = out.substr(0, dot);
  if (is_device_name(stem)) out.insert(stem.size(), "_");
  return out;
}

Status make_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return error("创建目录失败：" + platform::os_error_text(ec.value()));
  return {};
}

RunNames::Scope::Scope(std::shared_ptr<RunNames> names) : m_previous(std::exchange(t_run_names, std::move(names))) {}

RunNames::Scope::~Scope() { t_run_names = std::move(m_previous); }

std::shared_ptr<RunNames> RunNames::current() { return t_run_names; }

void sweep_before_saving(const fs::path& folder) {
  static std::mutex outside_mutex;
  static std::set<platform::FileId> outside_swept;
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  auto id = platform::file_id(dir);
  if (!id) return;
  const std::shared_ptr<RunNames> run = RunNames::current();
  {
    std::lock_guard lock(run ? run->m_mutex : outside_mutex);
    if (!(run ? run->m_swept : outside_swept).insert(*id).second) return;
  }
  // Outside the lock: the run's other workers save meanwhile, and their files are too new to go.
  remove_leftovers(dir, temporary_leftovers());
}

fs::path unique_output_path(const fs::path& folder, std::string_view name) {
  return *first_free_name(folder, name, [](const fs::path&) -> Result<bool> { return true; });
}

namespace {

// claim_free_name with the rename that `rename_to` makes.
template <class RenameTo>
Result<fs::path> claim_by(RenameTo&& rename_to, const fs::path& folder, std::string_view name, bool* other_device) {
  if (other_device) *other_device = false;
  return first_free_name(folder, name, [&](const fs::path& candidate) -> Result<bool> {
    auto renamed = rename_to(candidate);
    if (!renamed) return std::move(renamed).take_error();
    if (*renamed == platform::Renamed::OtherDevice) {
      if (other_device) *other_device = true;
      return error(platform::os_error_text(EXDEV));
    }
    return *renamed == platform::Renamed::Done;  // Taken: another program took it just now
  });
}

}  // namespace

Result<fs::path> claim_free_name(const fs::path& from, const fs::path& folder, std::string_view name,
                                 bool* other_device) {
  return claim_by([&](const fs::path& to) { return platform::rename_if_free(from, to); }, folder, name, other_device);
}

Result<fs::path> claim_free_name(platform::TemporaryFile& file, const fs::path& folder, std::string_view name) {
  return claim_by([&](const fs::path& to) { return file.rename_if_free(to); }, folder, name, nullptr);
}

Result<fs::path> save_new_file(std::string_view bytes, const fs::path& folder, std::string_view name) {
  sweep_before_saving(folder);
  auto tmp = platform::write_temporary_in(folder, bytes, false);
  if (!tmp) return std::move(tmp).take_error();
  return claim_free_name(*tmp, folder, name);
}

Result<fs::path> save_replacing_file(std::string_view bytes, const fs::path& path) {
  const fs::path folder = path.parent_path();
  sweep_before_saving(folder);
  const bool replaces = platform::is_plain_file(path);
  // Flushed when a file is replaced: that file must not be lost to a crash.
  auto tmp = platform::write_temporary_in(folder, bytes, replaces);
  if (!tmp) return std::move(tmp).take_error();
  if (!replaces) return claim_free_name(*tmp, folder, path.filename().native());
  // The entry itself is replaced, never what a link there leads to.
  if (auto renamed = tmp->rename_over(path); !renamed) return std::move(renamed).take_error();
  return path;
}

Status overwrite_file(const fs::path& path, std::string_view bytes) {
  sweep_before_saving(path.parent_path());
  return platform::write_file_replacing(path, bytes);
}

std::string file_name_or(const fs::path& path, std::string_view fallback) {
  std::string n = last_component(path);
  return n.empty() || !text::is_valid_utf8(n) ? std::string(fallback) : n;
}

std::string file_stem_or_unnamed(const fs::path& path) {
  std::string n = last_component(path);
  if (n.empty() || !text::is_valid_utf8(n)) return "unnamed";
  auto dot = n.rfind('.');
  return dot == std::string::npos || dot == 0 ? n : n.substr(0, dot);
}

fs::path numbered_output_path(const fs::path& folder, std::string_view name, uint64_t n) {
  return NameCandidates(folder, name).at(n);
}

Result<std::string> read_file_bytes(const fs::path& path, size_t limit) {
  std::string bytes;
  if (auto s = platform::read_whole_file(path, bytes, limit, "文件过大"); !s) return std::move(s).take_error();
  return bytes;
}

Result<std::string> read_text_file(const fs::path& path, size_t limit, std::string_view too_large) {
  std::string s;
  if (Status read = platform::read_whole_file(path, s, limit, too_large); !read) {
    return error(text::fmt("读取文件失败 {}：{}", text::path_text(path), read.error()));
  }
  if (!text::is_valid_utf8(s)) return error(text::path_text(path) + " 不是 UTF-8 编码的文本");
  size_t i = 0;
  while (s.compare(i, 3, "\xEF\xBB\xBF") == 0) i += 3;
  s.erase(0, i);
  return s;
}
