// Lines of a multi-line text, raw or trimmed, and cover titles from them.
#include "tasks/kit/titles.h"

#include "files/files.h"
#include "util/text.h"

namespace {

// How many characters of a refused title its error line shows.
constexpr size_t kShownTitleChars = 20;

// Calls `line` for each line of the text, in order, without its LF or CR LF ending.
template <class Fn>
void for_each_line(std::string_view text, Fn&& line) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      line(text.substr(start));
      return;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    line(text.substr(start, end - start));
    start = lf + 1;
  }
}

}  // namespace

std::vector<std::string> raw_lines(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view l) { out.emplace_back(l); });
  return out;
}

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view l) {
    std::string t = text::trim(l);
    if (!t.empty()) out.push_back(std::move(t));
  });
  return out;
}

std::vector<CoverTitle> cover_title_lines(std::string_view text) {
  std::vector<CoverTitle> out;
  for (std::string& t : trimmed_lines(text)) out.push_back(CoverTitle{std::move(t), std::nullopt});
  return out;
}

Result<std::string> read_title_file(const std::filesystem::path& path) {
  return read_text_file(path, kMaxTitleFileBytes,
                        text::fmt("大小超过 {} MiB 的上限", std::to_string(kMaxTitleFileBytes >> 20)));
}

std::optional<std::string> title_too_long(std::string_view title) {
  const std::u32string chars = text::to_u32(title);
  if (chars.size() <= kMaxTitleChars) return std::nullopt;
  return text::fmt("标题过长（{} 个字，最多 {} 个字）：「{}…」", std::to_string(chars.size()),
                   std::to_string(kMaxTitleChars),
                   text::to_utf8(std::u32string_view(chars).substr(0, kShownTitleChars)));
}
