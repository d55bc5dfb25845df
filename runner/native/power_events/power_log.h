// The power diagnostics: "2025-03-07 08:05:09.042 [INFO] [POWER] text", local time,
// one line each on standard error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace runner::power {

std::string powerLogLine(std::string_view text, std::string_view level, std::chrono::system_clock::time_point at);
void logPower(std::string_view text, std::string_view level = "INFO");

}  // namespace runner::power
