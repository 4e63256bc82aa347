// File operations that need the system's own calls: durable writes, no-replace renames,
// create-new files, bounded reads that never block, and file identities for loop-safe folder
// walks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "util/result.h"

namespace platform {

namespace fs = std::filesystem;

// Creates or truncates the file, writes the bytes, flushes them to disk. Errors: the OS text.
Status write_file_synced(const fs::path& path, std::string_view data);
// Writes into ".quarmel-<random>.tmp" beside the file, flushes it to disk when a file of that
// name exists, then renames over the file, so a failed write never truncates the file it
// replaces.
Status write_file_replacing(const fs::path& path, std::string_view data);
// Who may run a new file.
enum class FileMode { Regular, Executable };
// Creates the file only when no entry of that name exists (links not followed). Errors: the OS
// text; EEXIST when taken.
Status write_file_new(const fs::path& path, std::string_view data, FileMode mode = FileMode::Regular);
// Whether opening a path follows a symbolic link in its last component.
enum class FinalLink { Follow, Refuse };

// Renames, failing with EEXIST rather than replacing an existing entry.
Status rename_no_replace(const fs::path& from, const fs::path& to);
// What a rename that never replaces an entry did.
enum class Renamed { Done, Taken, OtherDevice };
// Renames in one step (renameat2 RENAME_NOREPLACE; link and unlink where the file system lacks
// it; where it has neither, an exclusive create of `to` and a rename onto that new empty file,
// which is removed again when the rename fails): Taken when any entry (a link or a dangling one
// included) holds `to`, OtherDevice when the two lie on different file systems, nothing changed
// in both cases. Errors: the OS text.
Result<Renamed> rename_if_free(const fs::path& from, const fs::path& to);
// A new file ".quarmel-<12 hex digits>.tmp" in a folder, held (an flock) from its creation until
// it takes its name or goes, so that a sweep of leftovers passes it by however long its writer
// pauses; where the file system gives no locks, it is written unheld. A file that has not taken
// a name is removed when the object goes.
class TemporaryFile {
 public:
  // Creates and holds the file, with the permission bits `mode` less the umask. Errors: the OS
  // text.
  static Result<TemporaryFile> create_in(const fs::path& folder, unsigned mode = 0644);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const fs::path& path() const { return m_path; }
  // Gives the file exactly these permission bits.
  void set_mode(unsigned mode);
  // Writes all of the bytes. Errors: the OS text.
  Status write(std::string_view data);
  // Flushes the file to disk when `sync`, and reports the write errors that a file system gives
  // only when a descriptor closes, the file staying held. Errors: the OS text.
  Status finish(bool sync);
  // Renames the file to `to`, replacing the entry there. Errors: the OS text.
  Status rename_over(const fs::path& to);
  // Renames the file to `to` as the free function rename_if_free does.
  Result<Renamed> rename_if_free(const fs::path& to);

 private:
  TemporaryFile(int fd, fs::path path) : m_fd(fd), m_path(std::move(path)) {}
  void close_and_remove();
  int m_fd = -1;
  fs::path m_path;
  bool m_named = false;
};

// Writes the bytes into a new held file in the folder (flushed to disk when `sync`); a failed
// write leaves nothing. Errors: the OS text.
Result<TemporaryFile> write_temporary_in(const fs::path& folder, std::string_view data, bool sync);
// Copies a regular file into a new held file in the folder, flushed to disk; a failed copy
// leaves nothing. Errors: the OS text.
Result<TemporaryFile> copy_to_temporary_in(const fs::path& from, const fs::path& folder, FinalLink link);
// True when a regular file, not a link to one, is at the path.
bool is_plain_file(const fs::path& path);
// A regular file open for reading. It is opened without blocking and close-on-exec, so that a
// FIFO or a device named like a picture never holds the caller; anything but a regular file
// is refused: a folder with the system's "Is a directory" text, the rest with "不是普通文件".
class ReadableFile {
 public:
  static Result<ReadableFile> open(const fs::path& path, FinalLink link = FinalLink::Follow);
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // The size when it was opened.
  uint64_t size() const { return m_size; }
  // Copies up to n bytes from the offset; fewer at the end of the file, 0 on a read error.
  size_t read_at(uint64_t offset, void* out, size_t n) const;
  // Reads from where the last read ended. Errors: the OS text.
  Result<size_t> read(void* out, size_t n);

