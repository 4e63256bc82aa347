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
    register_sorting_commands(t);
    register_batch_commands(t);
    register_hidden_text_commands(t);
    register_video_commands(t);
    register_cover_commands(t);
    register_compose_commands(t);
    register_ai_cover_commands(t);
    register_cover_title_commands(t);
    register_collage_commands(t);
    return t;
  }();
  return table;
}
