// Whether the web-view runtime is installed, asked of its library; and the process id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The installed web-view runtime's version ("2.50.6"), or none when its library cannot be
// loaded or gives no version.
std::optional<std::string> webview_runtime_version();

// This process's id.
uint32_t current_process_id();

}  // namespace platform
