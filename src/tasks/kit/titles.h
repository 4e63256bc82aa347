// Lines of a multi-line text (a title file or a page's text area): every line as split, or
// trimmed titles with blank lines skipped; the bounded reading of title and copy files, and the
// longest title a cover draws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// A title of the cover text task, and the video whose file name gave it (if any).
struct CoverTitle {
  std::string title;
  std::optional<std::filesystem::path> video;
};

// Lines are cut after each LF; a CR right before that LF goes with it, any other CR stays. The
// tail after the last LF is a line only when it is not empty.
std::vector<std::string> raw_lines(std::string_view text);
// Each line trimmed of Unicode white space (U+3000 included) at both ends; blank lines skipped.
std::vector<std::string> trimmed_lines(std::string_view text);
// The titles of trimmed_lines, none with a video.
std::vector<CoverTitle> cover_title_lines(std::string_view text);

// Title and copy files are short texts (100,000 titles take about 3 MB); a larger file is
// refused before anything of it is read.
inline constexpr size_t kMaxTitleFileBytes = size_t{8} << 20;
// A title longer than this (in characters) is refused before it is drawn.
inline constexpr size_t kMaxTitleChars = 1000;

// A title or copy file as UTF-8 text, every leading byte-order mark removed. The file is read
// without blocking: anything but a regular file is refused. Errors name the file:
// "读取文件失败 {path}：{reason}" (the reason "大小超过 8 MiB 的上限" for a larger file) and
// "{path} 不是 UTF-8 编码的文本".
Result<std::string> read_title_file(const std::filesystem::path& path);

// None when the title may be drawn; otherwise the error line's text, which shows the title's
// start: "标题过长（{n} 个字，最多 1000 个字）：「{start}…」".
std::optional<std::string> title_too_long(std::string_view title);
