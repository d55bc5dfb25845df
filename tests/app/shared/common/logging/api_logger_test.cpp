// The manager-call log: the decision table, the exact file lines, the violation
// line once, and the console dump that goes nowhere but the console target.
#include "app/shared/common/logging/api_logger.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "tests/app/shared/common/logging/qstring_printer.h"

namespace app {
namespace {

// One call of the logger's output function, with its four arguments kept for later checks.
struct Written {
  QString message;
  LogLevel level;
  LogTarget target;
  QString tag;
};

// Collects what the logger writes in memory, so tests can check text, level, target and tag
// without a real log file.
class ApiLoggerTest : public ::testing::Test {
 protected:
  // The output function appends to written_, which is declared before logger_ and therefore exists
  // before the logger and is destroyed after it.
  ApiLoggerTest()
      : logger_([this](const QString& message, LogLevel level, LogTarget target, const QString& tag) {
          written_.push_back({message, level, target, tag});
        }) {}

  // Keeps everything not aimed at the console alone, so a line sent to some wider target would
  // also be counted as a file line.
  std::vector<Written> fileLines() const {
    std::vector<Written> out;
    for (const auto& w : written_) {
      if (w.target != LogTarget::console) {
        out.push_back(w);
      }
    }
    return out;
  }

  // A finished userGet call with a valid duration. Success has gRPC status 0 (OK); both failure
  // kinds have 14 (UNAVAILABLE) and the matching error kind. Tests change single fields from
  // there.
  static GrpcApiLog entry(ApiEventKind kind, std::optional<int> attempts) {
    GrpcApiLog log;
    log.method = "userGet";
    log.statusCode = kind == ApiEventKind::finalSuccess ? 0 : 14;
    log.durationMs = 812;
    log.attemptCount = attempts;
    log.eventKind = kind;
    if (kind != ApiEventKind::finalSuccess) {
      log.errorKind = ApiErrorKind::serviceUnavailable;
    }
    return log;
  }

  std::vector<Written> written_;
  ApiLogger logger_;
};

TEST_F(ApiLoggerTest, DecisionTable) {
  using K = ApiEventKind;
  // Valid attempt counts run from 1 to 16. A success on the first attempt writes nothing and one
  // after 2 to 16 attempts writes a line; a missing count or 17 is reported as a violation
  // instead. A final failure is written even with a bad count, and reported as well. A failure
  // before a retry is written without checking the count, so neither a missing one nor 40 is a
  // violation.
  const struct {
    K kind;
    std::optional<int> attempts;
    bool write;
    bool violation;
  } cases[] = {
      {K::finalSuccess, 1, false, false},
      {K::finalSuccess, 2, true, false},
      {K::finalSuccess, 16, true, false},
      {K::finalSuccess, 17, false, true},
      {K::finalSuccess, std::nullopt, false, true},
      {K::finalFailure, 1, true, false},
      {K::finalFailure, 0, true, true},
      {K::finalFailure, std::nullopt, true, true},
      {K::preRetryFailure, std::nullopt, true, false},
      {K::preRetryFailure, 40, true, false},
  };
  for (const auto& c : cases) {
    const LogDecision d = ApiLogger::decide(entry(c.kind, c.attempts));
    // A missing count prints as -1 when a row fails.
    EXPECT_EQ(d.writeFileLine, c.write) << static_cast<int>(c.kind) << " " << c.attempts.value_or(-1);
    EXPECT_EQ(d.reportContractViolation, c.violation) << static_cast<int>(c.kind) << " " << c.attempts.value_or(-1);
  }
}

TEST_F(ApiLoggerTest, SuccessAfterRetriesWritesOneInfoLine) {
  logger_.log(entry(ApiEventKind::finalSuccess, 1));
  EXPECT_TRUE(fileLines().empty());
  logger_.log(entry(ApiEventKind::finalSuccess, 2));
  // Stops here if the line is missing, because the checks below index into the list.
  ASSERT_EQ(fileLines().size(), 1u);
  EXPECT_EQ(fileLines()[0].message,
            "gRPC call finished method=userGet status=OK duration=812ms transport=grpc "
            "attemptCount=2");
  EXPECT_EQ(fileLines()[0].level, LogLevel::info);
  EXPECT_EQ(fileLines()[0].target, LogTarget::file);
  EXPECT_EQ(fileLines()[0].tag, "GRPC");
}

TEST_F(ApiLoggerTest, FailuresAndTheViolationLineOnce) {
  logger_.log(entry(ApiEventKind::preRetryFailure, std::nullopt));
  logger_.log(entry(ApiEventKind::finalFailure, 0));
  logger_.log(entry(ApiEventKind::finalFailure, 0));
  const auto lines = fileLines();
  // The pre-retry failure gives one line. The first final failure with count 0 gives the violation
  // line and then its own; the second gives only its own. That makes four, with the violation at
  // index 1. The invalid counts are left out of the text, so the three call lines are equal.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].message,
            "gRPC call finished method=userGet status=UNAVAILABLE duration=812ms transport=grpc "
            "errorKind=service_unavailable");
  EXPECT_EQ(lines[1].message, "API log event missing or invalid attempt count");
  EXPECT_EQ(lines[2].message, lines[0].message);
  EXPECT_EQ(lines[3].message, lines[0].message);
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, LogLevel::error);
  }
}

