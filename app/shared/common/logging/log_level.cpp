#include "app/shared/common/logging/log_level.h"

namespace app {

QString logLevelLabel(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return QStringLiteral("DEBUG");
    case LogLevel::info:
      return QStringLiteral("INFO");
    case LogLevel::warning:
      return QStringLiteral("WARNING");
    case LogLevel::error:
      return QStringLiteral("ERROR");
  }
  return QStringLiteral("INFO");
}

int logLevelSeverity(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return 5;
    case LogLevel::info:
      return 9;
    case LogLevel::warning:
      return 13;
    case LogLevel::error:
      return 17;
  }
  return 9;
}

std::optional<LogLevel> logLevelFromLabel(const QString& label) {
  for (LogLevel candidate : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
    if (logLevelLabel(candidate) == label) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace app
