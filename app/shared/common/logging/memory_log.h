// The in-memory log shown by the settings log dialog: the redacted lines of this
// session, at most the last 40,000 characters. Lives on the application's loop.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "app/kit/observable.h"

namespace app {

class MemoryLog {
 public:
  static constexpr qsizetype kMaxChars = 40'000;

  // The last 40,000 characters of everything appended since the last clear.
  QString text() const;
  qsizetype size() const { return std::min(buffer_.size(), kMaxChars); }
  // Appends the line and "\n".
  void appendLine(const QString& line);
  void clear();
  // Called after every change; read text() for the contents.
  kit::Subscription listen(std::function<void()> listener);

 private:
  // Holds at least the last kMaxChars characters; trimmed in steps so an append
  // does not move the whole text each time.
  QString buffer_;
  kit::Observable<std::uint64_t> revision_;
};

}  // namespace app
