// Small text helpers: UTF-8 validation and repair, Unicode white space, lower-casing, formatting.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace text {

bool is_valid_utf8(std::string_view s);
// Replaces every ill-formed UTF-8 sequence by U+FFFD.
std::string lossy_utf8(std::string_view s);
// A path as text for messages: its bytes with anything not valid Unicode replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Decodes valid UTF-8 into code points (ill-formed bytes become U+FFFD).
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

bool is_unicode_space(char32_t c);
// Trims Unicode white space (U+3000 included) at both ends.
std::string trim(std::string_view s);
std::string trim_end(std::string_view s);
// Lower-cases ASCII letters and the few non-ASCII letters whose lower case is ASCII.
std::string to_lower(std::string_view s);
// Whether the two texts are equal when ASCII letters are compared without case.
bool ascii_iequal(std::string_view a, std::string_view b);

// Replaces each "{}" in turn by the next argument.
std::string format(std::string_view pattern, const std::vector<std::string>& args);
template <class... A>
std::string fmt(std::string_view pattern, const A&... args) {
  return format(pattern, {std::string(args)...});
}

// A date and a time of day as a calendar reads them (month and day from 1).
struct DateTime {
  int year, month, day, hour, minute, second;
};
// The time formatted by a strftime-style pattern (%Y %m %d %H %M %S and %% are understood).
std::string format_timestamp(const DateTime& t, std::string_view pattern);

}  // namespace text
