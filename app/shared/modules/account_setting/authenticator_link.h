// The link that hands the account's TOTP secret to an authenticator application.
#pragma once

#include <QString>
#include <QUrl>

namespace app {

// "otpauth://totp/<user>:<issuer>?secret=<secret>", each part percent-encoded from
// UTF-8 so that "#", "?", "/" or spaces in a name cannot cut the secret off. Holds
// the secret: never log it.
QUrl buildAuthenticatorLink(const QString& userName, const QString& issuer, const QString& secret);

}  // namespace app
