// Lines of a multi-line text (a title file or a page's text area): every line as split, or
// trimmed titles with blank lines skipped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
