// Each concern adds its commands to the one table through its register function.
#pragma once

#include "dispatcher.h"

void register_general_commands(CommandTable& table);
void register_font_commands(CommandTable& table);
void register_render_commands(CommandTable& table);
void register_media_tool_commands(CommandTable& table);
void register_update_commands(CommandTable& table);
void register_task_commands(CommandTable& table);
