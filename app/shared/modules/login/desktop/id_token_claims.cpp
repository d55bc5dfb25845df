/*
 * Reads the claims out of a token and makes the random and hashed strings for sign-ins; a token
 * that cannot be read is reported as text in `error`, while missing randomness throws.
 */
#include "app/shared/modules/login/desktop/id_token_claims.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <openssl/rand.h>

#include <stdexcept>

namespace app {

IdTokenPayload readIdTokenPayload(const QString& idToken) {
  IdTokenPayload out;
  const QStringList parts = idToken.split(QLatin1Char('.'));
  // Header, payload and signature; just the middle part is read below.
  if (parts.size() != 3) {
    out.error = QStringLiteral("Invalid idToken format");
    return out;
  }
  // Tokens carry Base64 without '=', so padding is put back up to a multiple of four: 30
  // characters gain two. The strict decoding then refuses stray characters.
  QByteArray payload = parts[1].toLatin1();
  while (payload.size() % 4 != 0) payload.append('=');
  const auto decoded =
      QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    out.error = QStringLiteral("Failed to decode idToken: invalid Base64");
    return out;
  }
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    out.error = QStringLiteral("Failed to decode idToken: ") +
                (parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not an object"));
    return out;
  }
  out.claims = doc.object();
  return out;
}

QString randomUrlSafeToken(int bytes) {
  QByteArray raw(bytes, '\0');
  // Throwing keeps the zero-filled buffer from being handed out as a random token.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1) {
    throw std::runtime_error("no secure random bytes");
  }
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString sha256Hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace app
