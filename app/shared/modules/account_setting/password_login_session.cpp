/*
 * Unpacks a token's payload step by step and gives up with false at the first step that fails; the
 * session variant feeds it the stored token.
 */
#include "app/shared/modules/account_setting/password_login_session.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "app/shared/common/storage/user_login_storage.h"

namespace app {

bool isPasswordLoginToken(const QString& accessToken) {
  const QStringList parts = accessToken.split(u'.');
  if (parts.size() != 3) return false;
  // The padding is put back before decoding: a part of 10 characters gets two "=" to reach 12.
  QByteArray payload = parts[1].toLatin1();
  while (payload.size() % 4 != 0) payload.append('=');
  const auto decoded =
      QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  QJsonParseError error{};
  const QJsonDocument json = QJsonDocument::fromJson(*decoded, &error);
  if (error.error != QJsonParseError::NoError || !json.isObject()) return false;
  // A missing claim, or one that is not a string, reads as empty and so answers false.
  return json.object().value(QStringLiteral("credential_type")).toString() == QLatin1String("password");
}

bool isPasswordLoginSession() {
  try {
    return isPasswordLoginToken(UserLoginStorage::getAccessToken());
  } catch (...) {
    return false;
  }
}

}  // namespace app
