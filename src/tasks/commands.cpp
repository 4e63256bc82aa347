// The task families' commands, one register function each.
#include "tasks/commands.h"

void register_task_commands(CommandTable& t) {
  register_sorting_commands(t);
  register_batch_commands(t);
  register_hidden_text_commands(t);
  register_video_commands(t);
  register_cover_commands(t);
  register_compose_commands(t);
}
