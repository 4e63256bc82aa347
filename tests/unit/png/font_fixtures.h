// Free fonts the tests draw with, taken from Debian's fonts-dejavu-core at test time, and a
// scoped environment variable.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "files/files.h"
#include "png/fonts.h"

inline std::filesystem::path dejavu_path(const std::string& file = "DejaVuSans.ttf") {
  return std::filesystem::path("/usr/share/fonts/truetype/dejavu") / file;
}

inline FontRef dejavu_font(const std::string& file = "DejaVuSans.ttf") {
  auto bytes = read_file_bytes(dejavu_path(file));
  EXPECT_TRUE(bytes.ok()) << "fonts-dejavu-core is needed: " << dejavu_path(file);
  if (!bytes) return nullptr;
  auto font = parse_font(std::move(*bytes));
  EXPECT_TRUE(font.ok()) << font.error();
  return font ? *font : nullptr;
}

// Sets an environment variable for the scope, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = ::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old) ::setenv(m_name, m_old->c_str(), 1);
    else ::unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};
