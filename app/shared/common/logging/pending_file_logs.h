// Lines logged before the account is confirmed wait here, oldest first, bounded to
// 500 lines and 262,144 characters of message; on overflow the oldest are lost.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>

#include "app/shared/common/logging/log_level.h"

namespace app {

// One buffered line, already in its stored form except for the file it goes to.
struct PendingFileLog {
  QString message;  // after the first sanitising step; its length is what counts
  LogLevel level = LogLevel::info;
  QString tag;       // normalised
  QString fileTag;   // the tag the file line is filed under
  QString fileText;  // the redacted message
  QDateTime createdAt;
  QString timeText;  // createdAt as written in the line
};

class PendingFileLogs {
 public:
  static constexpr std::size_t kMaxLines = 500;
  static constexpr std::int64_t kMaxChars = 262'144;

  void push(PendingFileLog line);
  std::optional<PendingFileLog> takeOldest();
  void clear();

  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }
  std::int64_t chars() const { return chars_; }
  const std::deque<PendingFileLog>& lines() const { return lines_; }

 private:
  std::deque<PendingFileLog> lines_;
  std::int64_t chars_ = 0;
};

}  // namespace app
