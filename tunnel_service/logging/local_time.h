#pragma once

#include <functional>

namespace tunnelsvc {

// Broken-down local wall-clock time, as the log stamps and file names need it.
struct LocalTime {
  unsigned year = 1970;
  unsigned month = 1;  // 1-12
  unsigned day = 1;    // 1-31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;
};

using LocalClock = std::function<LocalTime()>;

// The machine's local time now (localtime_r).
LocalTime systemLocalTime();

}  // namespace tunnelsvc
