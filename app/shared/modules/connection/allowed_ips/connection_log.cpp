/*
 * Routes each line or event to its hook when one is set, and otherwise to the application log. A
 * hook replaces the log rather than adding to it, and the two hooks work independently.
 */
#include "app/shared/modules/connection/allowed_ips/connection_log.h"

#include <QString>

#include "app/shared/common/logging/log_utils.h"

namespace connection {

// Only borrows the logger, which must outlive this object and its copies.
ConnectionLog ConnectionLog::into(app::LogUtils& logs) {
  ConnectionLog log;
  log.logs = &logs;
  return log;
}

// Resolved at each write, so logs may be set after construction.
app::LogUtils& ConnectionLog::target() const { return logs != nullptr ? *logs : app::logUtil(); }

void ConnectionLog::write(LogLevel level, const std::string& tag, const std::string& text) const {
  if (line) {
    line(level, tag, text);
    return;
  }
  target().log(QString::fromStdString(text), level, QString::fromStdString(tag));
}

void ConnectionLog::fileOnly(const std::string& text, const std::string& tag) const {
  if (line) {
    line(LogLevel::info, tag, text);
    return;
  }
  target().log(QString::fromStdString(text), LogLevel::info, QString::fromStdString(tag), app::LogTarget::file);
}

void ConnectionLog::governed(const GovernedEvent& e) const {
  if (event) {
    event(e);
    return;
  }
  // These events are failure events with an error kind, so no rule of theirs can break.
  target().event(e.name, e.level, e.tag, e.errorKind);
}

}  // namespace connection
