// The opener on Linux: xdg-open from PATH, one argument, no shell.
#include "platform/opener.h"
#include "platform/process.h"

namespace platform {

Status open_with_system(const std::string& target) { return start_detached("xdg-open", {target}); }

}  // namespace platform
