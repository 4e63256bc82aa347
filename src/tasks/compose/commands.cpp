// The composition family's commands.
#include "tasks/compose/compose.h"

// Adds the three composition tasks to the command table, each pairing a command name and label
// with its argument record and run function.
void register_compose_commands(CommandTable& t) {
  t.add_task<FissionArgs>("task_fission", "图文裂变", fission_run);
  t.add_task<WatermarkFissionArgs>("task_watermark_fission", "图片加水印", watermark_fission_run);
  t.add_task<CollageArgs>("task_collage", "规则拼图", collage_run);
}
