// The batch family's commands.
#include "tasks/batch/batch.h"

// Registers the four batch tasks (strip, repair, resize and all-in-one) in the command table, each
// tying a command name to its argument record type and run function.
void register_batch_commands(CommandTable& t) {
  t.add_task<StripArgs>("task_strip", "信息抹除", strip_run);
  t.add_task<RepairArgs>("task_repair", "图片修复", repair_run);
  t.add_task<ResizeArgs>("task_resize", "分辨率调整", resize_run);
  t.add_task<ProcessAllArgs>("task_process_all", "综合处理", process_all_run);
}
