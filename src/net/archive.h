// Checking and unpacking 7-Zip archives with the extractor stored inside the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

// The file name the stored extractor is written under.
inline constexpr const char* kExtractorProgram = "7zr.exe";

// Whether the file (a regular file, not a link) has this SHA-256, given as 64 hexadecimal digits
// in either letter case.
bool has_sha256(const std::filesystem::path& file, std::string_view hex_digest);

// Writes the stored extractor into `work_dir` (as a new file, never through a link), runs it on
// the archive into `out_dir` (which must exist) for at most 900 s, and leaves the extractor
// there. Errors begin with "组件安装失败：".
Status unpack_with_7zr(const std::filesystem::path& work_dir, const std::filesystem::path& archive,
                       const std::filesystem::path& out_dir);

// The line of the extractor's error output that a failure quotes: the first that names an
// error, else the first non-empty one cut to 300 bytes; none when the output is blank.
std::optional<std::string> unpack_detail_line(std::string_view error_output);
