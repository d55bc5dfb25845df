/*
 * Builds an otpauth link from three strings, percent-encoding each before joining.
 */
#include "app/shared/modules/account_setting/authenticator_link.h"

namespace app {

QUrl buildAuthenticatorLink(const QString& userName, const QString& issuer, const QString& secret) {
  const QByteArray encoded = QByteArrayLiteral("otpauth://totp/") + QUrl::toPercentEncoding(userName) + ':' +
                             QUrl::toPercentEncoding(issuer) + QByteArrayLiteral("?secret=") +
                             QUrl::toPercentEncoding(secret);
  // The text is already encoded, so strict parsing accepts it as it stands, without corrections.
  return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

}  // namespace app
