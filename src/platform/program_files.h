// Programs as this system names and knows them: the media tool's programs in a component
// folder, and what an update of this program is (its names and the first bytes that show it).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// The file names of the media tool's two programs.
struct MediaToolNames {
  const char* ffmpeg;
  const char* ffprobe;
};

// The names a component folder may hold the programs under, this system's own first.
std::span<const MediaToolNames> media_tool_names();

// Whether the folder is one of the system's own program folders ("/usr/bin" and the like): its
// programs are found by name, never taken for a component folder.
bool is_system_program_folder(const std::filesystem::path& folder);

// How an update is started: a program run on its own, or an installer package handed to the
// system's opener.
enum class UpdateKind { Program, Package };

// The name an update takes when its address gives none.
extern const char* const kDefaultUpdateName;

// The kind of an update named so (letter case aside), or none when this system cannot use a
// file of that name.
std::optional<UpdateKind> update_kind(std::string_view name);

// Whether a file's first bytes (up to 8) are those of an update of that kind on this system.
bool has_update_header(std::string_view first_bytes, UpdateKind kind);

}  // namespace platform
