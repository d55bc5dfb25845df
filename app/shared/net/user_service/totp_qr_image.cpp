/*
 * Turns the QR payload into image bytes, trying the PNG signature first and strict Base64 second.
 */
#include "app/shared/net/user_service/totp_qr_image.h"

namespace app {

namespace {

bool startsWithPngSignature(const std::string& bytes) {
  // Compared as unsigned, because 137 would be negative where char is signed.
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 137 && bytes[1] == 'P' && bytes[2] == 'N' &&
         bytes[3] == 'G';
}

}  // namespace

std::optional<QByteArray> decodeTotpQrImage(const std::string& qrPng) {
  if (startsWithPngSignature(qrPng)) {
    return QByteArray(qrPng.data(), static_cast<qsizetype>(qrPng.size()));
  }
  QByteArray text = QByteArray::fromStdString(qrPng).trimmed();
  if (text.startsWith("data:image")) {
    text = text.mid(text.lastIndexOf(',') + 1).trimmed();
  }
  if (text.isEmpty()) {
    return std::nullopt;
  }
  // Restores optional padding: 10 characters gain two signs, 12 gain none.
  while (text.size() % 4 != 0) {
    text.append('=');
  }
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) {
    return std::nullopt;
  }
  return decoded.decoded;
}

}  // namespace app
