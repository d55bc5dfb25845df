// The manager's JSON error envelope, carried in a failed call's status message:
// {"code": "...", "meta": {...}, "reason": "...", "chain": [...], "trace_id": "..."}.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/shared/net/errors/call_failure.h"

namespace neterrors {

struct GrpcErrorEnvelope {
  QString code;
  QMap<QString, QString> meta;
  std::optional<QString> reason;
  std::optional<QString> traceId;
  QStringList chain;

  // No envelope for status 14 (UNAVAILABLE) or a message that is not one.
  static std::optional<GrpcErrorEnvelope> tryParse(int statusCode, const std::optional<QString>& message);
  static std::optional<GrpcErrorEnvelope> tryParse(const CallFailure& failure);
  // The envelope rules alone, whatever the status.
  static std::optional<GrpcErrorEnvelope> parseMessage(const QString& message);

  QString localizedMessage(const QString& language) const;
};

}  // namespace neterrors
