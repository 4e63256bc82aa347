// The batch tasks' hold on the memory budget against what their work on one image really holds:
// counted by this program's own allocator, and as the peak resident size of a child process, which
// sees what the codec libraries allocate too.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

#include "image/codecs.h"
#include "image/convert.h"
#include "support/camera_files.h"
#include "support/child_peak.h"
#include "support/counted_memory.h"
#include "support/photo_like.h"
#include "support/temp_dir.h"
#include "tasks/batch/batch.h"

namespace {

// A JPEG whose EXIF orientation (6) turns it a quarter when opened.
std::string turned_jpeg(const Picture& p) {
  EncodedBytes jpeg;
  EXPECT_TRUE(encode_jpeg(p, 95, jpeg).ok());
  const std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>((body.size() + 2) >> 8) +
                           static_cast<char>((body.size() + 2) & 0xFF) + body;
  return std::string(jpeg).insert(2, app1);
}

std::string encoded(ImageFormat format, const Picture& p) {
  EncodedBytes out;
  EXPECT_TRUE(encode_image(format, p, 90, out).ok());
  return std::string(out);
}

// The one file a run left in the folder; an empty path when there is not exactly one.
fs::path only_file_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files.size() == 1 ? files[0] : fs::path();
}

struct Held {
  uint64_t peak;  // the most the image's work allocated at once
  uint64_t hold;  // the budget the worker held for it
};

// Runs the task's work on one image as a worker of the pool does, on a thread of its own (so
// nothing is kept from earlier pictures).
Held run_one(const ProcessAllArgs& args, const fs::path& picture) {
  Held held{};
  BatchStep step = process_all_step(args, true, std::nullopt);
  held.peak = peak_during([&] {
    std::thread([&] {
      MemoryBudget budget(uint64_t{1} << 40);
      BatchWorker worker(budget);
      auto line = step(picture, worker);
      EXPECT_TRUE(line.ok()) << line.error();
      held.hold = worker.held();
    }).join();
  });
  return held;
}

TEST(ProcessAllMemory, TheBudgetHeldCoversAllThatOneImageHoldsAtOnce) {
  TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  struct Case {
    const char* what;
    std::string name, bytes;
    std::function<void(ProcessAllArgs&)> ask;
  };
  const Case cases[] = {
      // The rotation turns a 16-bit picture from its RGBA8 copy; the canvas is enlarged.
      {"16-bit PNG turned 45 degrees", "deep.png", encoded(ImageFormat::Png, photo_like(600, 400, PixelType::RGBA16)),
       [](ProcessAllArgs& a) { a.rotateEnabled = true, a.rotateDegrees = 45; }},
      // ... and what it keeps from that copy is small once resized.
      {"16-bit PNG turned 30 degrees, made small", "deep-small.png",
       encoded(ImageFormat::Png, photo_like(600, 400, PixelType::RGBA16)),
       [](ProcessAllArgs& a) {
         a.rotateEnabled = true, a.rotateDegrees = 30, a.resizeEnabled = true, a.resizeW = 60, a.resizeH = 40;
       }},
      // The orientation turns the photo while it opens; the encoder's output comes on top of both pictures.
      {"JPEG turned by its orientation, inverted", "photo.jpg", turned_jpeg(photo_like(600, 400, PixelType::RGB8)),
       [](ProcessAllArgs& a) { a.invert = true; }},
      // The GIF encoder makes an RGBA8 copy of the grey picture and an index a pixel.
      {"GIF made grey", "anim.gif", encoded(ImageFormat::Gif, photo_like(600, 400, PixelType::RGBA8)),
       [](ProcessAllArgs& a) { a.grayscale = true; }},
  };
  for (const Case& c : cases) {
    const fs::path picture = dir.write("src/" + c.name, c.bytes);
    fs::remove_all(out);
    fs::create_directories(out);
    ProcessAllArgs args;
    args.srcDir = picture.parent_path(), args.saveDir = out, args.quality = 90;
    c.ask(args);
    const Held held = run_one(args, picture);
    EXPECT_LE(held.peak, held.hold) << c.what;
    // Not much more either: what is never held at once is not added up. What the budget counts
    // for the libraries' own buffers, which this count does not see, comes on top: one codec's
    // fixed part and its rows (a tenth of a byte a pixel of the larger of the source and the
    // output), the decoder and the encoder being compared, not added.
    uint64_t pixels = 0;
    for (const fs::path& file : {picture, only_file_in(out)}) {
      auto size = read_image_size(file);
      ASSERT_TRUE(size.ok()) << c.what << ": " << file;
      pixels = std::max(pixels, uint64_t{size->width} * size->height);
    }
    EXPECT_LE(held.hold, 2 * held.peak + kCodecLibraryFixed + pixels / 10) << c.what;
  }
}

