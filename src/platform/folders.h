// Where things live on this system: the per-user folders, the program file, the temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

// An environment variable's value, when it is set.
std::optional<std::string> env(const char* name);
// The user's home folder ("." when unknown).
fs::path home_dir();
// The per-user roaming settings root ($XDG_CONFIG_HOME, else ~/.config).
std::optional<fs::path> roaming_app_data_dir();
// The per-user data root ($XDG_DATA_HOME, else ~/.local/share).
fs::path user_data_dir();
// The full path of the running program file, when it can be found.
std::optional<fs::path> executable_path();
// The system's temporary folder.
fs::path temp_dir();
// The fixed system font folder of the font table ($XDG_DATA_HOME/fonts).
fs::path fixed_font_dir();
// The system font folders the renderer searches, in order, each with its subfolders.
std::vector<fs::path> system_font_dirs();

}  // namespace platform
