#pragma once

// The TOTP QR code image the manager sends: PNG bytes as they are, or Base64 text
// (also as a "data:image/...;base64," reference, padding optional).

#include <QByteArray>

#include <optional>
#include <string>

namespace app {

// The image bytes; nothing when the payload is neither a PNG image nor Base64 text.
std::optional<QByteArray> decodeTotpQrImage(const std::string& qrPng);

}  // namespace app
