// Local wall-clock time (the system's time zone).
#pragma once

#include <chrono>

#include "util/text.h"

namespace platform {

struct LocalTime : text::DateTime {
  int millisecond;
};

LocalTime local_time(std::chrono::system_clock::time_point t);

}  // namespace platform