TEST_F(ApiLoggerTest, FileLineFields) {
  // The lookup is static and shared by all loggers, so the test clears it at the end.
  ApiLogger::setContractErrorCodeLookup([](QStringView code) { return code == u"auth.token.expired"; });
  GrpcApiLog log;
  // Each value here is outside what a file line may show. The method is not registered, status 17
  // lies past gRPC's last code 16, the contract code is not in the lookup, and the duration is one
  // millisecond over an hour. Names and codes are replaced by fixed words; the duration is left
  // out.
  log.method = "notAnApi";
  log.statusCode = 17;
  log.durationMs = 3'600'001;
  log.transport = ApiTransport::rest;
  log.attemptCount = 3;
  log.contractErrorCode = "auth.unknown.code";
  log.errorKind = ApiErrorKind::contractError;
  EXPECT_EQ(ApiLogger::renderFileLine(log),
            "gRPC call finished method=UNREGISTERED_METHOD status=CODE_UNKNOWN transport=rest attemptCount=3 "
            "errorKind=contract_error contractErrorCode=UNKNOWN_CONTRACT_ERROR");
  // The same entry is reused, so transport and error kind carry over. A missing status has its own
  // word, while the negative duration and attempt count 17 are dropped. The contract code is now
  // one the lookup knows and is printed as it is.
  log.method = QString(65, u'a');
  log.statusCode.reset();
  log.durationMs = -1;
  log.contractErrorCode = "auth.token.expired";
  log.attemptCount = 17;
  EXPECT_EQ(ApiLogger::renderFileLine(log),
            "gRPC call finished method=UNREGISTERED_METHOD status=STATUS_ABSENT transport=rest "
            "errorKind=contract_error contractErrorCode=auth.token.expired");
  log.method = "AuthUpdatePassword";
  log.statusCode = 16;
  // Exactly one hour is the longest duration still printed. The attempt count is still 17 and
  // stays out, as do the empty contract code and the cleared error kind.
  log.durationMs = 3'600'000;
  log.contractErrorCode = "";
  log.errorKind.reset();
  EXPECT_EQ(ApiLogger::renderFileLine(log),
            "gRPC call finished method=AuthUpdatePassword status=UNAUTHENTICATED duration=3600000ms transport=rest");
  // Without a lookup no contract code is recognised, not even the one accepted above.
  ApiLogger::setContractErrorCodeLookup({});
  EXPECT_EQ(ApiLogger::renderContractErrorCode(u"auth.token.expired"), "UNKNOWN_CONTRACT_ERROR");
}

