// Where the connection module writes its log lines and governed events. Unless a
// test sets its hooks, everything goes to the application log (`logUtil()`).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/shared/common/logging/governed_log_event.h"
#include "app/shared/common/logging/log_level.h"

namespace app {
class LogUtils;
}

namespace connection {

using LogLevel = app::LogLevel;

struct GovernedEvent {
  app::LogEventName name;
  LogLevel level = LogLevel::error;
  app::LogTag tag = app::LogTag::vpn;
  std::optional<app::LogEventErrorKind> errorKind = app::LogEventErrorKind::unknown;
};

struct ConnectionLog {
  // Test hooks; an unset hook leaves its lines or events to the application log.
  // File-only lines reach `line` as info lines.
  std::function<void(LogLevel, const std::string& tag, const std::string& text)> line;
  std::function<void(const GovernedEvent&)> event;
  // The application log written to when a hook is unset; none is `logUtil()`.
  app::LogUtils* logs = nullptr;

  // Writes into `logs` instead of the process's logger.
  static ConnectionLog into(app::LogUtils& logs);

  void info(const std::string& text, const std::string& tag = {}) const { write(LogLevel::info, tag, text); }
  void warning(const std::string& text, const std::string& tag = {}) const { write(LogLevel::warning, tag, text); }
  void error(const std::string& text, const std::string& tag = {}) const { write(LogLevel::error, tag, text); }
  // An info line for the log file (and the in-memory log), never the console.
  void fileOnly(const std::string& text, const std::string& tag) const;
  void governed(const GovernedEvent& e) const;

 private:
  void write(LogLevel level, const std::string& tag, const std::string& text) const;
  app::LogUtils& target() const;
};

}  // namespace connection
