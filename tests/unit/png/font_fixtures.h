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
#include "support/scoped_env.h"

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
