// The all-in-one task's hold on the memory budget against what its work on one image really
// allocates, counted by this program's own allocator (the codec libraries' small mallocs aside).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "image/codecs.h"
#include "support/counted_memory.h"
#include "support/temp_dir.h"
#include "tasks/batch/batch.h"

namespace {

// Smooth colours with grain, so the encoders meet a photo's work.
Picture grainy(uint32_t w, uint32_t h, PixelType type) {
  Picture p = make_picture(w, h, type);
  uint32_t seed = 1;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = p.row(y);
    for (size_t i = 0; i < p.stride(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = static_cast<uint8_t>(i / 7 + y / 3 + (seed >> 29));
    }
  }
  return p;
}

// A JPEG whose EXIF orientation (6) turns it a quarter when opened.
std::string turned_jpeg(const Picture& p) {
  std::string jpeg;
  EXPECT_TRUE(encode_jpeg(p, 95, jpeg).ok());
  const std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>((body.size() + 2) >> 8) +
                           static_cast<char>((body.size() + 2) & 0xFF) + body;
  return jpeg.insert(2, app1);
}

std::string encoded(ImageFormat format, const Picture& p) {
  std::string out;
  EXPECT_TRUE(encode_image(format, p, 90, out).ok());
  return out;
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
      {"16-bit PNG turned 45 degrees", "deep.png", encoded(ImageFormat::Png, grainy(600, 400, PixelType::RGBA16)),
       [](ProcessAllArgs& a) { a.rotateEnabled = true, a.rotateDegrees = 45; }},
      // ... and what it keeps from that copy is small once resized.
      {"16-bit PNG turned 30 degrees, made small", "deep-small.png",
       encoded(ImageFormat::Png, grainy(600, 400, PixelType::RGBA16)),
       [](ProcessAllArgs& a) {
         a.rotateEnabled = true, a.rotateDegrees = 30, a.resizeEnabled = true, a.resizeW = 60, a.resizeH = 40;
       }},
      // The orientation turns the photo while it opens; the encoder's output comes on top of both pictures.
      {"JPEG turned by its orientation, inverted", "photo.jpg", turned_jpeg(grainy(600, 400, PixelType::RGB8)),
       [](ProcessAllArgs& a) { a.invert = true; }},
      // The GIF encoder makes an RGBA8 copy of the grey picture and an index a pixel.
      {"GIF made grey", "anim.gif", encoded(ImageFormat::Gif, grainy(600, 400, PixelType::RGBA8)),
       [](ProcessAllArgs& a) { a.grayscale = true; }},
  };
  for (const Case& c : cases) {
    const fs::path picture = dir.write("src/" + c.name, c.bytes);
    ProcessAllArgs args;
    args.srcDir = picture.parent_path(), args.saveDir = out, args.quality = 90;
    c.ask(args);
    const Held held = run_one(args, picture);
    EXPECT_LE(held.peak, held.hold) << c.what;
    // Not much more either: what is never held at once is not added up.
    EXPECT_LE(held.hold, 2 * held.peak) << c.what;
  }
}

}  // namespace
