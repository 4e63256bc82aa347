// The cover tasks' commands.
#include "tasks/covers.h"

void register_cover_commands(CommandTable& t) {
  t.add_task<CoverMatchArgs>("task_cover_match", "封面匹配", cover_match_run);
}
