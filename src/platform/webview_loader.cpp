// Loader library deployment: portable file operations only, so it runs the same everywhere.
#include "platform/webview_loader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "util/text.h"

namespace platform {

namespace {

// True only when the size matches and every byte is equal. A file of another size is never read.
bool holds_block(const fs::path& file, std::span<const unsigned char> block) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size != block.size()) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string bytes(block.size(), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  return std::equal(block.begin(), block.end(), bytes.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

// Truncates any existing file. It succeeds only if the open, the write and the flush all leave the
// stream good.
bool write_whole(const fs::path& file, std::span<const unsigned char> block) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  out.flush();
  return static_cast<bool>(out);
}

std::optional<fs::path> deploy_into(const fs::path& folder, std::span<const unsigned char> block,
                                    std::string_view file_name, uint32_t pid) {
  const fs::path target = folder / file_name;
  // An equal copy is returned at once, so nothing is written when the bytes are already in place.
  if (holds_block(target, block)) return target;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  // The process id in the name keeps two processes deploying at once from sharing one temporary
  // file.
  const fs::path temp = folder / text::fmt("{}.{}.tmp", file_name, std::to_string(pid));
  if (!write_whole(temp, block)) return std::nullopt;
  fs::rename(temp, target, ec);
  if (!ec) return target;
  // When the temporary file cannot be renamed over the target, it is renamed to this file instead,
  // after any older one of that name is removed.
  const fs::path aside = folder / text::fmt("{}.{}.dll", file_name, std::to_string(pid));
  fs::remove(aside, ec);
  fs::rename(temp, aside, ec);
  if (!ec) return aside;
  // No name could be used, so the temporary file is removed and the caller moves on to its next
  // folder.
  fs::remove(temp, ec);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> deploy_loader_copy(std::span<const unsigned char> block, const std::vector<fs::path>& folders,
                                           std::string_view file_name, uint32_t pid) {
  // Folders are tried in the given order, and the first that yields a path wins.
  for (const fs::path& folder : folders) {
    if (auto path = deploy_into(folder, block, file_name, pid)) return path;
  }
  return std::nullopt;
}

}  // namespace platform
