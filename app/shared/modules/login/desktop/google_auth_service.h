// Google sign-in through the system browser: the authorization-code flow of an
// installed application with PKCE S256 and a random state, answered on a loopback
// server at a port the system chooses, then the code exchange for an id token.
// The credentials stay in memory and are dropped when a sign-in yields none.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/net/user_service/sign_in_providers.h"

namespace platform {
class LoopbackServer;
}

namespace app {

struct GoogleSignInSettings {
  QString clientId;
  QString clientSecret;
  QString authorizationEndpoint = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
  QString tokenEndpoint = QStringLiteral("https://oauth2.googleapis.com/token");
  std::chrono::seconds timeout{120};
  std::string caBundlePath;  // empty: the system's trusted certificates

  // ORBELAN_GOOGLE_CLIENT_ID / _SECRET from the environment over the build's defaults.
  static GoogleSignInSettings fromDeployment();
};

struct DesktopGoogleAuthResult {
  QString idToken;
  QString sub;
  QString email;
  std::optional<QString> name;
  std::optional<QString> picture;
  bool isEmpty() const { return idToken.isEmpty(); }
};

// The claims of `idToken`; the empty result when it cannot be read or lacks "sub" or "email".
DesktopGoogleAuthResult googleResultFromIdToken(const QString& idToken);

// The failure type of an error text: lower case, first match wins.
GoogleAuthError googleAuthErrorFrom(const QString& text);

class DesktopGoogleAuthService final : public GoogleSignIn {
 public:
  explicit DesktopGoogleAuthService(GoogleSignInSettings settings);
  ~DesktopGoogleAuthService() override;

  // Once; later calls change nothing.
  void init(QStringList scopes);
  bool initialized() const { return initialized_; }
  const GoogleSignInSettings& settings() const { return settings_; }

  // A newer sign-in ends an open one as `inProgress`.
  kit::Task<GoogleSignInOutcome> signIn() override;

  // The kept credentials (the token response without a refresh token); tests only.
  const QByteArray& keptCredentials() const { return credentials_; }
  // Whether a loopback server is listening for an answer.
  bool waiting() const;

 private:
  struct Attempt;
  void finish(std::shared_ptr<Attempt> attempt, GoogleSignInOutcome outcome);
  void onAnswer(const std::shared_ptr<Attempt>& attempt, const std::string& code, const std::string& error);

  GoogleSignInSettings settings_;
  QStringList scopes_;
  bool initialized_ = false;
  QObject context_;
  std::shared_ptr<Attempt> current_;
  QByteArray credentials_;
};

// The process-wide Google sign-in used by the sign-in screen and the account's binding.
class GoogleAuthService {
 public:
  static void init();
  static kit::Task<GoogleSignInOutcome> signIn();
  static QString getClientId();
  // For UserServiceHooks::google.
  static std::shared_ptr<GoogleSignIn> provider();
  // Replaces the process-wide service (settings of a deployment, tests); null restores the default.
  static void install(std::shared_ptr<GoogleSignIn> service);
};

}  // namespace app
