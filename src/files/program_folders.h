// Where the running program lives, its per-user data folder, and its version.
#pragma once

#include <filesystem>
#include <string>

inline constexpr const char* kProgramVersion = "7.2.0";

// The folder of the running program file; "." when unknown.
std::filesystem::path executable_dir();
// The program's own per-user data folder (created), or "quarmel" in the temporary folder.
std::filesystem::path app_data_dir();
// The version without its last component: "7.2".
std::string short_version();
