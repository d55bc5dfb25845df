// The in-memory log shown by the settings log dialog: the redacted lines of this
// session, at most the last 40,000 characters. Lives on the application's loop.
#pragma once

#include <QString>

#include <functional>

#include "app/kit/observable.h"

namespace app {

class MemoryLog {
 public:
  static constexpr qsizetype kMaxChars = 40'000;

  const QString& text() const { return text_.value(); }
  // Appends the line and "\n", then keeps only the last 40,000 characters.
  void appendLine(const QString& line);
  void clear();
  // Called with the whole text after every change.
  kit::Subscription listen(std::function<void(const QString&)> listener) { return text_.listen(std::move(listener)); }

 private:
  kit::Observable<QString> text_;
};

}  // namespace app
