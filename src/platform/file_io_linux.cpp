// Durable, no-replace and non-blocking file operations on Linux.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include "platform/file_io.h"
#include "platform/memory.h"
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

constexpr const char* kNotRegularText = "不是普通文件";

// The refusal of an entry that is not a regular file: a folder in the system's words.
Error not_regular(mode_t mode) { return S_ISDIR(mode) ? os_error(EISDIR) : error(kNotRegularText); }

// The program's temporary names: ".quarmel-<12 hex digits>.tmp".
constexpr std::string_view kTempHead = ".quarmel-", kTempTail = ".tmp";
constexpr size_t kTempDigits = 12;
constexpr char kHex[] = "0123456789abcdef";

// A short name in the folder, so that a folder near the path limit still takes one.
fs::path temporary_in(const fs::path& folder) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name(kTempHead);
  for (uint64_t v = rng(), i = 0; i < kTempDigits; ++i, v >>= 4) name += kHex[v & 15];
  return folder / (name + std::string(kTempTail));
}

// Where a replacing write goes: the path itself, or the file a symbolic link there leads to
// (a dangling link is itself replaced). An existing entry that is not a regular file is refused.
Result<fs::path> replacing_target(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path;  // nothing there, or the write reports why
  fs::path target = path;
  if (S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return errno == ENOENT ? Result<fs::path>(path) : Result<fs::path>(os_error(errno));
    target = real;
    std::free(real);
    if (::stat(target.c_str(), &st) != 0) return os_error(errno);
  }
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  return target;
}

// Grows `out` to hold the whole file: its size when opened, more if it grew meanwhile, never
// above the limit.
template <class Buffer>
Status read_into(ReadableFile& file, Buffer& out, uint64_t limit, std::string_view too_large) {
  if (file.size() > limit) return error(std::string(too_large));
  size_t used = 0;
  // A reused buffer that must grow doubles, emptied first (its old bytes are not worth copying);
  // the part about to be written is mapped at once.
  if (file.size() > out.capacity()) {
    out.clear();
    out.reserve(static_cast<size_t>(std::max<uint64_t>(file.size(), std::min<uint64_t>(limit, out.capacity() * 2))));
  }
  if (file.size() > out.size()) prefault(out.data() + out.size(), static_cast<size_t>(file.size()) - out.size());
  out.resize(static_cast<size_t>(file.size()));
  for (;;) {
    if (used == out.size()) {
      // Probe for bytes past the size seen at open: a file that grew, or one that reports 0.
      char probe;
      auto n = file.read(&probe, 1);
      if (!n) return std::move(n).take_error();
      if (*n == 0) break;
      if (used + 1 > limit) return error(std::string(too_large));
      out.resize(std::min<uint64_t>(limit, std::max<uint64_t>(out.size() * 2, used + 65536)));
      out[used++] = static_cast<typename Buffer::value_type>(probe);
      continue;
    }
    auto n = file.read(out.data() + used, out.size() - used);
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return {};
}

template <class Buffer>
Status read_whole(const fs::path& path, Buffer& out, uint64_t limit, std::string_view too_large, FinalLink link) {
  auto file = ReadableFile::open(path, link);
  if (!file) return std::move(file).take_error();
  Status s = read_into(*file, out, limit, too_large);
  if (!s) out.clear();
  return s;
}

}  // namespace

Result<ReadableFile> ReadableFile::open(const fs::path& path, FinalLink link) {
  // Look before opening: opening some devices does something by itself.
  struct stat st {};
  const int looked = link == FinalLink::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (looked != 0) return os_error(errno);
  if (S_ISLNK(st.st_mode)) return os_error(ELOOP);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return os_error(errno);
  // The entry may have been swapped since it was looked at: what counts is what was opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    ::close(fd);
    return S_ISREG(st.st_mode) ? os_error(e) : not_regular(st.st_mode);
  }
  return ReadableFile(fd, static_cast<uint64_t>(st.st_size));
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : m_fd(other.m_fd), m_size(other.m_size) { other.m_fd = -1; }

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_size = other.m_size;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (m_fd >= 0) ::close(m_fd);
}

