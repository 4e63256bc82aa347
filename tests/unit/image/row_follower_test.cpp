// The encoder that follows a picture's rows: the bytes whichever thread encodes them, and a
// picture given up part made.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "image/codecs.h"
#include "image/row_follower.h"
#include "image_test_util.h"

namespace {

// Copies the rows [top, bottom) of `from` into `to`.
void paint(Picture& to, const Picture& from, uint32_t top, uint32_t bottom) {
  std::copy(from.row(top), from.row(top) + from.stride() * (bottom - top), to.row(top));
}

}  // namespace

TEST(RowFollower, TheBytesAreThoseOfThePictureWhicheverThreadEncodesIt) {
  // Rows painted here as the encoder follows them; all of them painted by the work its thread
  // does first; no thread, or that work failing, leaving them to `ready` and this thread.
  enum class Way { Following, FirstOnItsThread, NoThread, FirstFails };
  const Picture whole = pattern_picture(45, 70, PixelType::RGBA8);
  EncodedBytes want;
  ASSERT_TRUE(encode_jpeg(whole, 80, want, JpegGrey::AsRgb).ok());
  for (Way way : {Way::Following, Way::FirstOnItsThread, Way::NoThread, Way::FirstFails}) {
    SCOPED_TRACE(static_cast<int>(way));
    Picture picture = make_picture(whole.width, whole.height, PixelType::RGBA8);
    EncodedBytes got = "left from before";
    RowFollower encoder(picture, 80, got);
    std::thread::id first_ran_on;
    if (way == Way::Following) {
      ASSERT_TRUE(encoder.start());
      for (uint32_t y = 0; y < whole.height; y += 16) {
        const uint32_t bottom = std::min(y + 16, whole.height);
        paint(picture, whole, y, bottom);
        encoder.open_to(bottom);
      }
    } else if (way == Way::FirstOnItsThread) {
      ASSERT_TRUE(encoder.start([&] {
        first_ran_on = std::this_thread::get_id();
        paint(picture, whole, 0, whole.height);
      }));
    } else if (way == Way::FirstFails) {
      ASSERT_TRUE(encoder.start([] { throw std::runtime_error("no layout"); }));
    }
    bool readied = false;
    EXPECT_TRUE(encoder.finish([&] {
      readied = true;
      paint(picture, whole, 0, whole.height);
    }));
    EXPECT_EQ(readied, way == Way::NoThread || way == Way::FirstFails);
    EXPECT_TRUE(got == want);
    if (way == Way::FirstOnItsThread) { EXPECT_NE(first_ran_on, std::this_thread::get_id()); }
  }
}

TEST(RowFollower, APictureGivenUpPartMadeEndsItsEncoder) {
  // Half the rows final, then given up, or left without a finish: either way the encoder's
  // thread ends and is waited for (a hang fails the test by its time limit).
  const Picture whole = pattern_picture(30, 40, PixelType::RGBA8);
  for (bool explicitly : {true, false}) {
    Picture picture = whole;
    EncodedBytes out;
    RowFollower encoder(picture, 90, out);
    ASSERT_TRUE(encoder.start());
    encoder.open_to(20);
    if (explicitly) encoder.give_up();
  }
}
