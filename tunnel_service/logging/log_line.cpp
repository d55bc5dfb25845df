/*
 * Builds the text of log lines and daily file names, and derives a level from a message by plain
 * substring search.
 */
#include "tunnel_service/logging/log_line.h"

#include <fmt/format.h>

namespace tunnelsvc {

std::string_view logLevelFor(std::string_view message) {
  const auto has = [message](std::string_view word) {
    return message.find(word) != std::string_view::npos;
  };
  // Error words win over warning words: "skip: bad route" is ERROR. The blank in "bad " keeps
  // "badge" from matching.
  if (has("fail") || has("error") || has("bad ")) {
    return "ERROR";
  }
  if (has("warn") || has("skip") || has("drop")) {
    return "WARNING";
  }
  return "INFO";
}

std::string formatLogLine(const LocalTime& t, std::string_view level, std::string_view message) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}] [TUNNELSVC] {}\r\n", t.year,
                     t.month, t.day, t.hour, t.minute, t.second, t.millisecond, level, message);
}

std::string dailyLogFileName(const LocalTime& date) {
  return fmt::format("yarv-tunnel-{:04}{:02}{:02}.txt", date.year, date.month, date.day);
}

}  // namespace tunnelsvc
