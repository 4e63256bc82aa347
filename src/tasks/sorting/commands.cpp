// The sorting family's commands.
#include "tasks/sorting/sorting.h"

// Registers the four sorting tasks under their command names and display titles, binding each
// argument record type to its run function.
void register_sorting_commands(CommandTable& t) {
  t.add_task<ClassifyMediaArgs>("task_classify_media", "素材分类", classify_media_run);
  t.add_task<UndoClassifyArgs>("task_undo_classify", "撤销分类", undo_classify_run);
  t.add_task<ClassifyOrientArgs>("task_classify_orient", "横竖屏分类", classify_orient_run);
  t.add_task<ClassifyDateArgs>("task_classify_date", "日期分类", classify_date_run);
}
