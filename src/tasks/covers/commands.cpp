// The cover family's commands.
#include "tasks/covers/covers.h"

// Registers each cover task under its command name and page label, with its argument record and
// run function.
void register_cover_commands(CommandTable& t) {
  t.add_task<CoverMatchArgs>("task_cover_match", "封面匹配", cover_match_run);
  t.add_task<AiCoverArgs>("task_ai_cover", "AI封面", ai_cover_run);
  t.add_task<CoverTextArgs>("task_cover_text", "封面制作", cover_text_run);
  t.add_task<BatchTuwenArgs>("task_batch_tuwen", "图文批量", batch_tuwen_run);
}
