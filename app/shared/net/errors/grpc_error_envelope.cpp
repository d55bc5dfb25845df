/*
 * Recognizes the manager's JSON error envelope in a status message and extracts its fields. The
 * tryParse overloads filter by failure type and status, then parseMessage applies the format
 * rules. Parsing is strict about code, reason and trace_id, where a wrong type rejects the whole
 * envelope, but lenient about meta and chain. A rejected message yields no value, which callers
 * treat as a failure without envelope.
 */
#include "app/shared/net/errors/grpc_error_envelope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/shared/common/errors/error_code_messages.h"

namespace neterrors {
namespace {

// Flattens any JSON value to a string: true becomes "true", and {"a": 1} becomes the compact text
// {"a":1}. Null falls to the default and gives an empty string.
QString asText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return value.toVariant().toString();
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default: return {};
  }
}

}  // namespace

std::optional<GrpcErrorEnvelope> GrpcErrorEnvelope::parseMessage(const QString& message) {
  const QString trimmed = message.trimmed();
  // A cheap test that spares ordinary status texts the JSON parser.
  if (!trimmed.startsWith(QLatin1Char('{')) || !trimmed.endsWith(QLatin1Char('}'))) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject object = doc.object();

  const QJsonValue code = object.value(QLatin1String("code"));
  // The code is the one mandatory field; text lookup and toast rules depend on it.
  if (!code.isString() || code.toString().isEmpty()) return std::nullopt;
  GrpcErrorEnvelope envelope;
  envelope.code = code.toString();

  const QJsonValue reason = object.value(QLatin1String("reason"));
  // Missing and null both mean "no reason", whereas an empty string is kept as a present but empty
  // one.
  if (!reason.isUndefined() && !reason.isNull()) {
    if (!reason.isString()) return std::nullopt;
    envelope.reason = reason.toString();
  }
  const QJsonValue traceId = object.value(QLatin1String("trace_id"));
  if (!traceId.isUndefined() && !traceId.isNull()) {
    if (!traceId.isString()) return std::nullopt;
    envelope.traceId = traceId.toString();
  }
  const QJsonValue meta = object.value(QLatin1String("meta"));
  // A meta of another type is ignored, leaving the map empty.
  if (meta.isObject()) {
    const QJsonObject entries = meta.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // Null entries are dropped here, while a null in chain stays as an empty string and keeps
      // the positions of its neighbours.
      if (!it.value().isNull() && !it.value().isUndefined()) envelope.meta.insert(it.key(), asText(it.value()));
    }
  }
  const QJsonValue chain = object.value(QLatin1String("chain"));
  if (chain.isArray()) {
    for (const QJsonValue& element : chain.toArray()) envelope.chain.append(asText(element));
  }
  return envelope;
}

std::optional<GrpcErrorEnvelope> GrpcErrorEnvelope::tryParse(int statusCode, const std::optional<QString>& message) {
  // An unavailable manager never answered; whatever the transport put there is not its envelope.
  if (statusCode == kStatusUnavailable) return std::nullopt;
  // A missing message becomes an empty string, which fails the brace test and gives no envelope.
  return parseMessage(message.value_or(QString()));
}

std::optional<GrpcErrorEnvelope> GrpcErrorEnvelope::tryParse(const CallFailure& failure) {
  if (!failure.isGrpc()) return std::nullopt;
  return tryParse(failure.statusCode, failure.statusMessage);
}

QString GrpcErrorEnvelope::localizedMessage(const QString& language) const {
  return errors::ErrorCodeMessages::localize(code, language, meta);
}

}  // namespace neterrors
