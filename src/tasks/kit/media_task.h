// The media tool as tasks use it: found through the settings, installed on demand into the
// task's log. Built into the task library, which has the settings and the task context.
#pragma once

#include <filesystem>
#include <optional>

class App;
class TaskContext;

// The ffmpeg to run for the configured path in the settings, or none.
std::optional<std::filesystem::path> resolve_ffmpeg_from_state(App& app);
// For a running task: the ffmpeg found, else the installed component's, with the installation's
// progress and failure in the task's log; none, and no failure line, when the task was stopped.
std::optional<std::filesystem::path> ensure_ffmpeg(const TaskContext& ctx);
