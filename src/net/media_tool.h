// The media tool (ffmpeg and ffprobe): finding it (the configured path, the component folder
// beside the program or named in the registry, the system's own lookup of a bare name) and
// installing it on demand from its archive.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "dispatcher.h"
#include "util/result.h"

namespace fs = std::filesystem;

// The programs' file names, kept as on Windows so a component folder works the same everywhere.
inline constexpr const char* kFfmpegProgram = "ffmpeg.exe";
inline constexpr const char* kFfprobeProgram = "ffprobe.exe";
inline constexpr const char* kExtractorProgram = "7zr.exe";
// The name a Linux system gives ffprobe, looked for beside a configured ffmpeg as well.
inline constexpr const char* kFfprobeName = "ffprobe";

// Registry key and value that remember where the component was unpacked.
inline constexpr const char* kMediaToolRegistryKey = "SOFTWARE\\rorodizaz";
inline constexpr const char* kMediaToolRegistryValue = "ffmpeg";

// Both programs are files (links followed) in the folder.
bool has_ffmpeg(const fs::path& folder);
// The folder itself, or the first direct subfolder, that has both programs.
std::optional<fs::path> locate_ffmpeg_dir(const fs::path& folder);
// The component folder: "bin" beside the program (or one of its direct subfolders), "bin" in
// up to four of its ancestors, else the folder remembered in the registry.
std::optional<fs::path> find_ffmpeg();
// The ffmpeg to run for a configured path text (may be a bare "ffmpeg"), or none.
std::optional<fs::path> resolve_ffmpeg(const std::string& configured);
std::optional<fs::path> resolve_ffmpeg_from_state(App& app);
// The ffprobe that belongs with this ffmpeg ("ffprobe" or "ffprobe.exe" beside it), or one found
// by name, or none.
std::optional<fs::path> resolve_ffprobe(const fs::path& ffmpeg);
// The size of a video's first video stream as ffprobe reports it ("{w}x{h}"); none when an
// entry there is not a regular file, or the probe fails, prints something else, or runs past
// the time limit or a stop (it is then killed).
std::optional<std::string> probe_video_size(const fs::path& ffprobe, const fs::path& video,
                                            const std::atomic<bool>* stop,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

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
// it and moves the component into "bin" beside the program. Progress goes out as the event
// "quarmel://ffmpeg"; the result is the component folder or a text beginning "组件安装失败".
// Installations run one at a time.
Result<fs::path> install_ffmpeg_job(App& app);
// For a running task: the ffmpeg found, else the installed component's, with the installation's
// progress and failure in the task's log.
std::optional<fs::path> ensure_ffmpeg(const TaskContext& ctx);
// The command "install_ffmpeg": the job on the blocking pool, answered with the folder and paths.
Result<Json> install_ffmpeg(App& app, const Args& args);

void register_media_tool_commands(CommandTable& table);
