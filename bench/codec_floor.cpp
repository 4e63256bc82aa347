// The decode+encode floor of a set of JPEGs, beside the tasks that open pictures and save them
// again (bench_watermark.sh): every file is decoded and encoded once at the quality, in memory,
// one picture at a time, and the seconds taken are printed.
//   codec_floor serial QUALITY FILE...    decode, then encode, on one thread
//   codec_floor overlap QUALITY FILE...   each picture's rows encoded on a second thread as they
//                                         are decoded (the overlap the tasks use)
// The files are read before the clock starts; nothing is written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "image/codecs.h"

namespace {

// One picture decoded, then encoded.
bool serial(const std::string& file, uint32_t quality, Picture& picture, std::string& out) {
  return decode_jpeg(ByteSpan(reinterpret_cast<const uint8_t*>(file.data()), file.size()), picture, {}).ok() &&
         encode_jpeg(picture, quality, out, JpegGrey::AsRgb).ok();
}

// One picture decoded while a second thread encodes the rows already decoded.
bool overlapped(const std::string& file, uint32_t quality, Picture& picture, std::string& out) {
  RowGate gate;
  std::thread encoder;
  bool encoded = false;
  JpegDecode how;
  how.on_rows = [&](uint32_t rows) {
    if (!encoder.joinable())
      encoder = std::thread([&] { encoded = encode_jpeg(picture, quality, out, JpegGrey::AsRgb, &gate).ok(); });
    gate.open_to(rows);
  };
  const bool decoded =
      decode_jpeg(ByteSpan(reinterpret_cast<const uint8_t*>(file.data()), file.size()), picture, how).ok();
  if (!decoded) gate.abandon();
  if (encoder.joinable()) encoder.join();
  return decoded && encoded;
}

}  // namespace

int main(int argc, char** argv) {
  const bool overlap = argc > 3 && std::strcmp(argv[1], "overlap") == 0;
  if (argc < 4 || (!overlap && std::strcmp(argv[1], "serial") != 0)) {
    std::fprintf(stderr, "usage: codec_floor serial|overlap QUALITY FILE...\n");
    return 2;
  }
  const uint32_t quality = static_cast<uint32_t>(std::atoi(argv[2]));
  std::vector<std::string> files;
  for (int i = 3; i < argc; ++i) {
    auto bytes = read_file_bytes(argv[i]);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", argv[i], bytes.error().c_str());
      return 1;
    }
    files.push_back(std::move(*bytes));
  }
  Picture picture;
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < files.size(); ++i) {
    if (!(overlap ? overlapped : serial)(files[i], quality, picture, out)) {
      std::fprintf(stderr, "%s: not decoded and encoded\n", argv[i + 3]);
      return 1;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
