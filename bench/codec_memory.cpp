// What each codec holds beside its picture, per pixel, on photo-like pictures: the peak resident
// size of a child process that decodes (or encodes) one picture, less the picture itself (and the
// encoder's output). The figures behind the batch tasks' memory budget.
//   codec_memory [width height]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/convert.h"
#include "photo_like.h"
#include "support/camera_files.h"
#include "support/child_peak.h"

namespace {

// Encodes at quality 90 and returns the bytes as a string; a failed encode is only reported on
// stderr and does not stop the run.
std::string encoded(ImageFormat f, const Picture& p) {
  EncodedBytes out;
  if (!encode_image(f, p, 90, out)) std::fprintf(stderr, "encode failed\n");
  return std::string(out);
}

// The measurement, when the child made one.
const ChildPeak* measured(const PeakResult& r) { return std::get_if<ChildPeak>(&r); }

// Why the child made none: ": {why}", or nothing when it ran and its work failed.
std::string failure_text(const PeakResult& r) {
  // Checked in this order, so the empty result is left for a ChildPeak whose work reported zero
  // bytes, which callers print as a failure with no reason.
  if (std::holds_alternative<NoPeakReset>(r)) return ": this system cannot reset a process's peak resident size";
  if (const auto* f = std::get_if<ChildFailed>(&r)) return ": " + f->why;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Custom sides are used only when both are given; with a single argument the 4000 x 3000 default
  // applies, and std::stoul throws on text that is not a number.
  const uint32_t w = argc > 2 ? std::stoul(argv[1]) : 4000, h = argc > 2 ? std::stoul(argv[2]) : 3000;
  // Every byte count is divided by this to give bytes per pixel: at 4000 x 3000 it is 12,000,000,
  // so a 36,000,000-byte RGB8 picture reads 3.00.
  const double px = double(w) * h;
  const Picture photo = bench::photo_like(7, w, h);
  // The 8 x 8 picture feeds the first lambda given to peak_in_child, a small run of the same codec
  // done before the measured one.
  const Picture tiny = bench::photo_like(7, 8, 8);
  struct Source {
    const char* what;
    ImageFormat format;
    std::string file;
  };
  std::vector<Source> sources = {
      {"JPEG baseline 4:2:0", ImageFormat::Jpeg, camera_jpeg(photo, false, false)},
      {"JPEG progressive 4:2:0", ImageFormat::Jpeg, camera_jpeg(photo, true, false)},
      {"JPEG progressive 4:4:4", ImageFormat::Jpeg, camera_jpeg(photo, true, true)},
      {"PNG RGB8", ImageFormat::Png, encoded(ImageFormat::Png, photo)},
      {"PNG RGBA16", ImageFormat::Png, encoded(ImageFormat::Png, convert_picture(photo, PixelType::RGBA16))},
      {"GIF", ImageFormat::Gif, encoded(ImageFormat::Gif, photo)},
      {"WebP lossy", ImageFormat::Webp, lossy_webp(photo, false)},
      {"WebP lossy with alpha", ImageFormat::Webp, lossy_webp(photo, true)},
      {"WebP lossless", ImageFormat::Webp, encoded(ImageFormat::Webp, photo)},
      {"WebP animated, lossy", ImageFormat::Webp, animated_webp({photo, bench::photo_like(8, w, h)}, 80)},
      {"TIFF RGB8", ImageFormat::Tiff, encoded(ImageFormat::Tiff, photo)},
      {"BMP RGB8", ImageFormat::Bmp, encoded(ImageFormat::Bmp, photo)},
  };
  std::printf("decoders, %ux%u photo-like (bytes a pixel):\n", w, h);
  for (const Source& s : sources) {
    // JPEG sources are small progressive 4:4:4 camera files, and the other formats use the
    // project's own encoder.
    const std::string warm = s.format == ImageFormat::Jpeg ? camera_jpeg(tiny, true, true) : encoded(s.format, tiny);
    const PeakResult result = peak_in_child(
        [&] {
          Picture p;
          (void)decode_image(s.format, {reinterpret_cast<const uint8_t*>(warm.data()), warm.size()}, p);
        },
        [&] {
          Picture p;
          // Returning zero leaves reported at zero, which the check below prints as a failure.
          if (!decode_image(s.format, {reinterpret_cast<const uint8_t*>(s.file.data()), s.file.size()}, p))
            return uint64_t{0};
          return uint64_t(p.data.size());
        });
    const ChildPeak* peak = measured(result);
    if (!peak || !peak->reported) {
      std::printf("  %-26s failed%s\n", s.what, failure_text(result).c_str());
      continue;
    }
    // Grown and reported are subtracted as doubles, so a child that grew less than its picture
    // prints a negative figure instead of wrapping. For example, grown 40,000,000 and reported
    // 36,000,000 over 12,000,000 pixels gives 0.33 beside the picture.
    std::printf("  %-26s file %6.2f  picture %5.2f  held %6.2f  beside the picture %6.2f\n", s.what, s.file.size() / px,
                peak->reported / px, peak->grown / px, (double(peak->grown) - double(peak->reported)) / px);
  }
  struct Target {
    const char* what;
    ImageFormat format;
    Picture picture;
  };
  std::vector<Target> targets = {
      {"JPEG from RGB8", ImageFormat::Jpeg, photo},
      {"PNG from RGB8", ImageFormat::Png, photo},
      {"PNG from RGBA16", ImageFormat::Png, convert_picture(photo, PixelType::RGBA16)},
      {"GIF from RGB8", ImageFormat::Gif, photo},
      {"GIF from RGBA8", ImageFormat::Gif, convert_picture(photo, PixelType::RGBA8)},
      {"GIF from L8", ImageFormat::Gif, convert_picture(photo, PixelType::L8)},
      {"WebP from RGB8", ImageFormat::Webp, photo},
      {"WebP from RGBA8", ImageFormat::Webp, convert_picture(photo, PixelType::RGBA8)},
      {"WebP from RGBA16", ImageFormat::Webp, convert_picture(photo, PixelType::RGBA16)},
      {"TIFF from RGB8", ImageFormat::Tiff, photo},
      {"BMP from RGB8", ImageFormat::Bmp, photo},
  };
  std::printf("encoders (bytes a pixel):\n");
  for (const Target& t : targets) {
    // The small picture takes the target's pixel type, so the small run encodes the same kind of
    // pixels as the measured one.
    const Picture small = convert_picture(tiny, t.picture.type);
    const PeakResult result = peak_in_child(
        [&] {
          EncodedBytes out;
          (void)encode_image(t.format, small, 90, out);
        },
        [&] {
          EncodedBytes out;
          if (!encode_image(t.format, t.picture, 90, out)) return uint64_t{0};
          // For encoders the reported figure is the output's size, so "beside the output"
          // subtracts the encoded bytes rather than the picture.
          return uint64_t(out.size());
        });
    const ChildPeak* peak = measured(result);
    if (!peak || !peak->reported) {
      std::printf("  %-26s failed%s\n", t.what, failure_text(result).c_str());
      continue;
    }
    std::printf("  %-26s output %6.2f  held %6.2f  beside the output %6.2f\n", t.what, peak->reported / px,
                peak->grown / px, (double(peak->grown) - double(peak->reported)) / px);
  }
}
