// The video family's commands.
#include "tasks/video/video.h"

void register_video_commands(CommandTable& t) {
  t.add_task<VideoShotArgs>("task_video_shot", "视频截图", video_shot_run);
}