TEST(ProcessAllMemory, OnlyTheSpotPicturesRgba8FormIsKept) {
  ProcessAllArgs args;
  args.spotEnabled = true, args.spotTransparency = 50;
  const uint64_t before = counted_live();
  std::optional<Picture> spot = photo_like(1000, 500, PixelType::RGBA16);
  // Read while the step's argument still exists, as a run reads it while its pool runs.
  auto live_with = [](const BatchStep&) { return counted_live(); };
  const uint64_t kept = live_with(process_all_step(args, true, std::move(spot))) - before;
  const uint64_t rgba8 = 1000 * 500 * 4;
  EXPECT_GE(kept, rgba8);
  EXPECT_LT(kept, rgba8 + rgba8 / 4) << "the loaded 16-bit picture is still held beside its RGBA8 copy";
}

// ---------- what the libraries hold too ----------

// A source picture of each kind, made at a width and height.
using Source = std::function<std::string(uint32_t w, uint32_t h)>;

Source as(ImageFormat format, PixelType type) {
  return [=](uint32_t w, uint32_t h) { return encoded(format, photo_like(w, h, type)); };
}

struct TaskCase {
  const char* what;
  const char* name;  // the source's file name, whose extension picks its codec
  Source source;
  // The task's step, for a source folder and a save folder.
  std::function<BatchStep(const fs::path& src, const fs::path& out)> step;
  uint32_t width = 1200, height = 900;
};

BatchStep all_in_one(const fs::path& src, const fs::path& out, const std::function<void(ProcessAllArgs&)>& ask) {
  ProcessAllArgs args;
  args.srcDir = src, args.saveDir = out, args.quality = 90;
  ask(args);
  return process_all_step(args, true, std::nullopt);
}

// The parts of the budget's count that do not grow with the picture, which the work on a picture
// of 1200x900 need not fill: a decoder's fixed part and the largest encoder's (the WebP
// encoder's).
uint64_t sizeless() { return kCodecLibraryFixed + encoder_hold(ImageFormat::Webp, 0, 0, PixelType::RGB8).beside; }

// One image's work as a worker of the pool does it, on a thread of its own, in a child process
// that ran the same work on an 8x8 picture first: the growth of its peak resident size, and the
// budget the worker held.
PeakResult one_image_in_child(const TaskCase& c, const TempDir& dir, uint32_t w, uint32_t h) {
  const fs::path src = dir / "src", out = dir / "out";
  fs::create_directories(out);
  const fs::path tiny = dir.write(std::string("tiny/") + c.name, c.source(8, 8));
  const fs::path picture = dir.write(std::string("src/") + c.name, c.source(w, h));
  auto run = [&](const fs::path& file) {
    uint64_t held = 0;
    std::thread([&] {
      MemoryBudget budget(uint64_t{1} << 40);
      BatchWorker worker(budget);
      const BatchStep step = c.step(file.parent_path(), out);
      if (auto line = step(file, worker); line.ok()) held = worker.held();
    }).join();
    return held;
  };
  return peak_in_child([&] { run(tiny); }, [&] { return run(picture); });
}

