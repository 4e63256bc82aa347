// The video tools: the frame-grabbing task, which runs ffmpeg once per video of a folder.
#pragma once

#include <string>

#include "dispatcher.h"
#include "json/record.h"

struct VideoShotArgs {
  std::string videoDir;
  std::string saveDir;
  std::string mode;  // "interval", "at", anything else: the first picture
  double intervalSec = 0;
  double atSec = 0;
  static const record::Spec<VideoShotArgs>& record_spec();
};

// Grabs the asked frames of every video of the folder with ffmpeg, one run per video.
void video_shot_run(TaskContext& ctx, VideoShotArgs args);

void register_video_commands(CommandTable& table);
