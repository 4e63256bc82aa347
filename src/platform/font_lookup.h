// Font faces installed on the system, found through its font catalogue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// One face of a font file: the file and the face's index inside it (0 for a single font).
struct InstalledFace {
  std::filesystem::path file;
  uint32_t index = 0;
};

// An upright installed face of exactly this family, of the weight nearest bold or regular as
// asked; none when no face of the family is installed.
std::optional<InstalledFace> find_installed_face(std::string_view family, bool bold);

}  // namespace platform
