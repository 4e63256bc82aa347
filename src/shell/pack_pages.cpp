// Build-time tool: packs the page files into one archive of Brotli-compressed bodies.
// Usage: quarmel-pack-pages <output file> [<name> <file>]...
// Each file is stored under its name; files given under the same name are joined, in order, into
// one entry (a newline between them when one lacks it).
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

void put_u32(std::string& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool compress(const std::string& in, std::string& out) {
  // Small files get the densest setting; large ones a faster one so the build stays quick.
  int quality = in.size() > (1u << 20) ? 9 : BROTLI_MAX_QUALITY;
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// Reads a whole file; false when it cannot be read.
bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: %s <output> [<name> <file>]...\n", argv[0]);
    return 2;
  }
  // Entries in first-seen order of their names; a name given again joins its file to the entry.
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 2; i < argc; i += 2) {
    std::string content;
    if (!read_file(argv[i + 1], content)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
      return 1;
    }
    std::string name = std::string("/") + argv[i];
    auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
    if (same == entries.end()) {
      entries.emplace_back(name, std::move(content));
    } else {
      if (!same->second.empty() && same->second.back() != '\n') same->second += '\n';
      same->second += content;
    }
  }
  std::string index, bodies;
  put_u32(index, entries.size());
  for (const auto& [name, content] : entries) {
    std::string packed;
    if (!compress(content, packed)) {
      std::fprintf(stderr, "cannot compress %s\n", name.c_str());
      return 1;
    }
    put_u32(index, name.size());
    index += name;
    put_u32(index, content.size());
    put_u32(index, packed.size());
    put_u32(index, bodies.size());
    bodies += packed;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "QPK1" << index << bodies;
  return out.flush() ? 0 : 1;
}
