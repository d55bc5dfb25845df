/*
 * Formats and writes the power diagnostics.
 */
#include "runner/native/power_events/power_log.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

namespace runner::power {

std::string powerLogLine(std::string_view text, std::string_view level, std::chrono::system_clock::time_point at) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Only the part below one second is kept: a count ending in 9042 ms gives 42, printed as 042. A
  // negative count leaves a negative remainder, so 1000 is added and -958 becomes 42.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}] [POWER] {}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis, level, text);
}

void logPower(std::string_view text, std::string_view level) {
  std::string line = powerLogLine(text, level, std::chrono::system_clock::now()) + "\n";
  // Text and newline go out in one call, so lines from different threads do not mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace runner::power
