// The composition tasks: stickers on random bases grouped by title (fission) and a foreground
// on numbered random backgrounds (watermark fission).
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
// Eight lower-case letters drawn at random.
std::string random_name_suffix();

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

void register_compose_commands(CommandTable& table);
