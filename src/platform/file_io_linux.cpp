// Durable and no-replace file operations on Linux.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/file_io.h"
#include "platform/process.h"

namespace platform {
namespace {

Error os_error(int e) { return error(os_error_text(e)); }

Status write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status write_and_sync(int fd, std::string_view data) {
  if (auto s = write_all(fd, data); !s) return s;
  if (::fsync(fd) != 0) return os_error(errno);
  return {};
}

Status write_fd_then_close(int fd, std::string_view data) {
  Status s = write_and_sync(fd, data);
  if (::close(fd) != 0 && s) s = os_error(errno);
  return s;
}

}  // namespace

Status write_file_synced(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  return write_fd_then_close(fd, data);
}

Status write_file_replacing(const fs::path& path, std::string_view data) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = path;
  tmp += "." + std::to_string(rng() % 1000000000ull) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  struct stat old{};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);  // keep its permissions
  if (auto s = write_fd_then_close(fd, data); !s) {
    ::unlink(tmp.c_str());
    return s;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return os_error(e);
  }
  return {};
}

Status write_file_new(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  if (auto s = write_fd_then_close(fd, data); !s) {
    ::unlink(path.c_str());
    return s;
  }
  return {};
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return os_error(e);
  // File systems without RENAME_NOREPLACE: link then unlink keeps the no-replace promise.
  if (::link(from.c_str(), to.c_str()) != 0) return os_error(errno);
  if (::unlink(from.c_str()) != 0) {
    int u = errno;
    ::unlink(to.c_str());
    return os_error(u);
  }
  return {};
}

Status copy_file_new(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return os_error(errno);
  struct stat st{};
  ::fstat(in, &st);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (st.st_mode & 0777) | 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return os_error(e);
  }
  Status s;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s = os_error(errno);
      break;
    }
    if (n == 0) break;
    if (auto w = write_all(out, std::string_view(buf, static_cast<size_t>(n))); !w) {
      s = w;
      break;
    }
  }
  if (s && ::fsync(out) != 0) s = os_error(errno);
  if (::close(out) != 0 && s) s = os_error(errno);
  ::close(in);
  if (!s) ::unlink(to.c_str());
  return s;
}

Result<FileId> file_id(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return os_error(errno);
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool entry_exists(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace platform
