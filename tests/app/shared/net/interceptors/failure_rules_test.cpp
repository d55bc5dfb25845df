/*
 * Runs a table of call failures through five independent rules that decide how a failed call is
 * treated, then checks the names that may retry without a token, the printed form of a gRPC
 * failure and the handlers of ApiResult. Table rows are built from a gRPC status, from a plain
 * text or as the not-ready failure, and pass through one parameterized test. The rules read the
 * message as well as the status code, so the exact wording in a row matters.
 */
#include "app/shared/net/interceptors/failure_rules.h"

#include <gtest/gtest.h>

#include "app/shared/net/repository/api_result.h"

namespace app {
namespace {

using grpc::StatusCode;
using neterrors::CallFailure;

// One failure with the expected answer of each rule. Rows are filled by position, so the order of
// the five flags must match the values in the table below.
struct RuleCase {
  const char* name;
  CallFailure failure;
  bool disconnected;
  bool connectionError;
  bool retryable;
  bool neverLeft;
  bool tokenExpired;
};

CallFailure status(StatusCode code, const std::string& message) {
  return callrules::fromStatus(grpc::Status(code, message));
}

// Builds the JSON message that carries an error code: "x" gives {"code":"x","meta":{}}. The code
// is inserted without escaping.
std::string envelope(const char* code) { return std::string(R"({"code":")") + code + R"(","meta":{}})"; }

class FailureRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FailureRules, ClassifyTheFailure) {
  const RuleCase& c = GetParam();
  // EXPECT rather than ASSERT, so one run shows each rule that disagrees; the streamed label tells
  // which one.
  EXPECT_EQ(callrules::marksDisconnected(c.failure), c.disconnected) << "disconnected";
  EXPECT_EQ(callrules::isConnectionError(c.failure), c.connectionError) << "connection error";
  EXPECT_EQ(callrules::isRetryable(c.failure), c.retryable) << "retryable";
  EXPECT_EQ(callrules::requestNeverLeft(c.failure), c.neverLeft) << "never left";
  EXPECT_EQ(callrules::isTokenExpiredError(c.failure), c.tokenExpired) << "token expired";
}

// The flags vary independently. "Socket closed" may be retried although the request may have left,
// while a failed DNS lookup never left and is still not retryable. INVALID_ARGUMENT with "deadline
// exceeded" in its text counts as disconnected, but is not retried. The lambda at the end turns
// `name` into the test name, so names must be unique and hold letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Call, FailureRules,
    ::testing::Values(
        RuleCase{"notReady", callrules::clientNotReady(), false, true, false, true, false},
        RuleCase{"refusedInGrpcCpp",
                 status(StatusCode::UNAVAILABLE,
                        "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9: Failed to "
                        "connect to remote host: Connection refused"),
                 true, true, true, true, false},
        RuleCase{"lookupInGrpcCpp", status(StatusCode::UNAVAILABLE, "DNS resolution failed for m.example:443"), true,
                 false, false, true, false},
        RuleCase{"lookupAsTheRulesWordIt", status(StatusCode::UNAVAILABLE, "Failed host lookup: 'm.example'"), true,
                 false, false, true, false},
        RuleCase{"socketClosedAfterSending", status(StatusCode::UNAVAILABLE, "Socket closed"), true, true, true, false,
                 false},
        RuleCase{"channelShuttingDown", status(StatusCode::UNAVAILABLE, "Channel shutting down"), true, true, false,
                 false, false},
        RuleCase{"deadline", status(StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"), true, true, true, false,
                 false},
        RuleCase{"connectionReset", status(StatusCode::INTERNAL, "connection reset by peer"), false, false, true,
                 false, false},
        RuleCase{"invalidArgument", status(StatusCode::INVALID_ARGUMENT, "deadline exceeded in parser"), true, true,
                 false, false, false},
        RuleCase{"expiredToken",
                 status(StatusCode::UNAUTHENTICATED, envelope("shared.auth.access_token_expired")), false, false,
                 false, false, true},
        RuleCase{"revokedToken", status(StatusCode::UNAUTHENTICATED, envelope("shared.auth.token_revoked")), false,
                 false, false, false, true},
        RuleCase{"disabledAccountIsNoTokenFailure",
                 status(StatusCode::PERMISSION_DENIED, envelope("shared.account.disabled")), false, false, false,
                 false, false},
        RuleCase{"tokenTextWithoutEnvelope", CallFailure::other(QStringLiteral("Token has expired")), false, false,
                 false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FailureRulesNames, OnlyFourNamesMayRetryWithoutAToken) {
  for (const char* name : {"campaignListActive", "getPrivacyCheck", "getYarvClientArtifacts", "getYarvClientArtifact"})
    EXPECT_TRUE(callrules::allowsRetryWithoutToken(QString::fromLatin1(name))) << name;
  // The match is exact: a capital first letter is enough to be refused, and so is an empty name.
  for (const char* name : {"userGet", "getNetworkList", "CampaignListActive", ""})
    EXPECT_FALSE(callrules::allowsRetryWithoutToken(QString::fromLatin1(name))) << name;
}

TEST(FailureRulesText, GrpcFailuresPrintTheirCodeNameAndMessage) {
  // The code is printed both as a number and by name; UNAVAILABLE is 14 in gRPC.
  EXPECT_EQ(status(StatusCode::UNAVAILABLE, "down").printed,
            QStringLiteral("gRPC Error (code: 14, codeName: UNAVAILABLE, message: down)"));
}

TEST(ApiResultTest, WhenPicksTheHandlerAndPassesTheFailureFields) {
  const auto ok = ApiResult<int>::success(7);
  // 7 * 2 = 14 shows that the success handler ran; -1 would mean the failure handler did.
  EXPECT_EQ(ok.when([](int v) { return v * 2; }, [](const QString&, const std::optional<QString>&) { return -1; }), 14);
  const auto failed =
      ApiResult<int>::failure(QStringLiteral("Nope"), QStringLiteral("in_progress"), QStringLiteral("a.b.c"));
  EXPECT_FALSE(failed.isSuccess);
  // Joining the three fields with bars shows that message, reason and code arrive in this order
  // and are not swapped.
  EXPECT_EQ(failed.whenWithReason([](int) { return QString(); },
                                  [](const QString& message, const std::optional<QString>& reason,
                                     const std::optional<QString>& code) {
                                    return message + "|" + reason.value_or("") + "|" + code.value_or("");
                                  }),
            QStringLiteral("Nope|in_progress|a.b.c"));
  // A default-constructed result is a failure with an empty message, so the failure handler runs
  // and gives "<>".
  const ApiResult<int> bare;
  EXPECT_EQ(bare.when([](int) { return QString("data"); },
                      [](const QString& message, const std::optional<QString>&) { return QString("<%1>").arg(message); }),
            QStringLiteral("<>"));
}

}  // namespace
}  // namespace app
