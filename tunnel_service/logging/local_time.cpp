/*
 * Reads the wall clock once and splits it into local calendar fields, so milliseconds and seconds
 * belong to the same instant.
 */
#include "tunnel_service/logging/local_time.h"

#include <ctime>

namespace tunnelsvc {

LocalTime systemLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &parts);
  LocalTime t;
  // tm counts years from 1900 and months from 0: 124 and 2 mean March 2024.
  t.year = static_cast<unsigned>(parts.tm_year + 1900);
  t.month = static_cast<unsigned>(parts.tm_mon + 1);
  t.day = static_cast<unsigned>(parts.tm_mday);
  t.hour = static_cast<unsigned>(parts.tm_hour);
  t.minute = static_cast<unsigned>(parts.tm_min);
  t.second = static_cast<unsigned>(parts.tm_sec);
  t.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
  return t;
}

}  // namespace tunnelsvc
