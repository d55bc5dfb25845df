#pragma once

// What the user service needs of the Google and Apple sign-ins of the sign-in
// screens: an identity token, or why there is none. Failures come back as values.

#include "app/kit/future.h"

#include <QString>

#include <optional>

namespace app {

enum class GoogleAuthErrorType { canceled, inProgress, serviceUnavailable, invalidToken, unknown };

QString googleAuthErrorTypeName(GoogleAuthErrorType type);

struct GoogleAuthError {
  GoogleAuthErrorType type = GoogleAuthErrorType::unknown;
  QString cause;
  // "GoogleAuthException(type: <type>, cause: <cause>)"
  QString toString() const;
};

struct GoogleAuthResult {
  QString idToken;
  QString email;
  QString name;
};

// A result; nothing in either member when the user gave up.
struct GoogleSignInOutcome {
  std::optional<GoogleAuthResult> result;
  std::optional<GoogleAuthError> error;
};

class GoogleSignIn {
 public:
  virtual ~GoogleSignIn() = default;
  virtual kit::Task<GoogleSignInOutcome> signIn() = 0;
};

struct AppleLoginResult {
  QString code;
  std::optional<QString> idToken;
  QString state;
};

struct AppleSignInError {
  enum class Kind {
    authorization,  // the authorization answered with an error code ("canceled", ...)
    credentials,    // the browser flow reported an error text
    other,
  };
  Kind kind = Kind::other;
  QString code;  // authorization errors
  QString text;
};

struct AppleSignInOutcome {
  std::optional<AppleLoginResult> result;
  std::optional<AppleSignInError> error;
};

// The Apple client identifier and the redirect address of the web flow (settings).
struct AppleSignInSettings {
  QString clientId = QStringLiteral("com.orbelan.web");
  QString redirectUri = QStringLiteral("https://www.orbelan.example/apple/redirect");
};

class AppleSignIn {
 public:
  virtual ~AppleSignIn() = default;
  virtual kit::Task<AppleSignInOutcome> signIn(AppleSignInSettings settings) = 0;
  // Ends every pending sign-in with the error "其他登录已完成".
  virtual void cancelAllPending() = 0;
};

}  // namespace app
