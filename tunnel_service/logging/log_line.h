#pragma once

#include <string>
#include <string_view>

#include "tunnel_service/logging/local_time.h"

namespace tunnelsvc {

// "ERROR", "WARNING" or "INFO", from case-sensitive words in the message:
// "fail", "error", "bad " first, then "warn", "skip", "drop".
std::string_view logLevelFor(std::string_view message);

// "YYYY-MM-DD hh:mm:ss.mmm [LEVEL] [TUNNELSVC] message\r\n"
std::string formatLogLine(const LocalTime& time, std::string_view level, std::string_view message);

// "yarv-tunnel-YYYYMMDD.txt"
std::string dailyLogFileName(const LocalTime& date);

// Prefix of console and debugger lines.
inline constexpr std::string_view kConsolePrefix = "[yarv-tunnel-svc] ";

}  // namespace tunnelsvc
