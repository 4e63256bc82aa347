// Unicode letter case through the system's own tables.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with every character in its lower case (the system's Unicode tables); invalid
// UTF-8 reads as U+FFFD.
std::string lower_case(std::string_view utf8);

}  // namespace platform
