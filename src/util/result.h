// Errors as values: a Result holds either a value or the user-facing error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

// The message is wrapped in its own type so that Result<T> can tell an error from a value even
// when T is std::string.
struct Error {
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function returning Result<T> can return a T or error(...)
  // directly; in_place_index fixes which variant slot is filled.
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On an error Result these go through std::get, which throws std::bad_variant_access, so callers
  // test ok() first.
  T& value() & { return std::get<0>(m_v); }
  const T& value() const& { return std::get<0>(m_v); }
  T&& value() && { return std::get<0>(std::move(m_v)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(m_v).text; }
  // Moves the error out so a failure can be passed on as a Result of another type, as the commands
  // do with take_error().
  Error take_error() && { return std::get<1>(std::move(m_v)); }

 private:
  std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // A separate flag marks failure, so error("") with empty text still counts as failed.
  Result(Error error) : m_error(std::move(error.text)), m_failed(true) {}

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return m_error; }
  Error take_error() && { return Error{std::move(m_error)}; }

 private:
  std::string m_error;
  bool m_failed = false;
};

using Status = Result<void>;

inline Error error(std::string text) { return Error{std::move(text)}; }
