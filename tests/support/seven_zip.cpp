// Making 7z archives and digests through the system's own programs.
#include "support/seven_zip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Wraps the string in single quotes for the shell and turns each single quote into '\'' (close,
// escaped quote, reopen), so a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void make_7z(const fs::path& folder, const fs::path& archive) {
  // The archive is made from inside the folder so entries are stored under relative names; a
  // relative archive path is therefore taken from the folder too.
  std::string cmd =
      "cd " + quote(folder.string()) + " && 7zz a -snl -bso0 -bsp0 " + quote(archive.string()) + " . >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string sha256_of(const fs::path& file) {
  std::string cmd = "sha256sum " + quote(file.string());
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  // Reads at most the 64 hex characters that open sha256sum's line; when popen fails the result is
  // empty.
  size_t n = p ? std::fread(buf, 1, 64, p) : 0;
  if (p) ::pclose(p);
  return std::string(buf, n);
}
