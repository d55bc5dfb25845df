// The libfido2 backend: how its result codes read, and that a machine without a
// security key offers no passkey registration.
#include "platform/webauthn/fido2_authenticator.h"

#include <fido/err.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

using platform::AuthenticatorError;

// The kinds separate an attempt ended by the user or by time (cancelled), one where another way of
// verification is needed (fallback), a definite no from the key (refused) and everything else
// listed (failed). A wrong PIN is refused, while a missing one is fallback.
TEST(Fido2ErrorKind, Table) {
  const std::vector<std::pair<int, AuthenticatorError>> cases = {
      {FIDO_ERR_KEEPALIVE_CANCEL, AuthenticatorError::cancelled},
      {FIDO_ERR_OPERATION_DENIED, AuthenticatorError::cancelled},
      {FIDO_ERR_ACTION_TIMEOUT, AuthenticatorError::cancelled},
      {FIDO_ERR_PIN_REQUIRED, AuthenticatorError::fallback},
      {FIDO_ERR_UV_BLOCKED, AuthenticatorError::fallback},
      {FIDO_ERR_CREDENTIAL_EXCLUDED, AuthenticatorError::refused},
      {FIDO_ERR_PIN_INVALID, AuthenticatorError::refused},
      {FIDO_ERR_PIN_BLOCKED, AuthenticatorError::refused},
      {FIDO_ERR_KEY_STORE_FULL, AuthenticatorError::refused},
      {FIDO_ERR_TX, AuthenticatorError::failed},
      {FIDO_ERR_INTERNAL, AuthenticatorError::failed},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(platform::fido2ErrorKind(code), kind) << code;
}

// Runs the event loop on the calling thread until the condition holds or 10 seconds pass. The
// condition is evaluated once more at the end, so a timeout returns false and the caller's ASSERT
// reports it.
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

TEST(Fido2Authenticator, WithoutASecurityKeyNothingIsAvailable) {
  QObject context;
  bool asked = false;
  // Answers at once with no value and records the call; the flag must still be false at the end,
  // since without a key there is nothing to ask for.
  platform::Fido2Authenticator authenticator(&context, [&](const std::string&, auto done) {
    asked = true;
    done(std::nullopt);
  });
  std::optional<bool> available;
  authenticator.isAvailable([&](bool value) { available = value; });
  ASSERT_TRUE(pumpUntil([&] { return available.has_value(); }));
  EXPECT_FALSE(*available);  // this machine has no key
  std::optional<platform::MakeCredentialOutcome> outcome;
  authenticator.makeCredential({}, [&](platform::MakeCredentialOutcome o) { outcome = o; });
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->error, std::optional(AuthenticatorError::failed));
  EXPECT_FALSE(asked);
}

}  // namespace

int main(int argc, char** argv) {
  // The application object has to exist before pumpUntil processes events.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
