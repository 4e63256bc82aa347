// The one record reader and writer: every record is a table of fields (key, how to read and
// write, default), read from a JSON object (members in source order) or a JSON array (fields in
// declaration order), and written as a JSON object with its keys in field order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace record {

// How a JSON value is named in "invalid type: {}, expected {}" texts.
std::string describe(const Json& value);
Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);

// Conversions of one JSON value to one field type, with the reader's error texts.
Status read_value(const Json& j, std::string& out);
Status read_value(const Json& j, bool& out);
Status read_value(const Json& j, uint32_t& out);
Status read_value(const Json& j, uint64_t& out);
Status read_value(const Json& j, int32_t& out);
Status read_value(const Json& j, uint8_t& out);
Status read_value(const Json& j, double& out);
Status read_value(const Json& j, float& out);
Status read_value(const Json& j, Json& out);  // any JSON value, kept as it is

// Nested records, read by the same rules (defined below).
template <class R>
requires requires { R::record_spec(); }
Status read_value(const Json& j, R& out);

template <class T>
Status read_value(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = read_value(j, value); !s) return s;
  out = std::move(value);
  return {};
}

template <class T>
Status read_value(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return invalid_type(j, "a sequence");
  out.clear();
  out.reserve(j.size());
  for (const Json& element : j) {
    T value{};
    if (auto s = read_value(element, value); !s) return s;
    out.push_back(std::move(value));
  }
  return {};
}

// The JSON form of one field value: nested records by their own rows, lists element by element,
// an empty optional as null, a JSON value as it is, everything else as nlohmann writes it.
template <class T>
Json write_value(const T& value);

template <class R>
struct Field {
  std::string_view key;
  std::function<Status(const Json&, R&)> read;
  std::function<Json(const R&)> write;
  bool required;
};

template <class R>
struct Spec {
  std::string_view name;  // as in "struct {name}"
  std::vector<Field<R>> fields;
};

// A field that must be present.
template <class R, class T>
Field<R> required(std::string_view key, T R::*member) {
  return {key, [member](const Json& j, R& r) { return read_value(j, r.*member); },
          [member](const R& r) { return write_value(r.*member); }, true};
}
// A field that keeps the record's initial value (its default) when absent.
template <class R, class T>
Field<R> optional(std::string_view key, T R::*member) {
  return {key, [member](const Json& j, R& r) { return read_value(j, r.*member); },
          [member](const R& r) { return write_value(r.*member); }, false};
}

Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_length(size_t found, std::string_view expected);
std::string struct_expectation(std::string_view name, size_t field_count);

// Reads a record of type R (which declares `static const record::Spec<R>& record_spec()`).
template <class R>
Result<R> read_record(const Json& j) {
  const Spec<R>& spec = R::record_spec();
  const auto& fields = spec.fields;
  R out{};
  if (j.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : j.items()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (seen[i]) return duplicate_field(key);
        if (auto s = fields[i].read(value, out); !s) return std::move(s).take_error();
        seen[i] = true;
        break;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) return missing_field(fields[i].key);
    }
    return out;
  }
  if (j.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < j.size()) {
        if (auto s = fields[i].read(j[i], out); !s) return std::move(s).take_error();
      } else if (fields[i].required) {
        return invalid_length(j.size(), struct_expectation(spec.name, fields.size()));
      }
    }
    if (j.size() > fields.size()) return invalid_length(j.size(), "fewer elements in array");
    return out;
  }
  return invalid_type(j, "struct " + std::string(spec.name));
}

template <class R>
requires requires { R::record_spec(); }
Status read_value(const Json& j, R& out) {
  auto r = read_record<R>(j);
  if (!r) return std::move(r).take_error();
  out = std::move(*r);
  return {};
}

// Writes a record of type R as a JSON object, its keys in the order of its rows.
template <class R>
Json write_record(const R& r) {
  Json out = Json::object();
  for (const Field<R>& field : R::record_spec().fields) out[std::string(field.key)] = field.write(r);
  return out;
}

template <class T>
Json write_value(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (requires { T::record_spec(); }) {
    return write_record(value);
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    return value ? write_value(*value) : Json(nullptr);
  } else if constexpr (requires {
                         value.begin();
                         value.end();
                       } &&
                       !std::is_convertible_v<T, std::string_view>) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(write_value(element));
    return out;
  } else {
    return Json(value);
  }
}

}  // namespace record
