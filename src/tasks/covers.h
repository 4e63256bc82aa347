// The cover tasks: covers placed next to videos under the videos' names.
#pragma once

#include <string>

#include "dispatcher.h"

struct CoverMatchArgs {
  std::string coverDir;
  std::string videoDir;
  bool recursive = false;
  bool deleteUsed = false;
  static const record::Spec<CoverMatchArgs>& record_spec();
};

// Gives every MP4 video a cover drawn at random from the cover folder, moved or copied next to
// it under the video's name.
void cover_match_run(TaskContext& ctx, CoverMatchArgs args);

void register_cover_commands(CommandTable& table);
