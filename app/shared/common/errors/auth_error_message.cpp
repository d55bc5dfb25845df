/*
 * Picks a message in two steps: contextualKey maps code, action and channel to a translation key,
 * and message() translates it or falls back to the caller's text. Codes that end a whole flow go
 * through flowFatalMessage instead, which relies on the general error table. The class keeps no
 * state, and the language comes from the i18n functions.
 */
#include "app/shared/common/errors/auth_error_message.h"

#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/language_rules.h"
#include "app/shared/common/i18n/translator.h"

namespace errors {

std::optional<QString> AuthErrorMessage::contextualKey(const QString& code, AuthErrorAction action,
                                                       AuthErrorChannel channel) {
  using A = AuthErrorAction;
  using C = AuthErrorChannel;
  if (code == QLatin1String("shared.auth.password_wrong")) {
    // A wrong old password reads the same on every channel, so this is settled before the channel
    // matters.
    if (action == A::oldPassword) return QStringLiteral("oldPasswordError");
    if (action != A::loginPassword) return std::nullopt;
    switch (channel) {
      case C::phone: return QStringLiteral("phoneOrPasswordError");
      case C::email: return QStringLiteral("emailOrPasswordError");
      case C::username: return QStringLiteral("invalidUsernameOrPassword");
      // No combined text exists for totp or unknown, so message() goes on to its fallback.
      default: return std::nullopt;
    }
  }
  if (code == QLatin1String("shared.auth.verification.rate_limited")) {
    if (action == A::send) return QStringLiteral("verificationTooFrequently");
    if (action != A::verify) return std::nullopt;
    switch (channel) {
      case C::phone: return QStringLiteral("phoneVerificationTooFrequently");
      case C::email: return QStringLiteral("emailVerificationTooFrequently");
      // Unlike the password case, other channels still get a general text here.
      default: return QStringLiteral("verifyTooFrequently");
    }
  }
  return std::nullopt;
}

std::optional<QString> AuthErrorMessage::contextualMessage(const QString& code, AuthErrorAction action,
                                                           AuthErrorChannel channel) {
  const auto key = contextualKey(code, action, channel);
  if (!key) return std::nullopt;
  return i18n::tr(*key);
}

QString AuthErrorMessage::message(const QString& code, AuthErrorAction action, const QString& fallback,
                                  AuthErrorChannel channel) {
  // An empty translation counts as none. For a wrong login password on an unknown channel, a
  // fallback of " Try again " yields "Try again".
  if (const auto text = contextualMessage(code, action, channel); text && !text->isEmpty()) return *text;
  const QString trimmed = fallback.trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  return i18n::tr(QStringLiteral("systemErrorTryAgainLater"));
}

QString AuthErrorMessage::flowFatalMessage(const QString& code) {
  if (ErrorCodes::isFlowExpired(code)) return i18n::tr(QStringLiteral("flowExpired"));
  return ErrorCodeMessages::localize(code, i18n::errorTextLanguage(i18n::languageHost()));
}

AuthErrorChannel AuthErrorMessage::channelFromMfaMethod(const QString& methodName) {
  // Only the ending is compared, case-sensitively, so a prefixed name such as "X_MFA_METHOD_SMS"
  // also gives phone.
  if (methodName.endsWith(QLatin1String("MFA_METHOD_SMS"))) return AuthErrorChannel::phone;
  if (methodName.endsWith(QLatin1String("MFA_METHOD_EMAIL"))) return AuthErrorChannel::email;
  if (methodName.endsWith(QLatin1String("MFA_METHOD_TOTP"))) return AuthErrorChannel::totp;
  return AuthErrorChannel::unknown;
}

QString AuthErrorMessage::noRecoveryMessage(AuthErrorChannel channel) {
  switch (channel) {
    case AuthErrorChannel::phone: return i18n::tr(QStringLiteral("phoneNoRecovery"));
    case AuthErrorChannel::email: return i18n::tr(QStringLiteral("emailNoRecovery"));
    default: return i18n::tr(QStringLiteral("noRecoveryChannel"));
  }
}

}  // namespace errors
