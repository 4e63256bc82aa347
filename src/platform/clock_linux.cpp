// Local time through localtime_r.
#include <time.h>

#include "platform/clock.h"

namespace platform {

LocalTime local_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  // Division truncates toward zero, so times before the epoch give a negative remainder: -1500 ms
  // yields -1 s and -500, corrected to -2 s and 500.
  if (millis < 0) millis += 1000, secs -= 1;
  struct tm tm {};
  localtime_r(&secs, &tm);
  // tm_year counts years from 1900 and tm_mon counts months from 0.
  return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}, millis};
}

}  // namespace platform
