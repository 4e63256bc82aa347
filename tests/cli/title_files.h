// Title and copy files that no cover task takes, made for the tests of the tasks that read them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

// In the folder: a file one byte past 8 MiB (sparse), one saved in a legacy Chinese code page, a
// FIFO and a link to a device; each with the reader's error text that names it, in name order.
inline std::vector<std::pair<fs::path, std::string>> unreadable_title_files(const TempDir& dir) {
  const fs::path device = dir / "device.txt", fifo = dir / "fifo.txt";
  fs::create_symlink("/dev/zero", device);
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path gbk = dir.write("gbk.txt", "\xC4\xE3\xBA\xC3\n");
  const fs::path large = dir.write("large.txt", "");
  fs::resize_file(large, (size_t{8} << 20) + 1);
  return {
      {device, "读取文件失败 " + device.string() + "：不是普通文件"},
      {fifo, "读取文件失败 " + fifo.string() + "：不是普通文件"},
      {gbk, gbk.string() + " 不是 UTF-8 编码的文本"},
      {large, "读取文件失败 " + large.string() + "：大小超过 8 MiB 的上限"},
  };
}
