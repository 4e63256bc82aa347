// A fresh temporary folder per test, removed afterwards, with small file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return m_path; }
  fs::path operator/(std::string_view name) const { return m_path / name; }
  // Writes a file (creating its folders) and returns its path.
  fs::path write(std::string_view relative, std::string_view content = "x") const;

 private:
  fs::path m_path;
};

std::string read_file(const fs::path& path);
