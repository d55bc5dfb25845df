// Chooses the text of a sign-in or verification failure from the manager's error
// code, what the user was doing and through which channel.
#pragma once

#include <QString>

#include <optional>

namespace errors {

enum class AuthErrorAction { send, verify, loginPassword, oldPassword };
enum class AuthErrorChannel { phone, email, totp, username, unknown };

class AuthErrorMessage {
 public:
  // The contextual text, else the trimmed fallback, else the generic system error.
  static QString message(const QString& code, AuthErrorAction action, const QString& fallback,
                         AuthErrorChannel channel = AuthErrorChannel::unknown);
  // The translation key's text chosen for this code, action and channel, if any.
  static std::optional<QString> contextualMessage(const QString& code, AuthErrorAction action,
                                                  AuthErrorChannel channel);
  // The translation key chosen by contextualMessage, untranslated.
  static std::optional<QString> contextualKey(const QString& code, AuthErrorAction action,
                                              AuthErrorChannel channel);
  static QString flowFatalMessage(const QString& code);
  // From the protocol's enum value name ("MFA_METHOD_SMS" and the like).
  static AuthErrorChannel channelFromMfaMethod(const QString& methodName);
  static QString noRecoveryMessage(AuthErrorChannel channel);
};

}  // namespace errors
