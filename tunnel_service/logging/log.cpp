/*
 * Gives the process one shared ServiceLog and plain functions that forward to it, so callers can
 * log or change settings without holding the object.
 */
#include "tunnel_service/logging/log.h"

namespace tunnelsvc {

ServiceLog& processServiceLog() {
  // Built on first use, and the language makes that initialization thread-safe, so the first
  // callers may race.
  static ServiceLog instance;
  return instance;
}

void logMessage(const std::string& line) { processServiceLog().log(line); }
void logMessageEvenWhenOff(const std::string& line) { processServiceLog().logEvenWhenOff(line); }
void setLogPath(const std::string& folderUtf8) { processServiceLog().setLogPath(folderUtf8); }
void setLoggingEnabled(bool enabled) { processServiceLog().setLoggingEnabled(enabled); }
void setLogConsoleMode(bool consoleMode) { processServiceLog().setConsoleMode(consoleMode); }
void setLogClientUid(std::optional<uid_t> uid) { processServiceLog().setClientUid(uid); }

void resetProcessServiceLog(ServiceLogEnvironment environment) {
  processServiceLog().reset(std::move(environment));
}

}  // namespace tunnelsvc
