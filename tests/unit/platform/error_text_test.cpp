// The system's error text as worker threads ask for it at once. This program stands in a strerror
// that shares one buffer between threads, as a C library may, and is slow to fill it: a text
// taken from it names another thread's error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

extern "C" char* strerror(int code) noexcept {
  static char shared[64];
  std::snprintf(shared, sizeof shared, "Error number %d", code);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return shared;
}

namespace {

TEST(ErrorText, EachThreadGetsTheTextOfItsOwnError) {
  std::vector<std::thread> threads;
  std::vector<std::string> texts(8);
  for (int t = 0; t < 8; ++t) {
    // Numbers the C library has no text for, so it writes each one out.
    threads.emplace_back([t, &texts] {
      for (int i = 0; i < 20; ++i) {
        const int code = 5000 + t;
        const std::string text = platform::os_error_text(code);
        if (text.find(std::to_string(code) + " (os error") == std::string::npos) texts[t] = text;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(texts[t], "") << "error " << 5000 + t;
  EXPECT_EQ(platform::os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
