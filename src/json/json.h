// The JSON value types and the strict reader and writers used across the program.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

// Members keep source order; a repeated key is kept as a second member so readers can refuse it.
using Json = nlohmann::ordered_json;
// Members are written with keys in sorted order: every event payload is built as one.
using SortedJson = nlohmann::json;

namespace json {

// Arrays and objects nested deeper than this are refused: values are copied and freed
// recursively, and an unbounded depth would end the program on a stack overflow.
inline constexpr size_t kMaxDepth = 256;
inline constexpr const char* kTooDeepText = "JSON nested deeper than 256 levels";

// Strict parse: exactly one value, only the four JSON blanks around it, no byte-order mark,
// valid UTF-8, no comments, at most kMaxDepth levels. Repeated object keys are all kept, in
// source order. When the text is refused only for its depth, `outline` (if given) receives the
// value with everything below that depth left out, so a caller can still tell whose request
// it refuses.
Result<Json> parse_strict(std::string_view text, Json* outline = nullptr);

// Compact text, members in the order they were built, non-ASCII written as UTF-8.
std::string dump(const Json& value);
std::string dump(const SortedJson& value);
// Compact text with every non-ASCII character escaped (safe to place inside script).
std::string dump_ascii(const Json& value);
std::string dump_ascii(const SortedJson& value);
// A JSON string literal of the text, as the writers escape it.
std::string quote(std::string_view text);

}  // namespace json
