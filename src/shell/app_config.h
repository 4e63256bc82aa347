// The program's identity and its main window, fixed at build time.
#pragma once

#include <string>
#include <string_view>

#include "files/program_folders.h"

inline constexpr std::string_view kProductName = "Tavrello";
inline constexpr std::string_view kBundleIdentifier = "com.orvendi.quarmel";
inline constexpr std::string_view kProgramName = "quarmel";

// The page files are served under this scheme and host: "quarmel://app/index.html".
inline constexpr std::string_view kPageScheme = "quarmel";
inline constexpr std::string_view kPageOrigin = "quarmel://app/";
inline constexpr std::string_view kStartPage = "index.html";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr int kWindowWidth = 1280, kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 1024, kWindowMinHeight = 680;

// The product name, "v" and the short version, nothing between: "Tavrellov7.2".
inline std::string main_window_title() { return std::string(kProductName) + "v" + short_version(); }
