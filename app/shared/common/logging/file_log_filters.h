// Filters on the way into the log file: noise that would drown the file (per-packet
// probe chatter, routine peer messages) and INFO lines repeated within 5 s.
#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <cstdint>

namespace app {

// True for a line of pure noise; `text` is the redacted message.
bool shouldSkipNoisyFileLog(QStringView text);

// Lines about connection set-up and configuration changes are always kept.
bool isCriticalFileLog(QStringView text);

// Remembers the last written time of each INFO line (at most 256 keys) and drops a
// repeat written less than 5 s after it. Times are milliseconds since the epoch.
class DuplicateFileLogFilter {
 public:
  static constexpr std::int64_t kWindowMs = 5000;
  static constexpr std::size_t kMaxKeys = 256;

  // True when the line is dropped; otherwise it counts as written at `timeMs`.
  bool shouldSkip(QStringView label, QStringView tag, QStringView text, std::int64_t timeMs);
  std::size_t size() const { return static_cast<std::size_t>(lastWritten_.size()); }

 private:
  QHash<QString, std::int64_t> lastWritten_;
};

}  // namespace app
