// The embedding step stores a file's exact bytes inside the program.
#include <gtest/gtest.h>

#include <string>

#include "embedded/test_blob.h"

TEST(Embed, StoredBytesMatchTheFile) {
  auto bytes = test_blob();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("blob\0\xff", 6));
}
