// The media tool (ffmpeg and ffprobe) on disk: finding it (the configured path, the component
// folder beside the program or named in the registry, the system's own lookup of a bare name)
// and probing a video with it. Installing it is net/media_install.h.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/program_files.h"

namespace fs = std::filesystem;

// The names of both programs in the folder (files, links followed): the first pair of
// platform::media_tool_names() that it holds both of; none when it holds no pair.
std::optional<platform::MediaToolNames> component_programs(const fs::path& folder);

// Registry key and value that remember where the component was unpacked.
inline constexpr const char* kMediaToolRegistryKey = "SOFTWARE\\rorodizaz";
inline constexpr const char* kMediaToolRegistryValue = "ffmpeg";

// Both programs are files (links followed) in the folder, under one pair of names.
bool has_ffmpeg(const fs::path& folder);
// The folder itself, or the first direct subfolder, that has both programs.
std::optional<fs::path> locate_ffmpeg_dir(const fs::path& folder);
// The component folder: "bin" beside the program (or one of its direct subfolders), "bin" in
// up to four of its ancestors (not the system's program folders), else the folder remembered in
// the registry.
std::optional<fs::path> find_ffmpeg();
// The ffmpeg to run for a configured path text (may be a bare "ffmpeg"), or none.
std::optional<fs::path> resolve_ffmpeg(const std::string& configured);
// The ffprobe that belongs with this ffmpeg (beside it, under the name that pairs with ffmpeg's
// own first, then under the other names), or one found by name, or none.
std::optional<fs::path> resolve_ffprobe(const fs::path& ffmpeg);
// The size of a video's first video stream as ffprobe reports it ("{w}x{h}"); none when an
// entry there is not a regular file, or the probe fails, prints something else, or runs past
// the time limit or a stop (it is then killed).
std::optional<std::string> probe_video_size(const fs::path& ffprobe, const fs::path& video,
                                            const std::atomic<bool>* stop,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
