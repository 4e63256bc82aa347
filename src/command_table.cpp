// The table of every built command, assembled once from each concern's register function.
#include "commands.h"

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_general_commands(t);
    register_font_commands(t);
    register_render_commands(t);
    register_media_tool_commands(t);
    register_update_commands(t);
    register_task_commands(t);
    return t;
  }();
  return table;
}
