#include "app/shared/common/logging/memory_log.h"

namespace app {

QString MemoryLog::text() const { return buffer_.size() > kMaxChars ? buffer_.right(kMaxChars) : buffer_; }

void MemoryLog::appendLine(const QString& line) {
  buffer_.append(line).append(u'\n');
  if (buffer_.size() > 2 * kMaxChars) {
    buffer_.remove(0, buffer_.size() - kMaxChars);
  }
  revision_.set(revision_.value() + 1);
}

void MemoryLog::clear() {
  if (buffer_.isEmpty()) {
    return;
  }
  buffer_.clear();
  revision_.set(revision_.value() + 1);
}

kit::Subscription MemoryLog::listen(std::function<void()> listener) {
  return revision_.listen([listener = std::move(listener)](const std::uint64_t&) { listener(); });
}

}  // namespace app
