#pragma once

// The manager channel's log lines and governed connection events, written to the
// application log (logUtil()); events carry tag "grpc".

#include "app/shared/common/logging/governed_log_event.h"
#include "app/shared/common/logging/log_utils.h"

#include <optional>
#include <string>

namespace orbelan::net::grpclog {

void info(const std::string& text);
void success(const std::string& text);
void warning(const std::string& text);
void error(const std::string& text);

// A governed event of the channel; failure events need an error kind.
void event(app::LogEventName name, app::LogLevel level, std::optional<app::LogEventErrorKind> errorKind = {});

// "connection.init.succeeded" names the manager: host and port only for an
// official manager host with a valid port, otherwise source custom alone.
app::ManagerEndpoint managerEndpointFor(const std::string& host, int port);
void initSucceeded(const std::string& host, int port);

}  // namespace orbelan::net::grpclog
