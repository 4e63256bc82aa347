// Temporary folders for tests.
#include "support/temp_dir.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // A random value plus a process-wide counter keeps names apart between test processes and
  // between folders made in one process.
  m_path = fs::temp_directory_path() / ("quarmel-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
  fs::create_directories(m_path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back to the root and every folder below it so remove_all can empty
  // folders a test made unreadable or unwritable; the error_code forms keep the destructor from
  // throwing.
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto& e : fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec)) {
    if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(m_path, ec);
}

fs::path TempDir::write(std::string_view relative, std::string_view content) const {
  fs::path p = m_path / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives an empty string.
  s << in.rdbuf();
  return s.str();
}
