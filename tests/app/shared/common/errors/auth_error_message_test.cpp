// The sign-in error text chosen from the code, the action and the channel.
#include <gtest/gtest.h>

#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/i18n/language_rules.h"

namespace errors {
namespace {

using A = AuthErrorAction;
using C = AuthErrorChannel;

// Runs each test with an in-memory language host set to English, so the expected texts do not
// depend on the machine.
class AuthErrorMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::setLanguageHost(&host);
    // The stored language must be set before startLanguage is called, because that call is given
    // the host to start from.
    host.stored = "en";
    i18n::startLanguage(host, i18n::translator());
  }
  // The global pointer refers to a member of this fixture and must not outlive it.
  void TearDown() override { i18n::setLanguageHost(nullptr); }
  i18n::MemoryLanguageHost host;
};

TEST_F(AuthErrorMessageTest, ContextualKeys) {
  struct Case {
    const char* code;
    A action;
    C channel;
    const char* key;  // null: none
  };
  const char* wrong = "shared.auth.password_wrong";
  const char* limited = "shared.auth.verification.rate_limited";
  // The same code leads to different keys depending on action and channel: a wrong password on
  // phone sign-in gives "phoneOrPasswordError", yet on the verify action it gives none. Codes
  // outside these pairings have no contextual key either, which leaves the choice of text to the
  // caller.
  const Case cases[] = {
      {wrong, A::oldPassword, C::unknown, "oldPasswordError"},
      {wrong, A::loginPassword, C::phone, "phoneOrPasswordError"},
      {wrong, A::loginPassword, C::email, "emailOrPasswordError"},
      {wrong, A::loginPassword, C::username, "invalidUsernameOrPassword"},
      {wrong, A::loginPassword, C::totp, nullptr},
      {wrong, A::verify, C::phone, nullptr},
      {limited, A::send, C::totp, "verificationTooFrequently"},
      {limited, A::verify, C::phone, "phoneVerificationTooFrequently"},
      {limited, A::verify, C::email, "emailVerificationTooFrequently"},
      {limited, A::verify, C::username, "verifyTooFrequently"},
      {limited, A::loginPassword, C::phone, nullptr},
      {"shared.account.not_found", A::loginPassword, C::phone, nullptr},
  };
  for (const auto& c : cases) {
    const auto key = AuthErrorMessage::contextualKey(QString::fromLatin1(c.code), c.action, c.channel);
    // A null key expects no result at all, which differs from a result holding an empty string, so
    // it needs its own check.
    if (c.key) {
      EXPECT_EQ(key, QString::fromLatin1(c.key)) << c.code;
    } else {
      EXPECT_FALSE(key) << c.code;
    }
  }
}

// The contextual text wins even though "x" is given. The totp channel has no such text for a wrong
// password, so the given text is used with its outer spaces removed, and a blank one yields the
// system error.
TEST_F(AuthErrorMessageTest, MessageFallsBackToTheGivenTextThenTheSystemError) {
  const QString wrong = QStringLiteral("shared.auth.password_wrong");
  EXPECT_EQ(AuthErrorMessage::message(wrong, A::loginPassword, "x", C::phone),
            QStringLiteral("Login failed. The phone number or password is incorrect."));
  EXPECT_EQ(AuthErrorMessage::message(wrong, A::loginPassword, "  Try again  ", C::totp), QStringLiteral("Try again"));
  EXPECT_EQ(AuthErrorMessage::message(wrong, A::loginPassword, " ", C::totp),
            QStringLiteral("An unknown system error occurred. Please try again later."));
}

TEST_F(AuthErrorMessageTest, FlowFatalChannelsAndRecovery) {
  EXPECT_EQ(AuthErrorMessage::flowFatalMessage("shared.auth.flow_token_expired"),
            QStringLiteral("The session has expired. Please try again."));
  host.chinese = false;
  EXPECT_EQ(AuthErrorMessage::flowFatalMessage("shared.auth.mfa.attempts_exhausted"),
            QStringLiteral("Too many MFA attempts, please log in again."));

  EXPECT_EQ(AuthErrorMessage::channelFromMfaMethod("MFA_METHOD_SMS"), C::phone);
  // The method name is recognised with a prefix in front of it as well.
  EXPECT_EQ(AuthErrorMessage::channelFromMfaMethod("Auth.MFA_METHOD_EMAIL"), C::email);
  EXPECT_EQ(AuthErrorMessage::channelFromMfaMethod("MFA_METHOD_TOTP"), C::totp);
  EXPECT_EQ(AuthErrorMessage::channelFromMfaMethod("MFA_METHOD_UNSPECIFIED"), C::unknown);

  EXPECT_EQ(AuthErrorMessage::noRecoveryMessage(C::email),
            QStringLiteral("This email address cannot be used for password recovery. Check it and try again."));
  // Phone and email have their own wording; totp gets the general text.
  EXPECT_EQ(AuthErrorMessage::noRecoveryMessage(C::totp), i18n::tr("noRecoveryChannel"));
  // The switch to Chinese comes last because the expectations above it are English.
  i18n::switchLanguage("zh", host, i18n::translator());
  EXPECT_EQ(AuthErrorMessage::noRecoveryMessage(C::phone), QStringLiteral("该手机号暂无法用于找回密码，请确认后重试。"));
}

}  // namespace
}  // namespace errors
