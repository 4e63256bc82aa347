// AI-style covers: each title drawn as styled art text over a background cut to the cover size.
#pragma once

#include <cstdint>
#include <string>

#include "dispatcher.h"

struct AiCoverArgs {
  std::string bgDir;
  std::string bgUse;
  std::string titleSource;
  std::string videoDir;
  std::string txtPath;
  std::string fixedText;
  std::string theme;
  std::string effect;
  std::string font;
  double textWidth = 0;
  double topRatio = 0;
  uint32_t wrapChars = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool sizeFromBg = false;
  std::string outFormat;
  uint32_t quality = 0;
  std::string saveDir;
  bool livePreview = false;
  static const record::Spec<AiCoverArgs>& record_spec();
};

// One cover per title (from a title file, video file names or typed text), its background taken
// in order or at random, written as JPEG or PNG; the first cover and every fifth go to the page.
void ai_cover_run(TaskContext& ctx, AiCoverArgs args);

void register_ai_cover_commands(CommandTable& table);
