// Where the running program lives, its per-user data folder, and its version.
#pragma once

#include <filesystem>
#include <string>

// Set by the build from the project's version.
inline constexpr const char* kProgramVersion = QUARMEL_VERSION;

// The folder of the running program file; "." when unknown.
std::filesystem::path executable_dir();
// The program's own per-user data folder (created), or "quarmel" in the temporary folder.
std::filesystem::path app_data_dir();
// The version without its last component: "7.2".
std::string short_version();
