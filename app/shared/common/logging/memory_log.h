// The in-memory log shown by the settings log dialog: the redacted lines of this
// session, at most the last 40,000 characters. Lives on the application's loop.
// A replacement (the log viewer's refresh from today's file) is kept whole until the
// next appended line trims it.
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
  // What the log holds: the last 40,000 characters of everything appended since the
  // last clear or replace, or a replacement whole until the next append.
  QString text() const;
  qsizetype size() const { return whole_ ? buffer_.size() : std::min(buffer_.size(), kMaxChars); }
  // Appends the line and "\n".
  void appendLine(const QString& line);
  void clear();
  // Replaces everything with `text`, kept whole until the next append trims it.
  void replace(const QString& text);

  // What the last change did, for a view that follows the log without laying the
  // whole text out again: an append of `appendedText` to the end (after which the
  // text keeps at most its last 40,000 characters), or a new text.
  enum class ChangeKind { appended, reset };
  ChangeKind lastChangeKind() const { return lastKind_; }
  const QString& lastAppendedText() const { return lastAppended_; }
  // Called after every change; read text() for the contents.
  kit::Subscription listen(std::function<void()> listener);

 private:
  // Holds at least the last kMaxChars characters; trimmed in steps so an append
  // does not move the whole text each time.
  QString buffer_;
  bool whole_ = false;  // a replacement not yet trimmed
  ChangeKind lastKind_ = ChangeKind::reset;
  QString lastAppended_;
  kit::Observable<std::uint64_t> revision_;
};

}  // namespace app
