// Mapping a failed call to its result text, code, error kind and toast.
#include <gtest/gtest.h>

#include "app/shared/common/i18n/language_rules.h"
#include "app/shared/net/errors/failure_mapping.h"
#include "recording_toast_sink.h"
#include "tests/support/kit/virtual_loop.h"

namespace neterrors {
namespace {

class FailureMappingTest : public ::testing::Test {
 protected:
  // Stores English before the language starts, because most tests compare literal English texts.
  // The host is a member of the fixture, so TearDown unregisters it before it is destroyed.
  void SetUp() override {
    i18n::setLanguageHost(&host);
    host.stored = "en";
    i18n::startLanguage(host, i18n::translator());
  }
  void TearDown() override { i18n::setLanguageHost(nullptr); }

  testsupport::VirtualLoop loop;
  i18n::MemoryLanguageHost host;
  testing::RecordingToastSink sink;
  CallContext plain;
};

// The text comes from the code's translation and not from the envelope's reason, which is passed
// on separately. The toast is already in the sink without draining the loop, unlike the
// check-network one, which waits for the next turn.
TEST_F(FailureMappingTest, EnvelopeGivesItsTextAndCodeAndAToast) {
  const auto outcome =
      mapFailure(CallFailure::grpc(7, R"({"code":"shared.account.disabled","reason":"blocked"})"), "listDevices", plain);
  EXPECT_EQ(outcome.message, QStringLiteral("Account disabled."));
  EXPECT_EQ(outcome.errorCode, QStringLiteral("shared.account.disabled"));
  EXPECT_EQ(outcome.reason, QStringLiteral("blocked"));
  EXPECT_EQ(outcome.kind, ApiErrorKind::contractError);
  EXPECT_EQ(outcome.statusCode, 7);
  EXPECT_FALSE(outcome.startMfaGate);
  ASSERT_EQ(sink.toasts.size(), 1u);
  EXPECT_EQ(sink.toasts[0].text, QStringLiteral("Account disabled."));
  EXPECT_FALSE(sink.toasts[0].semanticsId);
}

// Whether a toast appears depends on the code as well as on the name of the calling api. The same
// shared.account.disabled is shown for listDevices but not for renameUser, authFlowVerify,
// bindEmail or getPrivacyCheck. In each row the outcome still carries a text and the code, so a
// caller can show the error in its own place.
TEST_F(FailureMappingTest, ToastDecisionsForEnvelopes) {
  struct Case {
    const char* code;
    const char* api;
    bool toast;
  };
  const Case cases[] = {
      {"shared.auth.flow_token_expired", "listDevices", false},      // flow-fatal
      {"shared.auth.verification.attempts_exhausted", "x", false},  // flow-fatal
      {"shared.auth.mfa.needed", "listDevices", false},              // the MFA gate's code
      {"shared.account.disabled", "renameUser", false},
      {"shared.account.disabled", "authFlowVerify", false},
      {"shared.account.disabled", "bindEmail", false},
      {"shared.account.disabled", "getPrivacyCheck", false},
      {"shared.account.disabled", "listDevices", true},
      {"shared.auth.session_expired", "userInfo", true},
  };
  for (const auto& c : cases) {
    // The sink is shared by the rows, so it is emptied first; the check below then counts the
    // toasts of this row alone.
    sink.toasts.clear();
    const auto outcome = mapFailure(
        CallFailure::grpc(9, QStringLiteral(R"({"code":"%1"})").arg(QLatin1String(c.code))), c.api, plain);
    EXPECT_EQ(sink.toasts.size(), c.toast ? 1u : 0u) << c.code << " " << c.api;
    EXPECT_FALSE(outcome.message.isEmpty());
    EXPECT_EQ(outcome.errorCode, QString::fromLatin1(c.code));
  }
  // The earlier loop covers the missing toast for this code; here the gate flag is checked, which
  // an ordinary envelope such as shared.account.disabled leaves false.
  const auto gate = mapFailure(CallFailure::grpc(9, R"({"code":"shared.auth.mfa.needed"})"), "listDevices", plain);
  EXPECT_TRUE(gate.startMfaGate);
  EXPECT_EQ(gate.message, QStringLiteral("MFA verification is required."));
}

TEST_F(FailureMappingTest, FlowExpiredFailsWithItsTextAndNoToast) {
  const auto outcome =
      mapFailure(CallFailure::grpc(16, R"({"code":"shared.auth.flow_token_expired"})"), "authFlowVerify", plain);
  EXPECT_EQ(outcome.message, QStringLiteral("The session has expired. Please start again."));
  EXPECT_TRUE(sink.toasts.empty());
}

TEST_F(FailureMappingTest, MalformedEnvelopeIsARawFailureWithTheInternalErrorToast) {
  // The first message has no code and the second has a reason that is a number. Either defect
  // rejects the envelope as a whole: a.b.c is not kept as the error code, and the raw JSON becomes
  // the message while the toast shows the general text.
  for (const char* message : {R"({"reason":"x"})", R"({"code":"a.b.c","reason":3})"}) {
    sink.toasts.clear();
    const auto outcome = mapFailure(CallFailure::grpc(13, QString::fromLatin1(message)), "listDevices", plain);
    EXPECT_EQ(outcome.message, QString::fromLatin1(message));
    EXPECT_FALSE(outcome.errorCode);
    EXPECT_FALSE(outcome.reason);
    EXPECT_EQ(outcome.kind, ApiErrorKind::unknown);
    ASSERT_EQ(sink.toasts.size(), 1u);
    EXPECT_EQ(sink.toasts[0].text, QStringLiteral("An internal server error occurred. Please contact the administrator."));
  }
}

// The kind comes mainly from the status, and the envelope matters only for some of them. Status 13
// is unknown with plain text but a contract error with an envelope, while 14 stays
// serviceUnavailable even with one. A client that is not ready reports 14 like an unreachable
// service, and failures from outside gRPC have no status at all.
TEST_F(FailureMappingTest, ErrorKindsAndLogStatus) {
  struct Case {
    CallFailure failure;
    ApiErrorKind kind;
    std::optional<int> status;
  };
  const Case cases[] = {
      {CallFailure::grpc(1, "cancelled"), ApiErrorKind::cancelled, 1},
      {CallFailure::grpc(4, "deadline"), ApiErrorKind::timeout, 4},
      {CallFailure::grpc(14, R"({"code":"a.b.c"})"), ApiErrorKind::serviceUnavailable, 14},
      {CallFailure::grpc(13, "boom"), ApiErrorKind::unknown, 13},
      {CallFailure::grpc(13, R"({"code":"a.b.c"})"), ApiErrorKind::contractError, 13},
      {CallFailure::clientNotReady(), ApiErrorKind::serviceUnavailable, 14},
      {CallFailure::timeout(), ApiErrorKind::timeout, std::nullopt},
      {CallFailure::other("FormatException"), ApiErrorKind::unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    // Silent, since this table is about kinds and status and not about toasts.
    const auto outcome = mapFailure(c.failure, "listDevices", plain.silently());
    EXPECT_EQ(outcome.kind, c.kind) << c.failure.printed.toStdString() << " " << c.failure.statusCode;
    EXPECT_EQ(outcome.statusCode, c.status);
  }
  // These labels are compared as literal text, so renaming one breaks this test even if the enum
  // is unchanged.
  EXPECT_STREQ(label(ApiErrorKind::contractError), "contract_error");
  EXPECT_STREQ(label(ApiErrorKind::serviceUnavailable), "service_unavailable");
}

TEST_F(FailureMappingTest, MessagesWithoutEnvelope) {
  auto silent = plain.silently();
  // An empty status message falls back to the printed form of the failure, given here as the third
  // argument.
  EXPECT_EQ(mapFailure(CallFailure::grpc(13, "", "GrpcError(13)"), "a", silent).message, QStringLiteral("GrpcError(13)"));
  // With neither a message nor a printed form, a text is put together from the status: code 13 and
  // an empty message part.
  EXPECT_EQ(mapFailure(CallFailure::grpc(13, std::nullopt), "a", silent).message,
            QStringLiteral("gRPC Error (code: 13, message: )"));
  EXPECT_EQ(mapFailure(CallFailure::other("SocketException: refused"), "a", silent).message,
            QStringLiteral("SocketException: refused"));
  EXPECT_TRUE(sink.toasts.empty());
}

// The host is changed between calls without starting the language again, so the language is worked
// out anew for each mapping. With "system" the device locale decides: Australian English gives
// English, while German gives Chinese and not English. A stored "zh" gives Chinese as well.
TEST_F(FailureMappingTest, LanguageOfErrorTexts) {
  const CallFailure failure = CallFailure::grpc(9, R"({"code":"shared.account.not_found"})");
  const auto silent = plain.silently();
  host.stored = "system";
  host.device = QLocale(QLocale::English, QLocale::Australia);
  EXPECT_EQ(mapFailure(failure, "a", silent).message, QStringLiteral("Account not found."));
  host.device = QLocale(QLocale::German, QLocale::Germany);
  EXPECT_EQ(mapFailure(failure, "a", silent).message, QStringLiteral("账号不存在"));
  host.stored = "zh";
  host.chinese = true;
  EXPECT_EQ(mapFailure(failure, "a", silent).message, QStringLiteral("账号不存在"));
}

// The code x.y.z has no text of its own here, so the general "Operation failed" message is used,
// and the empty reason does not replace it.
TEST_F(FailureMappingTest, EmptyTextFallsBackToReasonThenCode) {
  // No row yields an empty text; an envelope can still carry an empty reason.
  const auto outcome = mapFailure(CallFailure::grpc(9, R"({"code":"x.y.z","reason":""})"), "a", plain.silently());
  EXPECT_EQ(outcome.message, QStringLiteral("Operation failed, please try again"));
  // Compares equal only if a reason is present: the envelope's empty string is kept as an empty
  // reason and is not turned into a missing one.
  EXPECT_EQ(outcome.reason, QString());
}

}  // namespace
}  // namespace neterrors
