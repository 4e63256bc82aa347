// Standard Base64 (RFC 4648 section 4 alphabet, "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string base64_encode(std::string_view bytes);
// Decodes Base64 text; line breaks (CR, LF) and "=" are skipped wherever they stand. None when
// another character appears or the characters cannot form whole bytes (a last group of one).
std::optional<std::string> base64_decode(std::string_view text);
