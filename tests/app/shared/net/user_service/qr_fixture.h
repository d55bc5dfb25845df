#pragma once

// QR images for the TOTP tests: encoded and read back with ZXing, stored as PNG by Qt.
#define ZX_USE_UTF8 1

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <optional>
#include <string>

namespace qrtest {

inline QByteArray qrPng(const std::string& text, int size = 200) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setMargin(2);
  const ZXing::BitMatrix matrix = writer.encode(text, size, size);
  QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < matrix.height(); ++y) {
    for (int x = 0; x < matrix.width(); ++x) {
      image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// The text of the QR code in an encoded image; nothing when none is found.
inline std::optional<std::string> readQr(const QByteArray& encodedImage) {
  QImage image;
  if (!image.loadFromData(encodedImage)) {
    return std::nullopt;
  }
  image = image.convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                              static_cast<int>(image.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) {
    return std::nullopt;
  }
  return result.text();
}

}  // namespace qrtest
