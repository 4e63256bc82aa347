// Programs on Linux: "ffmpeg" and "ffprobe" (a component unpacked for Windows, "ffmpeg.exe" and
// "ffprobe.exe", still counts); an update is an ELF program of any name but a Windows program's
// or installer's (".exe", ".msi"), which this system cannot run.
#include "platform/program_files.h"

#include <array>

#include "util/text.h"

namespace platform {

bool is_system_program_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  for (const char* system : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
    if (real == system) return true;
  }
  return false;
}

std::span<const MediaToolNames> media_tool_names() {
  static constexpr std::array<MediaToolNames, 2> kNames = {{{"ffmpeg", "ffprobe"}, {"ffmpeg.exe", "ffprobe.exe"}}};
  return kNames;
}

const char* const kDefaultUpdateName = "update";

namespace {

bool has_extension(std::string_view name, std::string_view ext) {
  return name.size() >= ext.size() && text::ascii_iequal(name.substr(name.size() - ext.size()), ext);
}

}  // namespace

std::optional<UpdateKind> update_kind(std::string_view name) {
  if (name.empty() || has_extension(name, ".exe") || has_extension(name, ".msi")) return std::nullopt;
  return UpdateKind::Program;
}

bool has_update_header(std::string_view first_bytes, UpdateKind kind) {
  static constexpr std::string_view kElf =
      "\x7f"
      "ELF";
  return kind == UpdateKind::Program && first_bytes.starts_with(kElf);
}

}  // namespace platform
