/*
 * Connects the host's logging hooks to the log module's functions, so that the host itself needs
 * no knowledge of that module.
 */
#include "tunnel_service/service/service_log_binding.h"

#include "tunnel_service/logging/log.h"

namespace tunnelsvc {

HostLogging serviceLogBinding() {
  HostLogging logging;
  logging.sink = [](const std::string& line) { logMessage(line); };
  // Start-up lines go through a separate function, so that they do not depend on the logging
  // switch.
  logging.startupSink = [](const std::string& line) { logMessageEvenWhenOff(line); };
  logging.enterConsoleMode = [] { setLogConsoleMode(true); };
  logging.setClientUid = [](std::optional<uid_t> uid) { setLogClientUid(uid); };
  return logging;
}

}  // namespace tunnelsvc