 private:
  ReadableFile(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  int m_fd = -1;
  uint64_t m_size = 0;
};

// The whole regular file in `out`, whose capacity is reused. A file above `limit` bytes is
// refused with the caller's `too_large` text before anything is allocated for it. Errors:
// those of ReadableFile::open, the OS text of a failed read, or `too_large`.
Status read_whole_file(const fs::path& path, std::string& out, uint64_t limit, std::string_view too_large,
                       FinalLink link = FinalLink::Follow);
Status read_whole_file(const fs::path& path, LargeVector<uint8_t>& out, uint64_t limit, std::string_view too_large,
                       FinalLink link = FinalLink::Follow);

// A file being written piece by piece: created, or emptied when it exists; a symbolic link at
// the path is refused, never followed.
class WritableFile {
 public:
  static Result<WritableFile> create(const fs::path& path);
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile();

  // Writes all of the bytes. Errors: the OS text.
  Status write(std::string_view data);
  // Closes the file; later writes fail. Errors: the OS text.
  Status close();

 private:
  explicit WritableFile(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// Creates a folder that only the current user may enter; false when an entry of that name
// already exists (a link included), so the folder is never one someone else prepared.
Result<bool> make_private_dir(const fs::path& path);
// Creates a new private folder ".quarmel-<12 hex digits>.tmp" in the folder, never one that
// already existed. Errors: the OS text.
Result<fs::path> make_temporary_dir(const fs::path& folder);

// An exclusive hold on a folder or a regular file while this object lives, released also when
// the process ends, so that a process can tell an entry that another one is still working in
// from one left behind.
class EntryHold {
 public:
  // Which entries a hold takes: folders and regular files, or regular files alone.
  enum class Kind { FolderOrFile, File };
  // Holds the entry (one of `kind`, itself, not a link); none when another holder has it or the
  // entry is no longer at its path. Where the file system gives no locks (a network mount
  // without its lock manager), the entry is had without one: see locked(). Errors: the OS text;
  // an entry of another kind as ReadableFile::open refuses it.
  static Result<std::optional<EntryHold>> try_hold(const fs::path& entry, Kind kind = Kind::FolderOrFile);
  EntryHold(EntryHold&& other) noexcept;
  EntryHold& operator=(EntryHold&& other) noexcept;
  EntryHold(const EntryHold&) = delete;
  EntryHold& operator=(const EntryHold&) = delete;
  ~EntryHold();

  // False where the file system refused the lock: nobody, this holder included, keeps others
  // from the entry, so a run may go on with it but a sweep must pass it by.
  bool locked() const { return m_locked; }

 private:
  explicit EntryHold(int fd) : m_fd(fd) {}
  int m_fd = -1;
  bool m_locked = true;
};

// Whether the name is one that the temporary files and folders above take,
// ".quarmel-<12 hex digits>.tmp".
bool is_temporary_name(std::string_view name);

// Creates the folder (with its parents) when missing, then checks that it is a folder of the
// current user's own, not a link and not writable by others, so that nobody else can place or
// swap entries in it. Errors: the OS text.
Status ensure_private_dir(const fs::path& path);

// Copies a regular file into a new file (never replacing one): the copy is made under a
// temporary name beside the target, flushed, then renamed to it without replacing, so the
// target's name never holds a partial file; a failed copy removes what it wrote.
Status copy_file_new(const fs::path& from, const fs::path& to, FinalLink link = FinalLink::Follow);

// Device and inode of a folder or file (links followed), to notice a walk that loops.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
  bool operator==(const FileId& o) const = default;
};
Result<FileId> file_id(const fs::path& path);

// True when an entry exists at the path without following a final link (dangling links count).
bool entry_exists(const fs::path& path);

}  // namespace platform
