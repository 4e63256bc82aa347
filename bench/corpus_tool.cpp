// Helpers of bench/bench_batch.sh: makes the photo-like corpora and measures how close the
// reduced-size JPEG decode keeps a resize to the exact one.
//   corpus_tool make DIR COUNT W H [W2 H2] [--grain N]
//                                            photo_0.jpg.. of W x H, or sizes stepping to W2 x H2;
//                                            grain of N levels either way (8 by default; 16
//                                            makes 8000x6000 files of 17 MB, as cameras write)
//   corpus_tool psnr W H [--factor D] FILE...  PSNR of the resize task's pixels (before encoding,
//                                              opened as the task opens them, or decoded at 1/D)
//                                              against full decode + exact Lanczos-3 to W x H
//   corpus_tool profiled DIR COUNT W H SPACE   DIR/wide/photo_N.jpg, W x H scenes stored in SPACE
//                                              (p3, adobe) with its profile embedded, and
//                                              DIR/srgb/photo_N.jpg, the same scenes as sRGB
//   corpus_tool floor QUALITY FILE...          the decode+encode floor of the files, opened as
//                                              the cover tasks open them (RGBA) and encoded at
//                                              QUALITY, one after another: "floor WALL CPU" with
//                                              decode then encode on one thread, "overlapped
//                                              WALL CPU" with the encoder on a second thread
//                                              following the decoder's rows (seconds)
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "files/files.h"
#include "image/codecs.h"
#include "image/convert.h"
#include "image/image.h"
#include "image/resize.h"
#include "image/row_follower.h"
#include "photo_like.h"
#include "support/icc_files.h"

namespace {

int make(int argc, char** argv) {
  int grain = 8;
  if (argc > 6 && std::strcmp(argv[argc - 2], "--grain") == 0) {
    grain = std::atoi(argv[argc - 1]);
    argc -= 2;
  }
  if ((argc != 6 && argc != 8) || grain < 0 || grain > 127) return 2;
  const int count = std::atoi(argv[3]);
  const uint32_t w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  const uint32_t w2 = argc == 8 ? std::atoi(argv[6]) : w, h2 = argc == 8 ? std::atoi(argv[7]) : h;
  std::vector<std::string> names;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (int i = 0; i < count; ++i) {
    // Sides step from the first size to the second, on multiples of 16 between the two.
    const double t = count > 1 ? double(i) / (count - 1) : 0.0;
    auto side = [t](uint32_t a, uint32_t b) {
      return a == b ? a : static_cast<uint32_t>(std::lround((a + t * (double(b) - a)) / 16) * 16);
    };
    names.push_back("photo_" + std::to_string(i) + ".jpg");
    sizes.emplace_back(side(w, w2), side(h, h2));
  }
  bench::make_corpus(argv[2], names, sizes, grain);
  return 0;
}

int profiled(int argc, char** argv) {
  if (argc != 7) return 2;
  const fs::path dir = argv[2];
  const int count = std::atoi(argv[3]);
  const uint32_t w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  const Space space = std::strcmp(argv[6], "adobe") == 0 ? Space::AdobeRgb : Space::DisplayP3;
  const Icc icc = profile_of(space);
  fs::create_directories(dir / "wide");
  fs::create_directories(dir / "srgb");
  for (int i = 0; i < count; ++i) {
    const std::string name = "photo_" + std::to_string(i) + ".jpg";
    if (fs::exists(dir / "wide" / name) && fs::exists(dir / "srgb" / name)) continue;
    const Picture scene = bench::photo_like(static_cast<uint32_t>(i) + 1, w, h);
    std::ofstream(dir / "wide" / name, std::ios::binary) << file_with_profile(ImageFormat::Jpeg, scene, icc);
    std::ofstream(dir / "srgb" / name, std::ios::binary)
        << file_with_profile(ImageFormat::Jpeg, to_srgb(scene, space), {});
  }
  return 0;
}

double psnr_of(const Picture& a, const Picture& b) {
  if (a.data.size() != b.data.size()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.data.size(); ++i) {
    const double d = double(a.data[i]) - double(b.data[i]);
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 / (sum / a.data.size()));
}

int psnr(int argc, char** argv) {
  if (argc < 5) return 2;
  const ImageSize target{static_cast<uint32_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::atoi(argv[3]))};
  int first = 4;
  uint32_t forced = 0;
  if (std::strcmp(argv[4], "--factor") == 0) forced = std::atoi(argv[5]), first = 6;
  double worst = std::numeric_limits<double>::infinity(), total = 0;
  int n = 0, finite = 0, in_planes = 0;
  uint32_t used = 0;
  Picture decoded, spare, exact, fast;
  ResizeBuffers buffers;
  for (int i = first; i < argc; ++i) {
    if (!open_image(argv[i], {}, decoded, spare)) return 1;
    resize_exact_into(decoded, target.width, target.height, ResizeFilter::Lanczos3, exact);
    if (forced) {
      auto bytes = read_file_bytes(argv[i]);
      if (!bytes ||
          !decode_jpeg({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}, decoded, {.shrink = forced}))
        return 1;
      used = forced;
      resize_exact_into(decoded, target.width, target.height, ResizeFilter::Lanczos3, fast);
    } else {
      // As the resize task opens and resizes.
      auto planes = open_for_resize(argv[i], OrientMode::AsStored, target, buffers, decoded, fast);
      if (!planes) return 1;
      if (*planes) {
        ++in_planes;
        convert_picture_into(fast, PixelType::RGB8, spare);
        std::swap(fast, spare);
      } else resize_exact_into(decoded, target.width, target.height, ResizeFilter::Lanczos3, fast);
      used = std::max(used, reduced_decode_factor(*read_image_size(argv[i]), target));
    }
    const double db = psnr_of(fast, exact);
    worst = std::min(worst, db);
    if (std::isfinite(db)) total += db, ++finite;
    ++n;
  }
  std::string how = in_planes  ? "resized from the decoded planes"
                    : used > 1 ? "decoded at 1/" + std::to_string(used)
                               : "decoded at full size";
  if (!std::isfinite(worst)) {
    std::printf("%s: identical to the exact resize (%d files)\n", how.c_str(), n);
  } else {
    std::printf("%s: PSNR min %.1f dB, mean %.1f dB against the exact resize (%d files)\n", how.c_str(), worst,
                finite ? total / finite : worst, n);
  }
  return 0;
}

