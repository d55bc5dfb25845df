// Reads the claims of a JSON web token's payload without checking its signature:
// the manager judges the token; these claims only serve display and comparison.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace app {

// The payload object, or why it could not be read.
struct IdTokenPayload {
  std::optional<QJsonObject> claims;
  QString error;
};

IdTokenPayload readIdTokenPayload(const QString& idToken);

// Random bytes from OpenSSL as URL-safe Base64 without padding.
QString randomUrlSafeToken(int bytes);
// Lower-case hexadecimal SHA-256 of the UTF-8 text.
QString sha256Hex(const QString& text);

}  // namespace app
