// Turns governed-event JSON lines of a log file back into ordinary log lines when a
// file is shown or exported; every other line stays as stored.
#pragma once

#include <QString>
#include <QStringView>

namespace app {

struct LogFileRenderResult {
  QString text;
};

class LogFileContentRenderer {
 public:
  // A line that starts with "{" (after blanks) becomes "<local time> [LABEL] [TAG]
  // <message>", or "[WARNING] [LOG] log.record.unreadable reason=<why>" when it is
  // not a valid event. Content without such lines comes back unchanged.
  static LogFileRenderResult render(QStringView content);
};

}  // namespace app
