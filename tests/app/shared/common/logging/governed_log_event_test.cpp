// Governed events: the validation table, the JSON line and rendering it back.
#include "app/shared/common/logging/governed_log_event.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <variant>

#include "app/shared/common/logging/log_file_renderer.h"
#include "tests/app/shared/common/logging/qstring_printer.h"
#include "tests/app/shared/common/logging/scoped_time_zone.h"

namespace app {
namespace {

// Gives an empty string when the result holds an event, which lets the table below use "" for a
// valid row. An error with an empty message would therefore look like success here.
QString errorOf(const GovernedEventOrError& result) {
  const auto* error = std::get_if<LogArgumentError>(&result);
  return error != nullptr ? error->message : QString();
}

// Messages are compared in full, so a row pins both that the event is refused and which rule
// speaks. Rewording a message in the validator means changing it here too.
TEST(GovernedLogEvent, ValidationTable) {
  using N = LogEventName;
  using L = LogLevel;
  // One character past the longest accepted ID; the row with 128 characters passes.
  const QString longId(129, u'a');
  // Fields a row does not name stay unset, so each row spells out only what matters to its rule.
  const struct {
    const char* name;
    N event;
    L level;
    GovernedEventFields fields;
    const char* message;  // empty: valid
  } cases[] = {
      {"failure without kind", N::connectionInitFailed, L::error, {}, "Failure events require an errorKind"},
      {"success with kind",
       N::connectionRestoreStarted,
       L::info,
       {.errorKind = LogEventErrorKind::timeout},
       "Non-failure events cannot contain an errorKind"},
      {"failure at info",
       N::connectionInitFailed,
       L::info,
       {.errorKind = LogEventErrorKind::timeout},
       "Failure events require WARNING or ERROR"},
      {"failure at warning", N::connectionReconnectFailed, L::warning, {.errorKind = LogEventErrorKind::cancelled}, ""},
      {"source on another event",
       N::connectionInitFailed,
       L::error,
       {.errorKind = LogEventErrorKind::unknown, .managerSource = LogManagerSource::custom},
       "Manager endpoint fields are only valid on connection.init.succeeded"},
      {"custom with host",
       N::connectionInitSucceeded,
       L::info,
       {.managerSource = LogManagerSource::custom, .managerHost = QString("m.example.com")},
       "Custom Manager logs cannot contain host or port"},
      {"custom alone", N::connectionInitSucceeded, L::info, {.managerSource = LogManagerSource::custom}, ""},
      {"official unapproved host",
       N::connectionInitSucceeded,
       L::info,
       {.managerSource = LogManagerSource::official, .managerHost = QString("m.example.com"), .managerPort = 443},
       "Official Manager logs require an approved host and valid port"},
      {"official port 0",
       N::connectionInitSucceeded,
       L::info,
       {.managerSource = LogManagerSource::official, .managerHost = QString("manager.orbelan.com"), .managerPort = 0},
       "Official Manager logs require an approved host and valid port"},
      {"official without port",
       N::connectionInitSucceeded,
       L::info,
       {.managerSource = LogManagerSource::official, .managerHost = QString("manager.orbelan.com")},
       "Official Manager logs require an approved host and valid port"},
      {"official",
       N::connectionInitSucceeded,
       L::info,
       {.managerSource = LogManagerSource::official, .managerHost = QString("manager.orbelan.com"), .managerPort = 443},
       ""},
      {"port without source",
       N::connectionInitSucceeded,
       L::info,
       {.managerPort = 443},
       "Manager host and port require a source"},
      {"tunnel without node",
       N::connectionTunnelSucceeded,
       L::info,
       {},
       "Tunnel success requires a controlled service node ID"},
      {"tunnel node too long",
       N::connectionTunnelSucceeded,
       L::info,
       {.serviceNodeId = longId},
       "Tunnel success requires a controlled service node ID"},
      {"tunnel node with a blank",
       N::connectionTunnelSucceeded,
       L::info,
       {.serviceNodeId = QString("a b")},
       "Tunnel success requires a controlled service node ID"},
      {"tunnel node", N::connectionTunnelSucceeded, L::info, {.serviceNodeId = QString(128, u'Z')}, ""},
      {"node on another event",
       N::connectionShutdownStarted,
       L::info,
       {.serviceNodeId = QString("n1")},
       "serviceNodeId is only valid on connection.tunnel.succeeded"},
  };
  // Each case goes through the same factory, and the row name is printed on a mismatch because
  // several rows share one message.
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(GovernedLogEvent::create(c.event, c.level, LogTag::grpc, c.fields)), QString::fromUtf8(c.message))
        << c.name;
  }
  // The table checks messages only, so the name of the offending argument is checked here on its
  // own.
  const auto noKind = GovernedLogEvent::create(N::connectionInitFailed, L::error, LogTag::grpc);
  EXPECT_EQ(std::get<LogArgumentError>(noKind).argumentName, "errorKind");
}

