// Build-time tool: packs the page files into one archive of Brotli-compressed bodies.
// Usage: quarmel-pack-pages <root folder> <output file> <file>...
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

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
                             reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <root> <output> <file>...\n", argv[0]);
    return 2;
  }
  fs::path root = argv[1];
  std::string index, bodies;
  put_u32(index, static_cast<uint64_t>(argc - 3));
  for (int i = 3; i < argc; ++i) {
    fs::path file = argv[i];
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string packed;
    if (!compress(content, packed)) {
      std::fprintf(stderr, "cannot compress %s\n", argv[i]);
      return 1;
    }
    std::string name = "/" + fs::relative(file, root).generic_string();
    put_u32(index, name.size());
    index += name;
    put_u32(index, content.size());
    put_u32(index, packed.size());
    put_u32(index, bodies.size());
    bodies += packed;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "QPK1" << index << bodies;
  return out.flush() ? 0 : 1;
}
