#include "app/shared/common/logging/memory_log.h"

namespace app {

void MemoryLog::appendLine(const QString& line) {
  text_.update([&](QString& text) {
    text.append(line).append(u'\n');
    if (text.size() > kMaxChars) {
      text.remove(0, text.size() - kMaxChars);
    }
  });
}

void MemoryLog::clear() {
  if (!text_.value().isEmpty()) {
    text_.set(QString());
  }
}

}  // namespace app