TEST(BatchMemory, TheBudgetHeldCoversWhatTheLibrariesHoldToo) {
  const auto invert = [](ProcessAllArgs& a) { a.invert = true; };
  const auto emboss = [](ProcessAllArgs& a) { a.emboss = true; };
  auto overwrite = [](const std::function<void(ProcessAllArgs&)>& ask) {
    return [ask](ProcessAllArgs& a) { a.overwrite = true, ask(a); };
  };
  auto process = [](std::function<void(ProcessAllArgs&)> ask) {
    return [ask](const fs::path& src, const fs::path& out) { return all_in_one(src, out, ask); };
  };
  auto strip = [](bool overwrite, uint32_t quality = 90) {
    return [overwrite, quality](const fs::path& src, const fs::path& out) {
      StripArgs args{.srcDir = src, .saveDir = out, .overwrite = overwrite, .quality = quality};
      return strip_step(args, true);
    };
  };
  auto resize = [](uint32_t w, uint32_t h) {
    return [w, h](const fs::path& src, const fs::path& out) {
      return resize_step({.srcDir = src, .saveDir = out, .width = w, .height = h, .quality = 90}, true);
    };
  };
  const auto repair = [](const fs::path&, const fs::path&) { return repair_step(); };
  const Source progressive444 = [](uint32_t w, uint32_t h) {
    return camera_jpeg(photo_like(w, h, PixelType::RGB8), true, true);
  };
  const Source progressive420 = [](uint32_t w, uint32_t h) {
    return camera_jpeg(photo_like(w, h, PixelType::RGB8), true, false);
  };
  // Grain of every value: the JPEG encoder's output at quality 100 comes near its room.
  const Source noisy444 = [](uint32_t w, uint32_t h) {
    Picture p = make_picture(w, h, PixelType::RGB8);
    uint32_t seed = 5;
    for (uint8_t& v : p.data) seed = seed * 1664525u + 1013904223u, v = static_cast<uint8_t>(seed >> 24);
    return camera_jpeg(p, true, true);
  };
  const Source lossy = [](uint32_t w, uint32_t h) { return lossy_webp(photo_like(w, h, PixelType::RGB8)); };
  const TaskCase cases[] = {
      // Every format through the all-in-one task, saved in its own format.
      {"all-in-one, baseline JPEG", "a.jpg", as(ImageFormat::Jpeg, PixelType::RGB8), process(invert)},
      {"all-in-one, progressive 4:4:4 JPEG (its coefficients)", "a.jpg", progressive444, process(invert)},
      {"all-in-one, 8-bit PNG", "a.png", as(ImageFormat::Png, PixelType::RGB8), process(overwrite(invert))},
      {"all-in-one, 16-bit PNG", "a.png", as(ImageFormat::Png, PixelType::RGBA16), process(overwrite(invert))},
      {"all-in-one, GIF embossed (colours reduced)", "a.gif", as(ImageFormat::Gif, PixelType::RGB8),
       process(overwrite(emboss))},
      {"all-in-one, lossy WebP saved lossless", "a.webp", lossy, process(overwrite(invert))},
      {"all-in-one, WebP made grey (its RGB copy)", "a.webp", as(ImageFormat::Webp, PixelType::RGB8),
       process(overwrite([](ProcessAllArgs& a) { a.grayscale = true; }))},
      {"all-in-one, TIFF", "a.tif", as(ImageFormat::Tiff, PixelType::RGB8), process(overwrite(invert))},
      {"all-in-one, BMP", "a.bmp", as(ImageFormat::Bmp, PixelType::RGB8), process(overwrite(invert))},
      // Metadata stripping: a JPEG re-encoded in bands, others decoded whole, in place or not.
      {"strip, progressive JPEG in bands", "a.jpg", progressive420, strip(false)},
      // The decoder's coefficients stay while the encoder writes: at quality 100 its output
      // passes the margins of either alone.
      {"strip, progressive 4:4:4 JPEG in bands at quality 100", "a.jpg", noisy444, strip(false, 100), 2400, 1800},
      {"strip, lossy WebP to JPEG", "a.webp", lossy, strip(false)},
      {"strip in place, WebP (its frames checked)", "a.webp", lossy, strip(true)},
      {"strip in place, 16-bit PNG", "a.png", as(ImageFormat::Png, PixelType::RGBA16), strip(true)},
      // Repair: rewritten in its own format.
      {"repair, lossy WebP", "a.webp", lossy, repair},
      {"repair, progressive JPEG", "a.jpg", progressive444, repair},
      {"repair, GIF", "a.gif", as(ImageFormat::Gif, PixelType::RGB8), repair},
      // Resize: a JPEG shrunk through its planes, one decoded smaller, a WebP, a 16-bit PNG.
      {"resize, JPEG through its planes", "a.jpg", progressive420, resize(900, 600)},
      {"resize, JPEG decoded smaller", "a.jpg", as(ImageFormat::Jpeg, PixelType::RGB8), resize(300, 200)},
      {"resize, lossy WebP", "a.webp", lossy, resize(640, 480)},
      {"resize, 16-bit PNG enlarged", "a.png", as(ImageFormat::Png, PixelType::RGBA16), resize(1600, 1200)},
  };
  if (!can_reset_peak()) GTEST_SKIP() << "this system cannot reset a process's peak resident size";
  for (const TaskCase& c : cases) {
    TempDir dir;
    const PeakResult result = one_image_in_child(c, dir, c.width, c.height);
    if (const auto* failed = std::get_if<ChildFailed>(&result)) ADD_FAILURE() << c.what << ": " << failed->why;
    const ChildPeak* peak = std::get_if<ChildPeak>(&result);
    if (!peak) continue;
    EXPECT_GT(peak->reported, 0u) << c.what << ": the image failed";
    EXPECT_LE(peak->grown, peak->reported) << c.what;
    // Not far more either: the budget is what lets the workers run side by side.
    EXPECT_LE(peak->reported, 2 * peak->grown + sizeless()) << c.what;
  }
}

}  // namespace
