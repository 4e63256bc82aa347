// Local wall-clock time (the system's time zone).
#pragma once

#include <chrono>

namespace platform {

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};

LocalTime local_time(std::chrono::system_clock::time_point t);

}  // namespace platform
