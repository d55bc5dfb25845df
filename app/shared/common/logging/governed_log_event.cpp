/*
 * Builds, renders and parses a closed set of structured log events. Creation is the gate: it
 * checks which fields may go with which event name and yields either an error or an event whose
 * attributes stand in a fixed order. Both renderers read those attributes, and the JSON line
 * carries the human message as its body. Decoding checks each member, sends the fields through the
 * same gate and accepts the record only if the message rendered again equals the stored body. The
 * approved host list is shared by the whole process and affects both creation and decoding.
 */
#include "app/shared/common/logging/governed_log_event.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <array>
#include <cmath>

#include "app/kit/clock.h"

namespace app {

namespace {

// The failure flag decides whether an event must carry an errorKind or must not.
struct NameRow {
  const char* wire;
  bool failure;
};

// Indexed by the numeric value of LogEventName, so the rows must stay in the enum's order; a
// swapped pair would exchange both text and failure rule. Decoding matches these same texts, so
// changing one makes records already written with the old text undecodable.
constexpr std::array<NameRow, kLogEventNameCount> kNames{{
    {"connection.endpoint.missing", false},    {"connection.restore.started", false},
    {"connection.restore.failed", true},       {"connection.init.succeeded", false},
    {"connection.init.failed", true},          {"connection.tunnel.succeeded", false},
    {"connection.shutdown.started", false},    {"connection.shutdown.succeeded", false},
    {"connection.shutdown.failed", true},      {"connection.reconnect.started", false},
    {"connection.reconnect.joined", false},    {"connection.reconnect.cancelled", false},
    {"connection.reconnect.succeeded", false}, {"connection.reconnect.failed", true},
    {"connection.snapshot.save.failed", true}, {"connection.cache.sync.failed", true},
    {"connection.address.parse.failed", true}, {"connection.obfuscation.stop.failed", true},
    {"connection.route.command.failed", true},
}};

// Handed out by mutable reference so that the setter replaces the very list that create() reads.
QStringList& approvedHosts() {
  static QStringList hosts{QStringLiteral("manager.orbelan.com"), QStringLiteral("yarv.orbelan.com")};
  return hosts;
}

// Accepts 1 to 128 ASCII letters, digits, underscores or hyphens. Blanks and "=" are excluded, so
// an ID cannot be mistaken for a further key=value pair in the human message.
bool isControlledNodeId(QStringView id) {
  if (id.isEmpty() || id.size() > 128) {
    return false;
  }
  for (QChar c : id) {
    const char16_t u = c.unicode();
    const bool ok =
        (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Inverts a to-text function by trying the values 0 to N-1, so the enum must be numbered from 0
// without gaps and N must match its size; a value beyond N would render but not decode. The
// comparison is exact, including case.
template <typename Enum, int N>
std::optional<Enum> fromText(QStringView text, QString (*textOf)(Enum)) {
  for (int i = 0; i < N; ++i) {
    if (textOf(static_cast<Enum>(i)) == text) {
      return static_cast<Enum>(i);
    }
  }
  return std::nullopt;
}

std::optional<LogEventName> eventNameFromWire(QStringView text) {
  return fromText<LogEventName, kLogEventNameCount>(text, &logEventWireText);
}

LogArgumentError argumentError(const char* argument, const char* message) {
  return LogArgumentError{QString::fromUtf8(argument), QString::fromUtf8(message)};
}

// A decimal integer of type int, optionally signed; nothing for anything else.
std::optional<int> parseDecimalInt(const QString& text) {
  thread_local const QRegularExpression kDecimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
  if (!kDecimal.match(text).hasMatch()) {
    return std::nullopt;
  }
  // Digits alone can still overflow: 99999999999 passes the pattern, but toInt reports failure and
  // the result is empty.
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

QString logTagText(LogTag tag) {
  switch (tag) {
    case LogTag::grpc:
      return QStringLiteral("GRPC");
    case LogTag::api:
      return QStringLiteral("API");
    case LogTag::vpn:
      return QStringLiteral("VPN");
  }
  return QStringLiteral("API");
}

// These words are written as the errorKind attribute and are also what decoding searches, so they
// must stay distinct and stable.
QString logEventErrorKindText(LogEventErrorKind kind) {
  switch (kind) {
    case LogEventErrorKind::serviceUnavailable:
      return QStringLiteral("service_unavailable");
    case LogEventErrorKind::timeout:
      return QStringLiteral("timeout");
    case LogEventErrorKind::cancelled:
      return QStringLiteral("cancelled");
    case LogEventErrorKind::unknown:
      return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

QString logManagerSourceText(LogManagerSource source) {
  return source == LogManagerSource::official ? QStringLiteral("official") : QStringLiteral("custom");
}

QString logEventWireText(LogEventName name) { return QString::fromLatin1(kNames[static_cast<std::size_t>(name)].wire); }

bool isFailureEvent(LogEventName name) { return kNames[static_cast<std::size_t>(name)].failure; }

QString governedLogDecodeFailureText(GovernedLogDecodeFailure failure) {
  switch (failure) {
    case GovernedLogDecodeFailure::invalidJson:
      return QStringLiteral("invalid_json");
    case GovernedLogDecodeFailure::unsupportedSchema:
      return QStringLiteral("unsupported_schema");
    case GovernedLogDecodeFailure::invalidRecord:
      return QStringLiteral("invalid_record");
  }
  return QStringLiteral("invalid_record");
}

QStringList GovernedLogEvent::approvedManagerHosts() { return approvedHosts(); }

// Replaces the whole list. Events that already exist keep their host, because the list is
// consulted only during create().
void GovernedLogEvent::setApprovedManagerHosts(QStringList hosts) { approvedHosts() = std::move(hosts); }

// The first rule that fails decides the error, and no event is built until all of them pass.
// Decoding relies on this too, so a rule tightened here also rejects older records that break it.
GovernedEventOrError GovernedLogEvent::create(LogEventName name, LogLevel level, LogTag tag,
                                              GovernedEventFields fields) {
  const bool failure = isFailureEvent(name);
  if (failure && !fields.errorKind) {
    return argumentError("errorKind", "Failure events require an errorKind");
  }
  if (!failure && fields.errorKind) {
    return argumentError("errorKind", "Non-failure events cannot contain an errorKind");
  }
  if (failure && level != LogLevel::warning && level != LogLevel::error) {
    return argumentError("level", "Failure events require WARNING or ERROR");
  }
  const bool hostOrPort = fields.managerHost.has_value() || fields.managerPort.has_value();
  if ((fields.managerSource || hostOrPort) && name != LogEventName::connectionInitSucceeded) {
    return argumentError("", "Manager endpoint fields are only valid on connection.init.succeeded");
  }
  // An absent source equals neither enum value and falls through to the last branch, where a host
  // or port on its own is refused.
  if (fields.managerSource == LogManagerSource::official) {
    // The host must equal a list entry exactly; a difference in case is enough to refuse it.
    const bool approved = fields.managerHost && approvedHosts().contains(*fields.managerHost);
    const bool validPort = fields.managerPort && *fields.managerPort >= 1 && *fields.managerPort <= 65535;
    if (!approved || !validPort) {
      return argumentError("", "Official Manager logs require an approved host and valid port");
    }
  } else if (fields.managerSource == LogManagerSource::custom) {
    if (hostOrPort) {
      return argumentError("", "Custom Manager logs cannot contain host or port");
    }
  } else if (hostOrPort) {
    return argumentError("", "Manager host and port require a source");
  }
  if (name == LogEventName::connectionTunnelSucceeded) {
    if (!fields.serviceNodeId || !isControlledNodeId(*fields.serviceNodeId)) {
      return argumentError("serviceNodeId", "Tunnel success requires a controlled service node ID");
    }
  } else if (fields.serviceNodeId) {
    return argumentError("serviceNodeId", "serviceNodeId is only valid on connection.tunnel.succeeded");
  }

  // Without a given time the process clock supplies it. Converting to UTC makes the rendered
  // timestamp end in Z whatever zone the caller used.
  QDateTime occurredAt = fields.occurredAt ? *fields.occurredAt : kit::processClock().wallNow();
  occurredAt = occurredAt.toUTC();
  // The order of these blocks is part of the record format: it fixes the order in the body, which
  // decoding compares as text. Moving one would make stored records with several attributes fail.
  std::vector<std::pair<QString, QString>> attributes;
  if (fields.errorKind) {
    attributes.emplace_back(QStringLiteral("errorKind"), logEventErrorKindText(*fields.errorKind));
  }
  if (fields.managerSource) {
    attributes.emplace_back(QStringLiteral("managerSource"), logManagerSourceText(*fields.managerSource));
  }
  if (fields.managerHost) {
    attributes.emplace_back(QStringLiteral("managerHost"), *fields.managerHost);
  }
  if (fields.managerPort) {
    attributes.emplace_back(QStringLiteral("managerPort"), QString::number(*fields.managerPort));
  }
  if (fields.serviceNodeId) {
    attributes.emplace_back(QStringLiteral("serviceNodeId"), *fields.serviceNodeId);
  }
  return GovernedLogEvent(name, level, tag, std::move(occurredAt), std::move(attributes));
}

QString GovernedLogEvent::renderHumanMessage() const {
  QString text = logEventWireText(name_);
  for (const auto& [key, value] : attributes_) {
    text.append(u' ').append(key).append(u'=').append(value);
  }
  return text;
}

QString GovernedLogEvent::toJsonLine() const {
  // QJsonObject sorts its keys; the line is written by hand to keep the documented order.
  QJsonObject attributes;
  for (const auto& [key, value] : attributes_) {
    attributes.insert(key, value);
  }
  // Lets the JSON library do the escaping by wrapping the text in a one-element array, then cuts
  // off the two brackets: ["a"] becomes "a" with its quotes kept.
  auto quoted = [](const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
  };
  QString attributesText = QStringLiteral("{");
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    if (i > 0) {
      attributesText.append(u',');
    }
    attributesText.append(quoted(attributes_[i].first)).append(u':').append(quoted(attributes_[i].second));
  }
  attributesText.append(u'}');
  // The multi-argument arg() fills all markers in one pass, so a "%1" inside a value stays as it
  // is; chained calls could expand it. The severity number goes in unquoted because decoding
  // requires a JSON number.
  return QStringLiteral(
             "{\"schemaVersion\":1,\"timestamp\":%1,\"severityNumber\":%2,\"severityText\":%3,"
             "\"tag\":%4,\"eventName\":%5,\"body\":%6,\"attributes\":%7}")
      .arg(quoted(occurredAt_.toString(Qt::ISODateWithMs)), QString::number(logLevelSeverity(level_)),
           quoted(logLevelLabel(level_)), quoted(logTagText(tag_)), quoted(logEventWireText(name_)),
           quoted(renderHumanMessage()), attributesText);
}

GovernedEventOrDecodeFailure GovernedLogEvent::fromJsonLine(QStringView line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    return GovernedLogDecodeFailure::invalidJson;
  }
  // Well-formed JSON of another shape, such as [1], counts as a bad record and not as bad JSON.
  if (!document.isObject()) {
    return GovernedLogDecodeFailure::invalidRecord;
  }
  return fromJsonMap(document.object());
}

GovernedEventOrDecodeFailure GovernedLogEvent::fromJsonMap(const QJsonObject& map) {
  constexpr auto invalid = GovernedLogDecodeFailure::invalidRecord;
  // The version is judged before the key set, so a record of another schema with different keys is
  // reported as unsupported and not as invalid.
  const QJsonValue schema = map.value(QStringLiteral("schemaVersion"));
  if (!schema.isDouble()) {
    return invalid;
  }
  const double version = schema.toDouble();
  if (version != 1.0) {
    // A whole number such as 2 names another schema; 1.5 cannot be a version and makes the record
    // invalid.
    return std::floor(version) == version ? GovernedLogDecodeFailure::unsupportedSchema : invalid;
  }

  static const QStringList kKeys{
      QStringLiteral("schemaVersion"), QStringLiteral("timestamp"), QStringLiteral("severityNumber"),
      QStringLiteral("severityText"),  QStringLiteral("tag"),       QStringLiteral("eventName"),
      QStringLiteral("body"),          QStringLiteral("attributes")};
  // Equal size together with the presence of each expected key rules out extra members, since keys
  // in a QJsonObject are unique.
  if (map.size() != kKeys.size()) {
    return invalid;
  }
  for (const QString& key : kKeys) {
    if (!map.contains(key)) {
      return invalid;
    }
  }

  const QJsonValue timestamp = map.value(QStringLiteral("timestamp"));
  const auto occurredAt = timestamp.isString() ? parseIsoDateTimeWithZone(timestamp.toString()) : std::nullopt;
  if (!occurredAt) {
    return invalid;
  }

  const QJsonValue severityText = map.value(QStringLiteral("severityText"));
  const QJsonValue tagText = map.value(QStringLiteral("tag"));
  const QJsonValue nameText = map.value(QStringLiteral("eventName"));
  if (!severityText.isString() || !tagText.isString() || !nameText.isString()) {
    return invalid;
  }
  const auto level = logLevelFromLabel(severityText.toString());
  const auto tag = fromText<LogTag, 3>(tagText.toString(), &logTagText);
  const auto name = eventNameFromWire(nameText.toString());
  if (!level || !tag || !name) {
    return invalid;
  }
  // The label determines the level; the number is a cross-check and must agree with it.
  const QJsonValue severityNumber = map.value(QStringLiteral("severityNumber"));
  if (!severityNumber.isDouble() || severityNumber.toDouble() != logLevelSeverity(*level)) {
    return invalid;
  }

  const QJsonValue attributesValue = map.value(QStringLiteral("attributes"));
  if (!attributesValue.isObject()) {
    return invalid;
  }
  const QJsonObject attributes = attributesValue.toObject();
  GovernedEventFields fields;
  fields.occurredAt = *occurredAt;
  // One unknown key or non-string value rejects the whole record. The order of iteration does not
  // matter, because create() lays the attributes out again in its own order.
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    if (!it.value().isString()) {
      return invalid;
    }
    const QString key = it.key();
    const QString value = it.value().toString();
    if (key == u"errorKind") {
      fields.errorKind = fromText<LogEventErrorKind, 4>(value, &logEventErrorKindText);
      if (!fields.errorKind) {
        return invalid;
      }
    } else if (key == u"managerSource") {
      fields.managerSource = fromText<LogManagerSource, 2>(value, &logManagerSourceText);
      if (!fields.managerSource) {
        return invalid;
      }
    } else if (key == u"managerHost") {
      fields.managerHost = value;
    } else if (key == u"managerPort") {
      // Only the number is kept, not its spelling: "0443" is read as 443, and the body must then
      // say managerPort=443.
      fields.managerPort = parseDecimalInt(value);
      if (!fields.managerPort) {
        return invalid;
      }
    } else if (key == u"serviceNodeId") {
      fields.serviceNodeId = value;
    } else {
      return invalid;
    }
  }

  // The host list in force now applies, not the one in force when the record was written. Any rule
  // broken here is reported simply as an invalid record.
  auto created = create(*name, *level, *tag, std::move(fields));
  auto* event = std::get_if<GovernedLogEvent>(&created);
  if (event == nullptr) {
    return invalid;
  }
  // The body must be exactly what the name and attributes render to, so a record cannot bring in
  // free text of its own.
  const QJsonValue body = map.value(QStringLiteral("body"));
  if (!body.isString() || body.toString() != event->renderHumanMessage()) {
    return invalid;
  }
  // The pointer refers into the local result of create(), so the event is moved out before that
  // result goes away.
  return std::move(*event);
}

// Yields the instant in UTC, or nothing when the text has no zone, does not match as a whole or
// names an impossible date or time.
std::optional<QDateTime> parseIsoDateTimeWithZone(QStringView text) {
  // Date, "T" or a blank, time with optional seconds and fraction, then Z or an offset.
  thread_local const QRegularExpression kIso(
      QStringLiteral("\\A(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
                     " ?(?:([zZ])|([+-])(\\d{2})(?::?(\\d{2}))?)\\z"));
  const auto match = kIso.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  auto number = [&](int group) { return match.capturedView(group).toInt(); };
  const QDate date(number(1), number(2), number(3));
  int milliseconds = 0;
  // Pads with zeros and cuts to three digits, so ".5" gives 500 ms and ".123987" gives 123,
  // truncated and not rounded.
  if (match.hasCaptured(7)) {
    const QString fraction = (match.captured(7) + QStringLiteral("00")).left(3);
    milliseconds = fraction.toInt();
  }
  const int hour = number(4);
  const int minute = number(5);
  const int second = match.hasCaptured(6) ? number(6) : 0;
  const QTime time(hour, minute, second, milliseconds);
  // The pattern checks only the number of digits; this is what refuses 30 February, hour 24 or
  // second 60.
  if (!date.isValid() || !time.isValid()) {
    return std::nullopt;
  }
  int offsetSeconds = 0;
  // The sign group is captured only for a numeric offset; with Z the offset stays 0.
  if (match.hasCaptured(9)) {
    const int hours = number(10);
    const int minutes = match.hasCaptured(11) ? number(11) : 0;
    if (hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    // For "-05:30" this gives (5 * 60 + 30) * 60 * -1 = -19800, so 10:00 local time becomes 15:30
    // UTC.
    offsetSeconds = (hours * 60 + minutes) * 60 * (match.capturedView(9) == u"-" ? -1 : 1);
  }
  const QDateTime local(date, time, Qt::OffsetFromUTC, offsetSeconds);
  return local.toUTC();
}

}  // namespace app
