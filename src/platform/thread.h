// Detached threads with a chosen stack reservation.
#pragma once

#include <cstddef>
#include <functional>

#include "util/result.h"

namespace platform {

inline constexpr size_t kDefaultStack = 2 * 1024 * 1024;

// Starts `body` on a new detached thread; fails with the system's text when it cannot start.
Status start_thread(std::function<void()> body, size_t stack_size = kDefaultStack);

}  // namespace platform
