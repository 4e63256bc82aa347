// The tasks' commands: each family registers its own from its commands.cpp.
#include "commands.h"
#include "tasks/batch/batch.h"
#include "tasks/compose/compose.h"
#include "tasks/covers/covers.h"
#include "tasks/hidden_text/hidden_text.h"
#include "tasks/sorting/sorting.h"
#include "tasks/video/video.h"

void register_task_commands(CommandTable& t) {
  register_sorting_commands(t);
  register_batch_commands(t);
  register_hidden_text_commands(t);
  register_video_commands(t);
  register_cover_commands(t);
  register_compose_commands(t);
}
