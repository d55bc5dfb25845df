// Governed connection events: a closed list of event names, each with rules on the
// attributes it may carry, so a log never says more about the manager or the
// service node than allowed. A custom manager's address is never logged; an
// official manager's host and port only on "connection.init.succeeded".
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/shared/common/logging/log_level.h"

namespace app {

enum class LogTag { grpc, api, vpn };
QString logTagText(LogTag tag);

enum class LogEventErrorKind { serviceUnavailable, timeout, cancelled, unknown };
QString logEventErrorKindText(LogEventErrorKind kind);

enum class LogManagerSource { official, custom };
QString logManagerSourceText(LogManagerSource source);

enum class LogEventName {
  connectionEndpointMissing,
  connectionRestoreStarted,
  connectionRestoreFailed,
  connectionInitSucceeded,
  connectionInitFailed,
  connectionTunnelSucceeded,
  connectionShutdownStarted,
  connectionShutdownSucceeded,
  connectionShutdownFailed,
  connectionReconnectStarted,
  connectionReconnectJoined,
  connectionReconnectCancelled,
  connectionReconnectSucceeded,
  connectionReconnectFailed,
  connectionSnapshotSaveFailed,
  connectionCacheSyncFailed,
  connectionAddressParseFailed,
  connectionObfuscationStopFailed,
  connectionRouteCommandFailed,
};
inline constexpr int kLogEventNameCount = 19;
// "connection.init.failed" and so on.
QString logEventWireText(LogEventName name);
// Failure events carry an error kind and are logged at WARNING or ERROR.
bool isFailureEvent(LogEventName name);

// A broken rule of GovernedLogEvent::create: the argument and the message.
struct LogArgumentError {
  QString argumentName;  // empty when the rule names none
  QString message;
};

enum class GovernedLogDecodeFailure { invalidJson, unsupportedSchema, invalidRecord };
// "invalid_json", "unsupported_schema", "invalid_record".
QString governedLogDecodeFailureText(GovernedLogDecodeFailure failure);

// The optional parts of an event; occurredAt defaults to now (the kit's clock).
struct GovernedEventFields {
  std::optional<LogEventErrorKind> errorKind;
  std::optional<LogManagerSource> managerSource;
  std::optional<QString> managerHost;
  std::optional<int> managerPort;
  std::optional<QString> serviceNodeId;
  std::optional<QDateTime> occurredAt;
};

class GovernedLogEvent;
using GovernedEventOrError = std::variant<GovernedLogEvent, LogArgumentError>;
using GovernedEventOrDecodeFailure = std::variant<GovernedLogEvent, GovernedLogDecodeFailure>;

// One immutable, validated event. Attributes keep the order errorKind,
// managerSource, managerHost, managerPort, serviceNodeId.
class GovernedLogEvent {
 public:
  static GovernedEventOrError create(LogEventName name, LogLevel level, LogTag tag, GovernedEventFields fields = {});

  static GovernedEventOrDecodeFailure fromJsonLine(QStringView line);
  static GovernedEventOrDecodeFailure fromJsonMap(const QJsonObject& map);

  LogEventName name() const { return name_; }
  LogLevel level() const { return level_; }
  LogTag tag() const { return tag_; }
  // Always UTC.
  const QDateTime& occurredAt() const { return occurredAt_; }
  const std::vector<std::pair<QString, QString>>& attributes() const { return attributes_; }

  // The wire name, then " key=value" for each attribute in order.
  QString renderHumanMessage() const;
  // The eight-key JSON line (no line break), as the tunnel plug-in writes it.
  QString toJsonLine() const;

  // Approved official manager hosts (compared exactly); a build setting, set at
  // start-up before anything logs.
  static QStringList approvedManagerHosts();
  static void setApprovedManagerHosts(QStringList hosts);

 private:
  GovernedLogEvent(LogEventName name, LogLevel level, LogTag tag, QDateTime occurredAt,
                   std::vector<std::pair<QString, QString>> attributes)
      : name_(name), level_(level), tag_(tag), occurredAt_(std::move(occurredAt)), attributes_(std::move(attributes)) {}

  LogEventName name_;
  LogLevel level_;
  LogTag tag_;
  QDateTime occurredAt_;
  std::vector<std::pair<QString, QString>> attributes_;
};

// Reads an ISO 8601 date and time that carries a zone designator (Z or an offset);
// nothing for any other text. The result is in UTC.
std::optional<QDateTime> parseIsoDateTimeWithZone(QStringView text);

}  // namespace app
