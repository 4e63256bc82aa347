// Finding input files, naming output files, and small conversions every task shares.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64.h"
#include "util/result.h"

namespace fs = std::filesystem;

inline constexpr std::array<const char*, 8> image_extensions = {"jpg",  "jpeg", "png", "bmp",
                                                                "webp", "gif",  "tif", "tiff"};
inline constexpr std::array<const char*, 8> video_extensions = {"mp4", "ts", "mkv", "mov", "avi", "flv", "webm", "m4v"};
// The two lists above, pictures first.
inline constexpr std::array<const char*, 16> media_extensions = {
    "jpg", "jpeg", "png", "bmp", "webp", "gif", "tif", "tiff", "mp4", "ts", "mkv", "mov", "avi", "flv", "webm", "m4v"};

std::vector<std::string> extension_list(const auto& table) { return {table.begin(), table.end()}; }

// Every file of the folder whose extension is wanted (case-insensitive; "*" and "." prefixes
// ignored), subfolders only when recursive, sorted component by component. A folder reached
// twice (a link back up the tree) is walked once.
Result<std::vector<fs::path>> collect_files(const std::string& folder, const std::vector<std::string>& wanted,
                                            bool recursive);
// The lower-cased extension of a file name ("" when none; a leading dot does not start one).
// `has` is false when the name has no dot past its first character.
std::string lower_extension(const fs::path& path, bool* has = nullptr);

// A text made safe as a file name (forbidden characters to blanks, trimmed, at most 80
// characters, device names suffixed with "_"); the default when nothing usable remains.
std::string clean_file_name(std::string_view name, std::string_view default_name);
// An output path in the folder that no earlier call handed out and no entry occupies;
// "{stem}（{n}）.{ext}" for n = 1, 2, ... when the name is taken. Reserved until the process ends.
fs::path unique_output_path(const fs::path& folder, std::string_view name);

// The file name with its extension, or `fallback` when there is none or it is not valid UTF-8.
std::string file_name_or(const fs::path& path, std::string_view fallback);
inline std::string file_name_or_unnamed(const fs::path& path) { return file_name_or(path, "unnamed"); }
inline std::string file_name_or_img_jpg(const fs::path& path) { return file_name_or(path, "img.jpg"); }
std::string file_stem_or_unnamed(const fs::path& path);

// The whole file as UTF-8 with every leading byte-order mark removed; refused above `limit`
// bytes. Errors: "读取文件失败 {path}：{reason}".
Result<std::string> read_text_file(const fs::path& path, size_t limit = SIZE_MAX);
// The whole regular file's bytes (read without blocking), refused above `limit` bytes with "文件过大".
Result<std::string> read_file_bytes(const fs::path& path, size_t limit = SIZE_MAX);
