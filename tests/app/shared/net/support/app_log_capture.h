// The application log as the tests of the manager channel and the version check
// read it: the lines of the memory log since the capture started or was cleared.
#pragma once

#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "app/shared/common/logging/log_redaction.h"
#include "app/shared/common/logging/log_utils.h"
#include "tests/support/kit/virtual_loop.h"

namespace testsupport {

class AppLogCapture {
 public:
  struct Line {
    std::string level;
    std::string tag;
    std::string message;
  };

  explicit AppLogCapture(VirtualLoop& loop) {
    QStandardPaths::setTestModeEnabled(true);  // the process logger's folder stays out of the user's data
    loop.run(app::logUtil().enterAccountTransition());  // lines are kept until an account is known
    clear();
  }

  void clear() { app::logUtil().clearMemoryLog(); }

  std::vector<Line> lines() const {
    static const QRegularExpression shape(QStringLiteral(R"(^.*? \[([A-Z]+)\] \[([^\]]*)\] (.*)$)"));
    std::vector<Line> out;
    for (const QString& text : app::logUtil().memoryLog().text().split(u'\n', Qt::SkipEmptyParts)) {
      const auto match = shape.match(text);
      if (match.hasMatch()) {
        out.push_back({match.captured(1).toStdString(), match.captured(2).toStdString(), match.captured(3).toStdString()});
      }
    }
    return out;
  }

  // `part` goes through the filters every stored line goes through (masking).
  bool contains(const std::string& part) const {
    const std::string stored = app::sanitizeFileMessage(QString::fromStdString(part)).toStdString();
    for (const Line& line : lines()) {
      if (line.message.find(stored) != std::string::npos) return true;
    }
    return false;
  }

  // Governed events named `event` (with " errorKind=..." when it is a failure).
  int eventCount(const std::string& event) const {
    int count = 0;
    for (const Line& line : lines()) {
      if (line.message == event || line.message.rfind(event + " ", 0) == 0) ++count;
    }
    return count;
  }

  std::string dump() const { return app::logUtil().memoryLog().text().toStdString(); }
};

}  // namespace testsupport
