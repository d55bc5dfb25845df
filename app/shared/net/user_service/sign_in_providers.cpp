/*
 * Turns a Google sign-in failure into text: a fixed name for its type, wrapped with its cause into
 * one line.
 */
#include "app/shared/net/user_service/sign_in_providers.h"

namespace app {

QString googleAuthErrorTypeName(GoogleAuthErrorType type) {
  switch (type) {
    case GoogleAuthErrorType::canceled:
      return QStringLiteral("canceled");
    case GoogleAuthErrorType::inProgress:
      return QStringLiteral("inProgress");
    case GoogleAuthErrorType::serviceUnavailable:
      return QStringLiteral("serviceUnavailable");
    case GoogleAuthErrorType::invalidToken:
      return QStringLiteral("invalidToken");
    // Leaves the switch for the shared return, which also answers a value outside the enumerators.
    case GoogleAuthErrorType::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

QString GoogleAuthError::toString() const {
  return QStringLiteral("GoogleAuthException(type: ") + googleAuthErrorTypeName(type) + QStringLiteral(", cause: ") +
         cause + QStringLiteral(")");
}

}  // namespace app