// A first-attempt success writes no file line, so the request and response texts may turn up only
// in debug lines for the console.
TEST_F(ApiLoggerTest, ConsoleDumpGoesToTheConsoleTargetOnly) {
  google::protobuf::StringValue request;
  request.set_value("secret-request");
  google::protobuf::Struct response;
  auto* list = (*response.mutable_fields())["list"].mutable_list_value();
  list->add_values()->set_number_value(1);
  // The comma inside the string must not split the value over two lines. The empty struct after it
  // must print as "{}" on one line.
  list->add_values()->set_string_value("a, b");
  list->add_values()->mutable_struct_value();
  GrpcApiLog log = entry(ApiEventKind::finalSuccess, 1);
  log.statusMessage = "OK";
  // The log entry holds plain pointers, so both messages must live until the call to log returns.
  log.request = &request;
  log.response = &response;
  logger_.log(log);
  EXPECT_TRUE(fileLines().empty());
  QStringList dump;
  for (const auto& w : written_) {
    EXPECT_EQ(w.level, LogLevel::debug);
    EXPECT_EQ(w.target, LogTarget::console);
    EXPECT_EQ(w.tag, "GRPC");
    dump << w.message;
  }
  // The frame is drawn with 60 double bars after a corner or joint character, and each section
  // starts with its own bar.
  const QString bar = QString(60, QChar(0x2550));
  EXPECT_EQ(dump, QStringList(
                      {QChar(0x2554) + bar, QString::fromUtf8("║ ➡️ gRPC | 🔗 userGet | ✅ 0 OK | ⏱ 812ms"),
                       QChar(0x2560) + bar, QString::fromUtf8("║ Params"), QString::fromUtf8("║ \"secret-request\""),
                       QChar(0x2560) + bar, QString::fromUtf8("║ Response"), QString::fromUtf8("║ {"),
                       QString::fromUtf8("║   \"list\": ["), QString::fromUtf8("║     1,"),
                       QString::fromUtf8("║     \"a, b\","), QString::fromUtf8("║     {}"), QString::fromUtf8("║   ]"),
                       QString::fromUtf8("║ }"), QChar(0x255A) + bar}));
}

TEST_F(ApiLoggerTest, ConsoleDumpOfAHiddenFailure) {
  google::protobuf::StringValue request;
  GrpcApiLog log = entry(ApiEventKind::finalFailure, 2);
  log.request = &request;
  // The request is set but must not be shown: the heading carries the hidden marker and no body
  // follows.
  log.hideRequest = true;
  log.contractErrorCode = "user.not.found";
  log.error = "boom";
  const QStringList dump = ApiLogger::renderConsoleDump(log);
  EXPECT_EQ(dump.mid(1, 1),
            QStringList{QString::fromUtf8("║ ➡️ gRPC | 🔗 userGet | ❌ UNAVAILABLE | ⏱ 812ms")});
  // Skips the separator at index 2. The error section lists the kind, the contract code and then
  // the error text. The console prints the contract code unchanged, unlike the file line, which
  // replaces codes the lookup does not know.
  EXPECT_EQ(dump.mid(3, 5),
            QStringList({QString::fromUtf8("║ Params [参数已隐藏]"), QString::fromUtf8("╠ Error"),
                         QString::fromUtf8("║ errorKind: service_unavailable"),
                         QString::fromUtf8("║ contractErrorCode: user.not.found"), QString::fromUtf8("║ boom")}));
}

// Values outside the range move to the nearest end: -5 becomes 0 and 14 becomes 13. Values inside
// it, both ends included, stay as they are.
TEST(NormalizeMaxRetries, ClampsToZeroThroughThirteen) {
  EXPECT_EQ(normalizeMaxRetries(-5), 0);
  EXPECT_EQ(normalizeMaxRetries(0), 0);
  EXPECT_EQ(normalizeMaxRetries(7), 7);
  EXPECT_EQ(normalizeMaxRetries(13), 13);
  EXPECT_EQ(normalizeMaxRetries(14), 13);
}

}  // namespace
}  // namespace app
