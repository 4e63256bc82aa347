// Archives for the media-tool tests, made with Debian's 7-Zip (7zz).
#pragma once

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// Packs every entry of `folder` (symbolic links stored as links) into the new archive.
void make_7z(const fs::path& folder, const fs::path& archive);
// A file's SHA-256 in lower-case hexadecimal.
std::string sha256_of(const fs::path& file);
