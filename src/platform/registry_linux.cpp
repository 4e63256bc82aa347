// Registry values as small files under the settings folder.
#include <filesystem>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/registry.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

fs::path key_dir(const std::string& key) {
  fs::path root = roaming_app_data_dir().value_or(fs::path(".")) / "com.orvendi.quarmel" / "registry";
  std::string part;
  for (char c : key + "\\") {
    if (c == '\\' || c == '/') {
      if (!part.empty() && part != "." && part != "..") root /= part;
      part.clear();
    } else {
      part += c;
    }
  }
  return root;
}

// Expands %NAME% references from the environment; unknown ones stay as written.
std::string expand_environment(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t end = s[i] == '%' ? s.find('%', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      out += s[i++];
      continue;
    }
    std::string name = s.substr(i + 1, end - i - 1);
    auto value = name.empty() ? std::nullopt : env(name.c_str());
    out += value ? *value : s.substr(i, end - i + 1);
    i = end + 1;
  }
  return out;
}

std::optional<std::string> read_bounded(const fs::path& p, size_t max_bytes) {
  std::string value;
  if (!read_whole_file(p, value, max_bytes, "too large")) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> read_registry_text(const std::string& key, const std::string& name, size_t max_bytes) {
  fs::path dir = key_dir(key);
  if (auto sz = read_bounded(dir / (name + ".sz"), max_bytes)) return sz;
  if (auto ex = read_bounded(dir / (name + ".expand_sz"), max_bytes)) return expand_environment(*ex);
  return std::nullopt;
}

Status write_registry_text(const std::string& key, const std::string& name, const std::string& value) {
  fs::path dir = key_dir(key);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error(ec.message());
  return write_file_replacing(dir / (name + ".sz"), value);
}

}  // namespace platform
