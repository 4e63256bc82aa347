// The composition tasks: stickers on random bases grouped by title (fission).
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

void register_compose_commands(CommandTable& table);