TEST(GovernedLogEvent, NamesAndHumanMessage) {
  EXPECT_EQ(logEventWireText(LogEventName::connectionEndpointMissing), "connection.endpoint.missing");
  EXPECT_EQ(logEventWireText(LogEventName::connectionSnapshotSaveFailed), "connection.snapshot.save.failed");
  EXPECT_EQ(logEventWireText(LogEventName::connectionRouteCommandFailed), "connection.route.command.failed");
  // The cast walks the values from 0 to the count minus one, which works only while the
  // enumerators are numbered without gaps from zero. A new failure event has to raise the expected
  // 9.
  int failures = 0;
  for (int i = 0; i < kLogEventNameCount; ++i) {
    failures += isFailureEvent(static_cast<LogEventName>(i)) ? 1 : 0;
  }
  EXPECT_EQ(failures, 9);

  // std::get throws when create returned an error, so an event that is wrongly refused fails the
  // test at this point.
  const auto plain = std::get<GovernedLogEvent>(
      GovernedLogEvent::create(LogEventName::connectionReconnectStarted, LogLevel::info, LogTag::vpn));
  // With no fields set, the message is the bare event name with no trailing blank.
  EXPECT_EQ(plain.renderHumanMessage(), "connection.reconnect.started");
  const auto failed = std::get<GovernedLogEvent>(GovernedLogEvent::create(
      LogEventName::connectionInitFailed, LogLevel::warning, LogTag::grpc, {.errorKind = LogEventErrorKind::timeout}));
  EXPECT_EQ(failed.renderHumanMessage(), "connection.init.failed errorKind=timeout");
  const auto joined = std::get<GovernedLogEvent>(GovernedLogEvent::create(
      LogEventName::connectionInitSucceeded, LogLevel::info, LogTag::grpc,
      {.managerSource = LogManagerSource::official, .managerHost = QString("yarv.orbelan.com"), .managerPort = 7926}));
  // The order source, host, port is part of the format: the JSON line stores this text as its
  // body, and decoding refuses a record whose body differs from it.
  EXPECT_EQ(joined.renderHumanMessage(),
            "connection.init.succeeded managerSource=official managerHost=yarv.orbelan.com managerPort=7926");
}

// 17:15:02.117 at +08:00 is 09:15:02.117 in UTC.
TEST(GovernedLogEvent, OccurredAtIsHeldInUtc) {
  const QDateTime shanghai(QDate(2025, 3, 1), QTime(17, 15, 2, 117), Qt::OffsetFromUTC, 8 * 3600);
  const auto event = std::get<GovernedLogEvent>(GovernedLogEvent::create(
      LogEventName::connectionRestoreStarted, LogLevel::info, LogTag::api, {.occurredAt = shanghai}));
  // Checked apart from the value because QDateTime compares instants: the Shanghai time would
  // equal the UTC one even if it had been stored unconverted.
  EXPECT_EQ(event.occurredAt().timeSpec(), Qt::UTC);
  EXPECT_EQ(event.occurredAt(), QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 117), Qt::UTC));
}

