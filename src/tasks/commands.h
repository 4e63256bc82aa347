// Every task family adds its commands through its own register function; the command table
// calls register_task_commands once.
#pragma once

#include "dispatcher.h"

void register_batch_commands(CommandTable& table);
void register_sorting_commands(CommandTable& table);
void register_cover_commands(CommandTable& table);
void register_compose_commands(CommandTable& table);
void register_video_commands(CommandTable& table);
void register_hidden_text_commands(CommandTable& table);

void register_task_commands(CommandTable& table);
