// Each concern adds its commands to the one table through its register function.
#pragma once

#include "dispatcher.h"

void register_general_commands(CommandTable& table);
void register_font_commands(CommandTable& table);
void register_render_commands(CommandTable& table);
void register_media_tool_commands(CommandTable& table);
void register_update_commands(CommandTable& table);
void register_sorting_commands(CommandTable& table);
void register_batch_commands(CommandTable& table);
void register_hidden_text_commands(CommandTable& table);
void register_video_commands(CommandTable& table);
void register_cover_commands(CommandTable& table);
void register_compose_commands(CommandTable& table);
void register_ai_cover_commands(CommandTable& table);
void register_cover_title_commands(CommandTable& table);
void register_collage_commands(CommandTable& table);