// Builds one record with fixed severity, tag and event name, so a case varies only the parts it
// passes in. Nothing is escaped: attributes must be a finished JSON object, and extra must start
// with a comma because it lands just before the closing brace, after the eight standard keys.
QString line(const QString& timestamp, const QString& attributes, const QString& body, int schema = 1,
             const QString& extra = {}) {
  // The schema number fills %1 first, then one call fills %2 to %5 together. Filling them in a
  // single pass keeps a percent sign inside one value from being taken as a marker for the next.
  return QStringLiteral(
             "{\"schemaVersion\":%1,\"timestamp\":\"%2\",\"severityNumber\":13,\"severityText\":\"WARNING\","
             "\"tag\":\"GRPC\",\"eventName\":\"connection.init.failed\",\"body\":\"%3\",\"attributes\":%4%5}")
      .arg(schema)
      .arg(timestamp, body, attributes, extra);
}

// Bad records fall into three kinds: text that does not parse, a schema other than 1, and
// well-formed JSON that breaks a rule of the record. "rule broken" shows that decoding also
// applies the creation rules, since a failure event without an errorKind is refused even though
// its body matches its empty attributes.
TEST(GovernedLogEvent, JsonLineDecodeTable) {
  const QString ts = "2025-03-01T09:15:02.117Z";
  const QString attrs = "{\"errorKind\":\"timeout\"}";
  const QString body = "connection.init.failed errorKind=timeout";
  using F = GovernedLogDecodeFailure;
  const struct {
    const char* name;
    QString line;
    std::optional<F> failure;  // none: decodes
  } cases[] = {
      {"valid", line(ts, attrs, body), std::nullopt},
      {"offset zone", line("2025-03-01T17:15:02+08:00", attrs, body), std::nullopt},
      {"not json", "{", F::invalidJson},
      {"array", "[1]", F::invalidRecord},
      {"schema 2", line(ts, attrs, body, 2), F::unsupportedSchema},
      {"ninth key", line(ts, attrs, body, 1, ",\"x\":1"), F::invalidRecord},
      {"body differs", line(ts, attrs, "connection.init.failed"), F::invalidRecord},
      {"no zone", line("2025-03-01T09:15:02.117", attrs, body), F::invalidRecord},
      {"unknown attribute", line(ts, "{\"errorKind\":\"timeout\",\"x\":\"1\"}", body), F::invalidRecord},
      {"number attribute", line(ts, "{\"errorKind\":1}", body), F::invalidRecord},
      {"unknown kind", line(ts, "{\"errorKind\":\"slow\"}", "connection.init.failed errorKind=slow"), F::invalidRecord},
      {"rule broken", line(ts, "{}", "connection.init.failed"), F::invalidRecord},
  };
  // Rows with a failure must decode to exactly that failure; rows without one must give an event.
  for (const auto& c : cases) {
    const auto decoded = GovernedLogEvent::fromJsonLine(c.line);
    if (c.failure) {
      // Has to be fatal, because std::get on the next line would throw if the line had decoded
      // after all.
      ASSERT_TRUE(std::holds_alternative<GovernedLogDecodeFailure>(decoded)) << c.name;
      EXPECT_EQ(std::get<GovernedLogDecodeFailure>(decoded), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<GovernedLogEvent>(decoded)) << c.name;
    }
  }
  // Only the number changes, from 13 to 17, while the text stays WARNING. The two must agree, so
  // the record is refused although each field is well formed.
  const QString wrongSeverity = line(ts, attrs, body).replace("\"severityNumber\":13", "\"severityNumber\":17");
  EXPECT_EQ(std::get<GovernedLogDecodeFailure>(GovernedLogEvent::fromJsonLine(wrongSeverity)), F::invalidRecord);
}

