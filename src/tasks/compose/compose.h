// The composition tasks: stickers on random bases grouped by title (fission), a foreground on
// numbered random backgrounds (watermark fission) and rule collages.
#pragma once

#include <cstdint>
#include <string>

#include "dispatcher.h"

struct FissionArgs {
  std::string baseDir;
  std::string pngDir;
  std::string saveDir;
  std::string titles;
  std::string qtyMode;
  uint32_t fixedQty = 0;
  std::string baseHandling;
  std::string moveDir;
  uint32_t quality = 0;
  static const record::Spec<FissionArgs>& record_spec();
};

// Makes one folder per group, named after the next title, holding every sticker centred on a
// base drawn at random; then keeps, moves or deletes each used base.
void fission_run(TaskContext& ctx, FissionArgs args);

struct WatermarkFissionArgs {
  std::string fgDir;
  std::string bgDir;
  std::string saveDir;
  std::string fgMode;
  std::string bgCountMode;
  uint32_t fixedCount = 0;
  std::string position;
  uint32_t transparency = 0;
  uint32_t quality = 0;
  static const record::Spec<WatermarkFissionArgs>& record_spec();
};

// Lays every PNG foreground at its keypad place over backgrounds drawn at random (each at most
// once per run in "fixed" mode) and saves each picture as "{n}_{foreground}_{background}.jpg".
void watermark_fission_run(TaskContext& ctx, WatermarkFissionArgs args);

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

void register_compose_commands(CommandTable& table);
