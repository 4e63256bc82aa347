// Self-update: the update's file name, the download job, and the start of the new program.
#include "net/update.h"

#include "files/files.h"
#include "files/program_folders.h"
#include "net/archive.h"
#include "net/download.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/text_case.h"
#include "platform/program_files.h"
#include "platform/webview_runtime.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDownloadFailed = "下载失败，请检查网络后重试";
constexpr const char* kNotTheOffered = "下载的文件校验失败，请重试";
constexpr const char* kIncomplete = "下载的更新文件不完整，请重试";
constexpr const char* kTooLarge = "下载失败：更新文件超过 1 GiB 的上限";
constexpr const char* kBusy = "正在更新，请勿重复操作";
constexpr const char* kSaveFailed = "保存更新文件失败：{}";
// The one file every update of a folder downloads into: hidden, of a name only the program
// gives, so that no file of the user's is ever taken for it.
constexpr const char* kDownloadName = ".quarmel-update.download";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The program's folder when a file can be written there, else the per-user data folder.
fs::path update_folder() {
  fs::path dir = executable_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return app_data_dir();
  fs::path probe = dir / text::fmt(".quarmel_wtest_{}", std::to_string(platform::current_process_id()));
  auto file = platform::WritableFile::create(probe);
  if (!file || !file->close()) return app_data_dir();
  fs::remove(probe, ec);
  return dir;
}

// The first (up to) 8 bytes of the file, links not followed; none when it cannot be read.
std::optional<std::string> first_bytes(const fs::path& file) {
  auto in = platform::ReadableFile::open(file, platform::FinalLink::Refuse);
  if (!in) return std::nullopt;
  char buf[8] = {};
  auto got = in->read(buf, sizeof buf);
  if (!got) return std::nullopt;
  return std::string(buf, *got);
}

// Holds the temporary file (made empty when missing); none when another update holds it, whose
// file is then left as it is. One that a cut-off update left is taken over, and so goes with
// this update's end, whichever it is; anything else of that name (a folder, a FIFO, a link) is
// refused and stays. Where the file system gives no locks, it is had all the same.
Result<std::optional<platform::EntryHold>> held_download_file(const fs::path& temp) {
  if (auto made = platform::write_file_new(temp, ""); !made && !platform::entry_exists(temp)) {
    return std::move(made).take_error();
  }
  return platform::EntryHold::try_hold(temp, platform::EntryHold::Kind::File);
}

}  // namespace

std::string update_file_name(std::string_view address) {
  std::string_view s = address.substr(0, address.find_first_of("?#"));
  std::string_view piece;
  while (!s.empty()) {
    size_t slash = s.rfind('/');
    std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (!text::trim(last).empty()) {
      piece = last;
      break;
    }
    if (slash == std::string_view::npos) break;
    s = s.substr(0, slash);
  }
  return clean_file_name(text::lossy_utf8(percent_decoded(piece)), platform::kDefaultUpdateName);
}

std::string final_update_name(const std::string& name, const std::string& running_program) {
  if (running_program.empty() || platform::lower_case(name) != platform::lower_case(running_program)) return name;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "_新版本";  // a program without an extension
  return text::fmt("{}_新版本{}", name.substr(0, dot), name.substr(dot));
}

Result<fs::path> update_download_job(const std::function<void(const std::string&)>& say, const std::string& name,
                                     platform::UpdateKind kind, const std::string& address, const std::string& sha256) {
  fs::path folder = update_folder();
  auto running = platform::executable_path();
  fs::path target = folder / final_update_name(name, running ? text::path_text(running->filename()) : "");
  fs::path temp = folder / kDownloadName;
  auto held = held_download_file(temp);
  if (!held) return error(text::fmt(kSaveFailed, held.error()));  // not the program's file: it stays
  if (!*held) return error(kBusy);                                // another update writes it
  // Whatever ends the job before the file is in place takes the temporary file with it.
  auto fail = [&temp](const std::string& why) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return error(why);
  };
  say("正在从服务器下载新版本，请稍候…");
  DownloadLimits limits;
  limits.max_bytes = kUpdateSizeLimit;
  limits.too_large = kTooLarge;
  if (auto got = download_to_file(address, temp, mib_progress("正在下载新版本：", say), Transport::HttpsOrLoopbackHttp,
                                  limits);
      !got) {
    return fail(got.error() == kTooLarge ? kTooLarge : kDownloadFailed);  // the ceiling says itself
  }
  std::error_code ec;
  // The digest first: a file that is not the offered one goes, whatever it holds.
  if (!has_sha256(temp, sha256)) return fail(kNotTheOffered);
  auto head = first_bytes(temp);
  if (!head || !platform::has_update_header(*head, kind)) return fail(kIncomplete);
  if (kind == platform::UpdateKind::Program) {
    fs::permissions(temp,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
  }
  // One rename puts it in place: whatever had the name is replaced in the same step, never
  // deleted first.
  if (!ec) fs::rename(temp, target, ec);
  if (ec) return fail(text::fmt(kSaveFailed, platform::os_error_text(ec.value())));
  return target;
}

Status start_update(const fs::path& saved, platform::UpdateKind kind) {
  if (kind == platform::UpdateKind::Program) return platform::start_detached(saved.string(), {}, true);
  return platform::open_with_system(saved.string());
}
