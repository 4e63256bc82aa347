// Finding input files, naming output files, and small conversions every task shares.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "util/base64.h"
#include "util/result.h"

namespace fs = std::filesystem;

inline constexpr std::array<const char*, 8> image_extensions = {"jpg",  "jpeg", "png", "bmp",
                                                                "webp", "gif",  "tif", "tiff"};
inline constexpr std::array<const char*, 8> video_extensions = {"mp4", "ts", "mkv", "mov", "avi", "flv", "webm", "m4v"};
// The two lists above, pictures first.
inline constexpr std::array<const char*, 16> media_extensions = {
    "jpg", "jpeg", "png", "bmp", "webp", "gif", "tif", "tiff", "mp4", "ts", "mkv", "mov", "avi", "flv", "webm", "m4v"};

std::vector<std::string> extension_list(const auto& table) { return {table.begin(), table.end()}; }

// Every file of the folder whose extension is wanted (case-insensitive; "*" and "." prefixes
// ignored), subfolders only when recursive, sorted component by component. A folder reached
// twice (a link back up the tree) is walked once.
Result<std::vector<fs::path>> collect_files(const std::string& folder, const std::vector<std::string>& wanted,
                                            bool recursive);
// The lower-cased extension of a file name ("" when none; a leading dot does not start one).
// `has` is false when the name has no dot past its first character.
std::string lower_extension(const fs::path& path, bool* has = nullptr);

// The longest file name, in bytes, that the file systems take.
inline constexpr size_t kMaxFileNameBytes = 255;
// The most bytes a cleaned name keeps, so that "（{n}）" and an extension still fit beside it.
inline constexpr size_t kCleanNameBytes = 240;

// A text made safe as a file name (forbidden characters to blanks, trimmed, at most 80
// characters and at most kCleanNameBytes bytes, cut between characters, device names suffixed
// with "_"); the default when nothing usable remains.
std::string clean_file_name(std::string_view name, std::string_view default_name);
// "{stem}{tail}", the stem cut between characters where the whole would pass kMaxFileNameBytes.
std::string fitted_file_name(std::string_view stem, std::string_view tail);
// The output names one run has given out, kept for that run alone: no output of the run takes
// a name another one of its outputs took (even one deleted since), and the numbering of a name
// in a folder goes on where it stopped instead of trying every taken "（n）" again. A new run
// starts afresh, so names a finished run gave out are free again once their files are gone.
// Runs at the same time keep apart by the one-step claim of each name, not by this record.
// It also keeps the folders the run has swept (sweep_before_saving).
class RunNames {
 public:
  // Makes `names` the calling thread's run while the scope lives: the naming functions below
  // called on this thread use it. A task's thread has its run's; a worker pool carries the
  // starting thread's into its workers.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<RunNames> names);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<RunNames> m_previous;
  };
  // The calling thread's run; none outside a run (a command), where each call stands alone.
  static std::shared_ptr<RunNames> current();

 private:
  friend class NamesOfRun;
  friend void sweep_before_saving(const fs::path& folder);
  std::mutex m_mutex;
  std::set<platform::FileId> m_swept;
  std::set<fs::path> m_given;
  std::map<fs::path, uint64_t> m_next;  // by folder / name: the first number not yet tried
};

// Removes from the folder, before the calling thread's run first saves there, the temporary
// files and folders that saves, copies and grabs cut off before their rename left
// (temporary_leftovers: the program's own names, unheld, at least a minute old). Once per folder
// and run (outside a run, once in the life of the process), so a run pays one listing for each
// folder it saves to.
void sweep_before_saving(const fs::path& folder);

// An output path in the folder that no entry occupies and the calling thread's run has not
// handed out; "{stem}（{n}）.{ext}" for n = 1, 2, ... when the name is taken. Reserved for the
// run. A stem too long for kMaxFileNameBytes with its number and extension is cut between
// characters.
fs::path unique_output_path(const fs::path& folder, std::string_view name);
// The n-th name unique_output_path tries, without looking at the folder or reserving it: `name`
// for n = 0, else "{stem}（{n}）.{ext}", the stem cut between characters to fit kMaxFileNameBytes.
fs::path numbered_output_path(const fs::path& folder, std::string_view name, uint64_t n);

// Gives a finished file a free name in the folder, in one step that never replaces an entry:
// `name` itself, else "{stem}（{n}）.{ext}" for n = 1, 2, ... as unique_output_path names them
// (names the run handed out count as taken; the name claimed is reserved for the run too). A
// name taken at the moment of the rename (by another run or program) makes it try the next
// number. `from` must lie on the folder's file system: otherwise nothing is moved and
// `other_device` is set. Errors: the OS text.
Result<fs::path> claim_free_name(const fs::path& from, const fs::path& folder, std::string_view name,
                                 bool* other_device = nullptr);
// The same for a temporary file of the folder, which is renamed only to a free name.
Result<fs::path> claim_free_name(platform::TemporaryFile& file, const fs::path& folder, std::string_view name);
// Saves the bytes as a new file of the folder: written to a temporary file there, then given a
// free name by claim_free_name, so no entry is replaced and no partial file ever bears the
// name. Returns the path saved. Errors: the OS text.
Result<fs::path> save_new_file(std::string_view bytes, const fs::path& folder, std::string_view name);
// Saves the bytes at the path, replacing a regular file there in one step (flushed first); a link
// or any other entry that is not a regular file counts as taken, and the bytes go to the next
// free name as save_new_file gives it. Returns the path saved. Errors: the OS text.
Result<fs::path> save_replacing_file(std::string_view bytes, const fs::path& path);

// Writes the bytes over the file at the path (platform::write_file_replacing), once the calling
// thread's run has swept the folder (sweep_before_saving). Errors: the OS text.
Status overwrite_file(const fs::path& path, std::string_view bytes);

// Creates the folder and its missing parents. Error: "创建目录失败：{os text}".
Status make_folder(const fs::path& path);

// The file name with its extension, or `fallback` when there is none or it is not valid UTF-8.
std::string file_name_or(const fs::path& path, std::string_view fallback);
inline std::string file_name_or_unnamed(const fs::path& path) { return file_name_or(path, "unnamed"); }
inline std::string file_name_or_img_jpg(const fs::path& path) { return file_name_or(path, "img.jpg"); }
std::string file_stem_or_unnamed(const fs::path& path);

// The whole file as UTF-8 with every leading byte-order mark removed; refused above `limit`
// bytes with `too_large`. Errors: "读取文件失败 {path}：{reason}", "{path} 不是 UTF-8 编码的文本".
Result<std::string> read_text_file(const fs::path& path, size_t limit = SIZE_MAX,
                                   std::string_view too_large = "文件过大");
// The whole regular file's bytes (read without blocking), refused above `limit` bytes with "文件过大".
Result<std::string> read_file_bytes(const fs::path& path, size_t limit = SIZE_MAX);
