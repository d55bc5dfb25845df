#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "tunnel_service/logging/service_log.h"

namespace tunnelsvc {

// The service's process-wide log. `logMessage` is the service's LogSink.
void logMessage(const std::string& line);
// A sink that reaches standard error (the journal) even while the log is off.
void logMessageEvenWhenOff(const std::string& line);
void setLogPath(const std::string& folderUtf8);
void setLoggingEnabled(bool enabled);
void setLogConsoleMode(bool consoleMode);
void setLogClientUid(std::optional<uid_t> uid);

// The instance behind the functions above.
ServiceLog& processServiceLog();

// Test hook: back to the starting state (off, no folder, not console) with the
// given environment. Only while no other thread logs.
void resetProcessServiceLog(ServiceLogEnvironment environment = {});

}  // namespace tunnelsvc
