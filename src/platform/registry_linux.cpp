// Registry values as small files under the settings folder.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/registry.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Combined with the process id in temporary file names, so concurrent writers in other threads or
// processes never pick the same name.
std::atomic<unsigned> g_write_count{0};

// Splits the key on backslashes or slashes and drops empty, "." and ".." parts, so every part
// becomes one folder below the root. For example, "Software\\..\\Foo//Bar" maps to
// registry/Software/Foo/Bar. The trailing separator flushes the last part.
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
    // A '%' with no closing '%' is copied as written. With HOME=/h, "%HOME%/x" becomes "/h/x".
    // "%%" has an empty name and stays "%%", and an unknown "%NOPE%" stays whole.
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
  // The ".sz" file wins when both exist. The ".expand_sz" file is read and expanded only when no
  // readable ".sz" value is found.
  if (auto sz = read_bounded(dir / (name + ".sz"), max_bytes)) return sz;
  if (auto ex = read_bounded(dir / (name + ".expand_sz"), max_bytes)) return expand_environment(*ex);
  return std::nullopt;
}

std::optional<RegistryWriteError> write_registry_text(const std::string& key, const std::string& name,
                                                      const std::string& value) {
  fs::path dir = key_dir(key);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return RegistryWriteError{RegistryStep::OpenKey, ec.value()};
  // The value's file is replaced whole: written beside it, flushed, then renamed into place.
  fs::path file = dir / (name + ".sz");
  fs::path tmp = dir / (name + ".sz." + std::to_string(::getpid()) + "-" + std::to_string(++g_write_count) + ".tmp");
  // O_EXCL makes the open fail rather than reuse an existing file at this name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return RegistryWriteError{RegistryStep::SetValue, errno};
  int failed = 0;
  // Short writes and EINTR loop until every byte is written or a real error is recorded.
  for (size_t done = 0; done < value.size() && !failed;) {
    ssize_t n = ::write(fd, value.data() + done, value.size() - done);
    if (n < 0 && errno != EINTR) failed = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  // The flush comes before the rename, so the name never points at unwritten data. A failing close
  // is reported too.
  if (!failed && ::fsync(fd) != 0) failed = errno;
  if (::close(fd) != 0 && !failed) failed = errno;
  if (!failed && ::rename(tmp.c_str(), file.c_str()) != 0) failed = errno;
  // On failure only the temporary file is removed. The old value file stays as it was, since the
  // rename is the only step that replaces it.
  if (failed) {
    ::unlink(tmp.c_str());
    return RegistryWriteError{RegistryStep::SetValue, failed};
  }
  return std::nullopt;
}

}  // namespace platform
