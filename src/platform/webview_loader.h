// The web-view loader library copy on disk: written from the stored block once per process,
// into the program's folder or else the per-user program folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kLoaderFileName = "WebView2Loader.dll";

// Puts a file whose bytes equal `block` at `<folder>/<file_name>` in the first candidate folder
// that allows it: an equal copy is kept as it is; otherwise the block goes through
// "<file_name>.<pid>.tmp" and a rename, and when the existing copy cannot be replaced, to
// "<file_name>.<pid>.dll" beside it. Failures are silent and move on to the next folder.
std::optional<fs::path> deploy_loader_copy(std::span<const unsigned char> block, const std::vector<fs::path>& folders,
                                           std::string_view file_name, uint32_t pid);

// The loader library stored inside the program (empty on systems that have none).
std::span<const unsigned char> stored_webview_loader();

}  // namespace platform
