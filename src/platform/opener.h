// Showing a folder in the file browser and opening a web address in the browser.
#pragma once

#include <string>

#include "util/result.h"

namespace platform {

// Starts the system's opener with exactly this one argument and does not wait for it.
Status open_with_system(const std::string& target);

}  // namespace platform