// Opens and encodes every file, the encoder following the decoder's rows on a second thread
// when `overlapped`; false at the first that fails.
bool decode_encode(const std::vector<fs::path>& files, uint32_t quality, bool overlapped) {
  Picture picture, spare;
  EncodedBytes jpeg;
  for (const fs::path& file : files) {
    RowFollower encoder(picture, quality, jpeg);
    bool started = false;
    OpenOptions how{.rgba = true};
    if (overlapped) {
      how.on_rows = [&](uint32_t rows) {
        if (!std::exchange(started, true)) encoder.start();
        encoder.open_to(rows);
      };
    }
    if (!open_image(file, how, picture, spare) || !encoder.finish()) return false;
  }
  return true;
}

int floors(int argc, char** argv) {
  if (argc < 4) return 2;
  const uint32_t quality = static_cast<uint32_t>(std::atoi(argv[2]));
  const std::vector<fs::path> files(argv + 3, argv + argc);
  for (bool overlapped : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    if (!decode_encode(files, quality, overlapped)) return 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %.3f %.3f\n", overlapped ? "overlapped" : "floor", wall,
                static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = argc < 2                                ? 2
                 : std::strcmp(argv[1], "make") == 0     ? make(argc, argv)
                 : std::strcmp(argv[1], "psnr") == 0     ? psnr(argc, argv)
                 : std::strcmp(argv[1], "floor") == 0    ? floors(argc, argv)
                 : std::strcmp(argv[1], "profiled") == 0 ? profiled(argc, argv)
                                                         : 2;
  if (rc == 2)
    std::fprintf(stderr,
                 "usage: corpus_tool make DIR COUNT W H [W2 H2] [--grain N] | psnr W H [--factor D] FILE... | floor "
                 "QUALITY FILE... | "
                 "profiled DIR COUNT W H p3|adobe\n");
  return rc;
}
