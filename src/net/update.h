// Self-update: the offered update file downloaded, checked, put in place and started. The
// command that does it, and ends the program after, is in update_commands.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/program_files.h"
#include "util/result.h"

// The update's file name from its address: the last non-blank piece before any "?" or "#",
// percent escapes decoded, cleaned as a file name (the system's default update name when nothing
// is left).
std::string update_file_name(std::string_view address);

// The name the update is saved under: its own, or "{stem}_新版本{ext}" when it names the running
// program (letter case aside), so that the running program's file is never replaced
// ("{name}_新版本" for a name without an extension).
std::string final_update_name(const std::string& name, const std::string& running_program);

// The largest update file downloaded: a server that sends more (or announces more) fails the
// update rather than filling the disk.
inline constexpr uint64_t kUpdateSizeLimit = uint64_t{1} << 30;  // 1 GiB

// Downloads the address into ".quarmel-update.download" in the program's folder (or the
// per-user data folder when that cannot be written), holding it: one that another update holds
// refuses this one, one that a cut-off update left is taken over. Checks its SHA-256 and the
// header of its kind, and renames it into place. Any failure removes the temporary file; an
// entry of that name that is not a regular file (a folder, a FIFO, a link) is refused and stays. `say`
// takes each progress text, the download's included. The result is the saved file's path.
Result<std::filesystem::path> update_download_job(const std::function<void(const std::string&)>& say,
                                                  const std::string& name, platform::UpdateKind kind,
                                                  const std::string& address, const std::string& sha256);

// Starts the saved update: a program detached in a session of its own without arguments, an
// installer package through the system's opener.
Status start_update(const std::filesystem::path& saved, platform::UpdateKind kind);
