/*
 * A first-in, first-out queue whose running character count changes with each push and take, so
 * the limits are checked without walking the lines.
 */
#include "app/shared/common/logging/pending_file_logs.h"

namespace app {

void PendingFileLogs::push(PendingFileLog line) {
  chars_ += line.message.size();
  lines_.push_back(std::move(line));
  // A single message over the character limit drains everything, itself included; the count is
  // then 0 and the loop ends.
  while (lines_.size() > kMaxLines || chars_ > kMaxChars) {
    chars_ -= lines_.front().message.size();
    lines_.pop_front();
  }
}

std::optional<PendingFileLog> PendingFileLogs::takeOldest() {
  if (lines_.empty()) {
    return std::nullopt;
  }
  PendingFileLog line = std::move(lines_.front());
  lines_.pop_front();
  chars_ -= line.message.size();
  return line;
}

void PendingFileLogs::clear() {
  lines_.clear();
  chars_ = 0;
}

}  // namespace app