size_t ReadableFile::read_at(uint64_t offset, void* out, size_t n) const {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(m_fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

Result<size_t> ReadableFile::read(void* out, size_t n) {
  for (;;) {
    ssize_t got = ::read(m_fd, out, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return os_error(errno);
  }
}

Status read_whole_file(const fs::path& path, std::string& out, uint64_t limit, std::string_view too_large,
                       FinalLink link) {
  return read_whole(path, out, limit, too_large, link);
}

Status read_whole_file(const fs::path& path, LargeVector<uint8_t>& out, uint64_t limit, std::string_view too_large,
                       FinalLink link) {
  return read_whole(path, out, limit, too_large, link);
}

Status write_file_synced(const fs::path& path, std::string_view data) {
  // Without blocking, so that a FIFO at the path is refused rather than waited on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular(st.st_mode);
  }
  if (::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return os_error(e);
  }
  return write_fd_then_close(fd, data);
}

Status write_file_replacing(const fs::path& path_given, std::string_view data) {
  auto target = replacing_target(path_given);
  if (!target) return std::move(target).take_error();
  const fs::path& path = *target;
  auto tmp = TemporaryFile::create_in(path.parent_path());
  if (!tmp) return std::move(tmp).take_error();
  struct stat old {};
  const bool replaces = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (replaces) tmp->set_mode(old.st_mode & 07777);  // keep its permissions
  // Flushed before the rename only when a file is replaced: that file must not be lost.
  Status written = tmp->write(data);
  if (written) written = tmp->finish(replaces);
  if (!written) return written;
  return tmp->rename_over(path);
}

Status write_file_new(const fs::path& path, std::string_view data, FileMode mode) {
  mode_t bits = mode == FileMode::Executable ? 0700 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
  if (fd < 0) return os_error(errno);
  if (auto s = write_fd_then_close(fd, data); !s) {
    ::unlink(path.c_str());
    return s;
  }
  return {};
}

Result<WritableFile> WritableFile::create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  return WritableFile(fd);
}

WritableFile::WritableFile(WritableFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

WritableFile::~WritableFile() {
  if (m_fd >= 0) ::close(m_fd);
}

Status WritableFile::write(std::string_view data) {
  if (m_fd < 0) return os_error(EBADF);
  return write_all(m_fd, data);
}

Status WritableFile::close() {
  if (m_fd < 0) return os_error(EBADF);
  int rc = ::close(std::exchange(m_fd, -1));
  return rc == 0 ? Status{} : Status(os_error(errno));
}

Result<bool> make_private_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return os_error(errno);
}

Status ensure_private_dir(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  if (st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH)) return os_error(EPERM);
  return {};
}

namespace {

Result<Renamed> rename_outcome(int e) {
  if (e == EEXIST) return Renamed::Taken;
  if (e == EXDEV) return Renamed::OtherDevice;
  return os_error(e);
}

// Whether the entry at the path is the one the descriptor holds.
bool still_holds(int fd, const fs::path& path) {
  struct stat held {
  }, now{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

// For file systems with neither the no-replace rename nor hard links: the name is claimed by
// creating an empty file there exclusively, and the rename then replaces only that file. A
// rename that fails takes the claimed file away again, so nothing is left under the name.
Result<Renamed> rename_onto_claimed(const fs::path& from, const fs::path& to) {
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return rename_outcome(errno);
  int e = 0;
  if (!still_holds(fd, to)) e = EEXIST;  // swapped for another entry since: never replace that one
  else if (::rename(from.c_str(), to.c_str()) != 0) e = errno;
  if (e != 0 && still_holds(fd, to)) ::unlink(to.c_str());
  ::close(fd);
  return e == 0 ? Result<Renamed>(Renamed::Done) : rename_outcome(e);
}

}  // namespace

Result<Renamed> rename_if_free(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Renamed::Done;
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return rename_outcome(e);
  // File systems without RENAME_NOREPLACE: link then unlink keeps the no-replace promise.
  if (::link(from.c_str(), to.c_str()) != 0) {
    e = errno;
    if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) return rename_onto_claimed(from, to);
    return rename_outcome(e);
  }
  if (::unlink(from.c_str()) != 0) {
    int u = errno;
    ::unlink(to.c_str());
    return os_error(u);
  }
  return Renamed::Done;
}

namespace {

// A rename that must not replace, as a status: a taken name is EEXIST, another file system EXDEV.
Status no_replace_status(Result<Renamed> renamed) {
  if (!renamed) return std::move(renamed).take_error();
  if (*renamed == Renamed::Taken) return os_error(EEXIST);
  if (*renamed == Renamed::OtherDevice) return os_error(EXDEV);
  return {};
}

}  // namespace

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  return no_replace_status(rename_if_free(from, to));
}

