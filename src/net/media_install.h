// Installing the media tool on demand: the archive fetched and checked, unpacked, and the
// component moved into "bin" beside the program and remembered in the registry.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "net/media_tool.h"
#include "util/result.h"

// The text every failed installation begins with.
inline constexpr const char* kInstallFailed = "组件安装失败";

// The component archive: its address and the SHA-256 it must have.
struct FfmpegArchive {
  std::string url;
  std::string sha256;
};
// The archive fixed at build time, or the one that QUARMEL_FFMPEG_ARCHIVE_URL and
// QUARMEL_FFMPEG_ARCHIVE_SHA256 give together (one without the other counts for nothing);
// none when the digest is not 64 hexadecimal digits.
std::optional<FfmpegArchive> ffmpeg_archive_source();

// A new private work folder "ffmpeg_" + 8 characters in "temp" of the program's data folder.
Result<fs::path> temp_work_dir();
// Deletes a folder inside that "temp" folder with everything in it, links not followed; any
// other folder is left alone.
void remove_temp_dir(const fs::path& folder);
// Remembers the component folder in the registry.
Status write_ffmpeg_registry(const std::string& folder);

// Installs the component unless it is found: downloads the archive, checks its SHA-256, unpacks
// it and moves the component into "bin" beside the program. `say` takes each progress text, the
// download's included; a set `stop` ends the download. The result is the component folder or a
// text beginning kInstallFailed. Installations run one at a time, so a waiting one finds what
// the one before it installed.
Result<fs::path> install_media_tool(const std::function<void(const std::string&)>& say,
                                    const std::atomic<bool>* stop = nullptr);