// Writes an event, pins the exact line, then reads it back. The exact text matters because lines
// already on disk have to stay readable.
TEST(GovernedLogEvent, JsonLineRoundTrip) {
  const auto event = std::get<GovernedLogEvent>(
      GovernedLogEvent::create(LogEventName::connectionInitSucceeded, LogLevel::info, LogTag::grpc,
                               {.managerSource = LogManagerSource::official,
                                .managerHost = QString("manager.orbelan.com"),
                                .managerPort = 443,
                                .occurredAt = QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 117), Qt::UTC)}));
  const QString json = event.toJsonLine();
  // Compared as a string, so key order counts as well. The port appears as the string "443", in
  // line with the decode table, which refuses a number as an attribute value.
  EXPECT_EQ(json,
            "{\"schemaVersion\":1,\"timestamp\":\"2025-03-01T09:15:02.117Z\",\"severityNumber\":9,"
            "\"severityText\":\"INFO\",\"tag\":\"GRPC\",\"eventName\":\"connection.init.succeeded\","
            "\"body\":\"connection.init.succeeded managerSource=official managerHost=manager.orbelan.com "
            "managerPort=443\",\"attributes\":{\"managerSource\":\"official\",\"managerHost\":"
            "\"manager.orbelan.com\",\"managerPort\":\"443\"}}");
  // The event read back is compared through its message and its time, which together cover the
  // name, the manager fields and the milliseconds.
  const auto back = std::get<GovernedLogEvent>(GovernedLogEvent::fromJsonLine(json));
  EXPECT_EQ(back.renderHumanMessage(), event.renderHumanMessage());
  EXPECT_EQ(back.occurredAt(), event.occurredAt());
}

TEST(LogFileRenderer, RendersEventLinesAndKeepsTheRest) {
  // Event lines store UTC and are shown in local time, so the zone is fixed here: 09:15:02.117Z
  // must come out as 17:15:02.117.
  ScopedTimeZone shanghai("Asia/Shanghai");
  const QString ts = "2025-03-01T09:15:02.117Z";
  // Five lines in turn: plain text, a valid event, an indented event with schema 2, a lone brace,
  // and an event whose body does not match its attributes.
  const QString content = "2025-03-01 17:15:01.000 [INFO] [VPN] tunnel up\n" +
                          line(ts, "{\"errorKind\":\"timeout\"}", "connection.init.failed errorKind=timeout") + "\n  " +
                          line(ts, "{}", "x", 2) + "\n{\n" + line(ts, "{\"errorKind\":\"timeout\"}", "other") + "\n";
  // Plain text passes through untouched, while each line that cannot be decoded becomes a fixed
  // notice carrying the reason and none of the original text. The notice has no timestamp. The
  // indented line is still recognised as a record, so leading blanks do not make it plain text.
  EXPECT_EQ(LogFileContentRenderer::render(content).text,
            "2025-03-01 17:15:01.000 [INFO] [VPN] tunnel up\n"
            "2025-03-01 17:15:02.117 [WARNING] [GRPC] connection.init.failed errorKind=timeout\n"
            "[WARNING] [LOG] log.record.unreadable reason=unsupported_schema\n"
            "[WARNING] [LOG] log.record.unreadable reason=invalid_json\n"
            "[WARNING] [LOG] log.record.unreadable reason=invalid_record\n");
}

// The mixed line endings, the indented line and the blank last line must all survive byte for
// byte, so rendering may not split and rejoin such a file in a way that normalises it.
TEST(LogFileRenderer, FileWithoutEventLinesIsUnchanged) {
  const QString content = "a [INFO] [APP] one\r\n  b\n\n";
  EXPECT_EQ(LogFileContentRenderer::render(content).text, content);
}

// Covers the accepted spellings: a blank in place of the T, and an offset without a colon.
TEST(GovernedLogEvent, TimestampForms) {
  EXPECT_EQ(parseIsoDateTimeWithZone(u"2025-03-01 09:15:02Z"), QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2), Qt::UTC));
  // The fourth fraction digit is cut, leaving 123 ms. An offset of -01:30 lies behind UTC, so
  // 09:15:02 becomes 10:45:02.
  EXPECT_EQ(parseIsoDateTimeWithZone(u"2025-03-01T09:15:02.1234-0130"),
            QDateTime(QDate(2025, 3, 1), QTime(10, 45, 2, 123), Qt::UTC));
  // A day that does not exist is refused, not rolled over into March.
  EXPECT_FALSE(parseIsoDateTimeWithZone(u"2025-02-30T09:15:02Z"));
  // Without a zone the instant would depend on the machine, so the parser gives no value; a bare
  // date is refused as well.
  EXPECT_FALSE(parseIsoDateTimeWithZone(u"2025-03-01T09:15:02"));
  EXPECT_FALSE(parseIsoDateTimeWithZone(u"2025-03-01"));
}

}  // namespace
}  // namespace app
