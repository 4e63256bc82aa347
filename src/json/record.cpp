// Error texts and scalar conversions of the record reader.
#include "json/record.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace record {
namespace {

// JSON has no NaN or infinity, so these are spelled out. Any dump without '.', 'e' or 'E', such as
// "3", gets ".0" appended so the text reads as a floating point number.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = json::dump(Json(v));
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Unsigned values are tested first, since the library also counts them as integers. Then each
// value is checked against T's range. For T = uint8_t, 300 and -1 both give invalid_value, while
// 1.5 or a string gives invalid_type.
template <class T>
Status read_integer(const Json& j, T& out, std::string_view name) {
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return invalid_value(j, name);
    out = static_cast<T>(v);
    return {};
  }
  if (j.is_number_integer()) {
    int64_t v = j.get<int64_t>();
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      return invalid_value(j, name);
    }
    out = static_cast<T>(v);
    return {};
  }
  return invalid_type(j, name);
}

}  // namespace

// This is the text of the found value in every error below. Containers are named only by their
// kind, so their contents never go into a message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed integers read with their own type, so every 64-bit value prints exactly.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    // The string is quoted with the writers' escaping, so control characters in it come out
    // escaped.
    case Json::value_t::string: return "string " + json::quote(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Json& found, std::string_view expected) {
  return error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}
Error invalid_value(const Json& found, std::string_view expected) {
  return error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}
Error missing_field(std::string_view key) { return error("missing field `" + std::string(key) + "`"); }
Error duplicate_field(std::string_view key) { return error("duplicate field `" + std::string(key) + "`"); }
Error invalid_length(size_t found, std::string_view expected) {
  return error("invalid length " + std::to_string(found) + ", expected " + std::string(expected));
}
// ("Point", 2) gives "struct Point with 2 elements", and a count of 1 gives the singular
// "element".
std::string struct_expectation(std::string_view name, size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

Status read_value(const Json& j, std::string& out) {
  if (!j.is_string()) return invalid_type(j, "a string");
  out = j.get_ref<const std::string&>();
  return {};
}
Status read_value(const Json& j, bool& out) {
  if (!j.is_boolean()) return invalid_type(j, "a boolean");
  out = j.get<bool>();
  return {};
}
Status read_value(const Json& j, uint32_t& out) { return read_integer(j, out, "u32"); }
Status read_value(const Json& j, uint64_t& out) { return read_integer(j, out, "u64"); }
Status read_value(const Json& j, int32_t& out) { return read_integer(j, out, "i32"); }
Status read_value(const Json& j, uint8_t& out) { return read_integer(j, out, "u8"); }
// Integers are accepted here as well and converted to double.
Status read_value(const Json& j, double& out) {
  if (!j.is_number()) return invalid_type(j, "f64");
  out = j.get<double>();
  return {};
}
// The value is read as a double first and then narrowed to float.
Status read_value(const Json& j, float& out) {
  if (!j.is_number()) return invalid_type(j, "f32");
  out = static_cast<float>(j.get<double>());
  return {};
}
// Any JSON type is accepted, and the whole value is copied.
Status read_value(const Json& j, Json& out) {
  out = j;
  return {};
}

}  // namespace record
