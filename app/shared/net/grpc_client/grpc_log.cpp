/*
 * Forwards the channel's log lines and events to the application log, converting std::string to
 * QString on the way. Before a success event may name a host, the host is checked against the
 * approved list.
 */
#include "app/shared/net/grpc_client/grpc_log.h"

namespace orbelan::net::grpclog {
namespace {

QString text(const std::string& line) { return QString::fromStdString(line); }

}  // namespace

void info(const std::string& line) { app::logUtil().info(text(line)); }
void success(const std::string& line) { app::logUtil().success(text(line)); }
void warning(const std::string& line) { app::logUtil().warning(text(line)); }
void error(const std::string& line) { app::logUtil().error(text(line)); }

void event(app::LogEventName name, app::LogLevel level, std::optional<app::LogEventErrorKind> errorKind) {
  app::logUtil().event(name, level, app::LogTag::grpc, errorKind);
}

app::ManagerEndpoint managerEndpointFor(const std::string& host, int port) {
  const QString clean = text(host).trimmed().toLower();
  // The host is compared trimmed and in lower case, and that cleaned form is what the event
  // carries. Port 0 or 65536 fails even for an approved host.
  if (port > 0 && port < 65536 && app::GovernedLogEvent::approvedManagerHosts().contains(clean)) {
    return {clean, port, app::LogManagerSource::official};
  }
  return {};
}

void initSucceeded(const std::string& host, int port) {
  app::logUtil().event(app::LogEventName::connectionInitSucceeded, app::LogLevel::info, app::LogTag::grpc,
                       std::nullopt, managerEndpointFor(host, port));
}

}  // namespace orbelan::net::grpclog