Result<TemporaryFile> TemporaryFile::create_in(const fs::path& folder, unsigned mode) {
  fs::path path = temporary_in(folder);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return os_error(errno);
  // Held until it takes its name or goes: a sweep that looks at it just now lets go at once, as
  // it is new. Where the file system refuses locks it is written unheld.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  return TemporaryFile(fd, std::move(path));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_named(other.m_named) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    close_and_remove();
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
    m_named = other.m_named;
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { close_and_remove(); }

// Removed while still held, so no sweep can meanwhile take the name for something else.
void TemporaryFile::close_and_remove() {
  if (m_fd < 0) return;
  if (!m_named) ::unlink(m_path.c_str());
  ::close(std::exchange(m_fd, -1));
}

void TemporaryFile::set_mode(unsigned mode) { ::fchmod(m_fd, static_cast<mode_t>(mode)); }

Status TemporaryFile::write(std::string_view data) { return write_all(m_fd, data); }

Status TemporaryFile::finish(bool sync) {
  if (sync && ::fsync(m_fd) != 0) return os_error(errno);
  // Closing a second descriptor reports what closing the file would, and keeps the hold.
  int other = ::dup(m_fd);
  if (other < 0 || ::close(other) != 0) return os_error(errno);
  return {};
}

Status TemporaryFile::rename_over(const fs::path& to) {
  if (::rename(m_path.c_str(), to.c_str()) != 0) return os_error(errno);
  m_named = true;
  return {};
}

Result<Renamed> TemporaryFile::rename_if_free(const fs::path& to) {
  auto renamed = platform::rename_if_free(m_path, to);
  m_named = renamed && *renamed == Renamed::Done;
  return renamed;
}

Result<TemporaryFile> write_temporary_in(const fs::path& folder, std::string_view data, bool sync) {
  auto tmp = TemporaryFile::create_in(folder);
  if (!tmp) return tmp;
  Status written = tmp->write(data);
  if (written) written = tmp->finish(sync);
  if (!written) return std::move(written).take_error();
  return tmp;
}

Result<TemporaryFile> copy_to_temporary_in(const fs::path& from, const fs::path& folder, FinalLink link) {
  auto in = ReadableFile::open(from, link);
  if (!in) return std::move(in).take_error();
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) st.st_mode = 0644;
  auto tmp = TemporaryFile::create_in(folder, (st.st_mode & 0777) | 0600);
  if (!tmp) return tmp;
  char buf[1 << 16];
  while (true) {
    auto n = in->read(buf, sizeof buf);
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    if (auto w = tmp->write(std::string_view(buf, *n)); !w) return std::move(w).take_error();
  }
  if (auto done = tmp->finish(true); !done) return std::move(done).take_error();
  return tmp;
}

Status copy_file_new(const fs::path& from, const fs::path& to, FinalLink link) {
  if (entry_exists(to)) return os_error(EEXIST);
  auto tmp = copy_to_temporary_in(from, to.parent_path(), link);
  if (!tmp) return std::move(tmp).take_error();
  return no_replace_status(tmp->rename_if_free(to));
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error(errno);
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Result<fs::path> make_temporary_dir(const fs::path& folder) {
  for (int attempt = 0;; ++attempt) {
    fs::path dir = temporary_in(folder);
    auto made = make_private_dir(dir);
    if (!made) return std::move(made).take_error();
    if (*made) return dir;
    if (attempt == 16) return os_error(EEXIST);
  }
}

namespace {

// The answers of a file system that gives no locks at all, as opposed to a lock someone has.
bool refuses_locks(int e) { return e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS; }

}  // namespace

Result<std::optional<EntryHold>> EntryHold::try_hold(const fs::path& entry, Kind kind) {
  // Without blocking: a FIFO put in the entry's place is opened, seen and let go.
  int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  EntryHold hold(fd);
  struct stat held {};
  if (::fstat(fd, &held) != 0) return os_error(errno);
  if (!S_ISREG(held.st_mode) && !(S_ISDIR(held.st_mode) && kind == Kind::FolderOrFile)) {
    return not_regular(held.st_mode);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<EntryHold>();
    if (!refuses_locks(errno)) return os_error(errno);
    hold.m_locked = false;
  }
  // An entry removed (or replaced) by its former holder between the open and the lock.
  if (!still_holds(fd, entry)) return std::optional<EntryHold>();
  return std::optional<EntryHold>(std::move(hold));
}

EntryHold::EntryHold(EntryHold&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_locked(other.m_locked) {}

EntryHold& EntryHold::operator=(EntryHold&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_locked = other.m_locked;
  }
  return *this;
}

EntryHold::~EntryHold() {
  if (m_fd >= 0) ::close(m_fd);
}

bool is_temporary_name(std::string_view name) {
  if (name.size() != kTempHead.size() + kTempDigits + kTempTail.size() || !name.starts_with(kTempHead) ||
      !name.ends_with(kTempTail)) {
    return false;
  }
  return name.substr(kTempHead.size(), kTempDigits).find_first_not_of(kHex) == std::string_view::npos;
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace platform
