// File collection, output naming, text reading and small conversions.
#include "files/files.h"

#include <algorithm>
#include <mutex>
#include <set>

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

std::mutex g_reserved_mutex;
std::set<fs::path>& reserved_paths() {
  static std::set<fs::path> paths;
  return paths;
}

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
  if (std::all_of(t.begin(), t.end(), [](char32_t c) { return c == '.'; })) return std::string(default_name);
  std::string out = text::to_utf8(t);
  auto dot = out.find('.');
  std::string stem = out.substr(0, dot);
  if (is_device_name(stem)) out.insert(stem.size(), "_");
  return out;
}

fs::path unique_output_path(const fs::path& folder, std::string_view name) {
  std::lock_guard lock(g_reserved_mutex);
  auto& reserved = reserved_paths();
  std::string n(name);
  auto dot = n.rfind('.');
  bool split = dot != std::string::npos && dot != 0;
  std::string stem = split ? n.substr(0, dot) : n;
  std::string ext = split ? n.substr(dot + 1) : std::string();
  fs::path candidate = folder / n;
  for (unsigned i = 1; platform::entry_exists(candidate) || reserved.count(candidate); ++i) {
    candidate = folder / (stem + "（" + std::to_string(i) + "）." + ext);
  }
  reserved.insert(candidate);
  return candidate;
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

Result<std::string> read_file_bytes(const fs::path& path, size_t limit) {
  std::string bytes;
  if (auto s = platform::read_whole_file(path, bytes, limit, "文件过大"); !s) return std::move(s).take_error();
  return bytes;
}

Result<std::string> read_text_file(const fs::path& path, size_t limit) {
  auto bytes = read_file_bytes(path, limit);
  if (!bytes) return error(text::fmt("读取文件失败 {}：{}", text::path_text(path), bytes.error()));
  std::string s = std::move(*bytes);
  if (!text::is_valid_utf8(s)) {
    return error(text::fmt("读取文件失败 {}：{}", text::path_text(path), "stream did not contain valid UTF-8"));
  }
  size_t i = 0;
  while (s.compare(i, 3, "\xEF\xBB\xBF") == 0) i += 3;
  return s.substr(i);
}
