// Rule collages: grids of base pictures with an optional first image and a sticker, each
// picture described by a rule text that no other picture of the run repeats.
#pragma once

#include <cstdint>
#include <string>

#include "dispatcher.h"

struct CollageArgs {
  std::string baseDir;
  std::string stickerDir;
  bool useFirstImage = false;
  std::string firstImageDir;
  std::string saveDir;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t cols = 0;
  uint32_t rows = 0;
  std::string selection;
  uint32_t maxUsePerBase = 0;
  std::string stickerMode;
  std::string quantityMode;
  uint32_t fixedQty = 0;
  bool highQuality = false;
  bool preview = false;
  static const record::Spec<CollageArgs>& record_spec();
};

// Most cells one picture may have; a larger grid is refused before anything is read.
inline constexpr uint64_t kMaxCollageCells = 10000;

// Makes numbered JPEG collages ("1.jpg", "2.jpg", ...) in the save folder until the wanted
// number is reached, the bases or first images run out, or the task is stopped.
void collage_run(TaskContext& ctx, CollageArgs args);

void register_collage_commands(CommandTable& table);
