/*
 * Holds the log text in one buffer that may grow to twice the limit before it is cut, while text()
 * hands out only the allowed tail. Each change records its kind and appended text first and raises
 * the revision last, because the revision is what calls the listeners and they read that record.
 */
#include "app/shared/common/logging/memory_log.h"

namespace app {

QString MemoryLog::text() const {
  return !whole_ && buffer_.size() > kMaxChars ? buffer_.right(kMaxChars) : buffer_;
}

void MemoryLog::appendLine(const QString& line) {
  buffer_.append(line).append(u'\n');
  if (whole_) {
    // The replacement's first trim: a view has to take the new text whole.
    whole_ = false;
    if (buffer_.size() > kMaxChars) buffer_.remove(0, buffer_.size() - kMaxChars);
    lastKind_ = ChangeKind::reset;
    lastAppended_.clear();
  } else {
    // With 79,990 characters held, a 20-character line and its newline make 80,011, and the cut
    // leaves the last 40,000.
    if (buffer_.size() > 2 * kMaxChars) buffer_.remove(0, buffer_.size() - kMaxChars);
    lastKind_ = ChangeKind::appended;
    lastAppended_ = line + u'\n';
  }
  revision_.set(revision_.value() + 1);
}

void MemoryLog::clear() {
  if (buffer_.isEmpty()) {
    return;
  }
  buffer_.clear();
  whole_ = false;
  lastKind_ = ChangeKind::reset;
  lastAppended_.clear();
  revision_.set(revision_.value() + 1);
}

void MemoryLog::replace(const QString& text) {
  buffer_ = text;
  whole_ = true;
  lastKind_ = ChangeKind::reset;
  lastAppended_.clear();
  revision_.set(revision_.value() + 1);
}

kit::Subscription MemoryLog::listen(std::function<void()> listener) {
  return revision_.listen([listener = std::move(listener)](const std::uint64_t&) { listener(); });
}

}  // namespace app
