// Levels and targets of application log lines.
#pragma once

#include <QString>
#include <optional>

namespace app {

// In severity order. Debug lines never reach the memory log or a file.
enum class LogLevel { debug, info, warning, error };

// Where LogUtils::log sends a line; `console` reaches neither memory nor file.
enum class LogTarget { both, file, console };

// "DEBUG", "INFO", "WARNING", "ERROR": the text between brackets in every line.
QString logLevelLabel(LogLevel level);
// 5, 9, 13, 17: used by governed events only.
int logLevelSeverity(LogLevel level);
// The level whose label is `label`, if any.
std::optional<LogLevel> logLevelFromLabel(const QString& label);

}  // namespace app
