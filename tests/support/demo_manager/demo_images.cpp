/*
 * Draws the demo's pictures in memory with Qt and returns them as PNG bytes in a string. qrPng has
 * ZXing turn text into a matrix and copies it pixel by pixel, while screenshotPng paints fixed
 * shapes. Both end in pngOf, where a failed encoding becomes an empty string.
 */
#include "tests/support/demo_manager/demo_images.h"

#define ZX_USE_UTF8 1

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace demo {
namespace {

std::string pngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return png.toStdString();
}

}  // namespace

std::string qrPng(const std::string& text) {
  try {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(2);
    const ZXing::BitMatrix matrix = writer.encode(text, 240, 240);
    // Sized from the matrix that came back, not from the 240 asked for, so the loops stay within
    // both.
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y) {
      for (int x = 0; x < matrix.width(); ++x) image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    return pngOf(image);
  } catch (const std::exception&) {
    return {};
  }
}

std::string screenshotPng() {
  QImage image(640, 400, QImage::Format_RGB32);
  image.fill(QColor(0xf4, 0xf6, 0xfa));
  QPainter paint(&image);
  paint.setPen(Qt::NoPen);
  paint.fillRect(0, 0, 640, 48, QColor(0x1f, 0x4e, 0xd8));       // title bar
  paint.fillRect(24, 72, 592, 64, QColor(0xff, 0xff, 0xff));     // rows
  paint.fillRect(24, 148, 592, 64, QColor(0xff, 0xff, 0xff));
  paint.fillRect(24, 224, 592, 64, QColor(0xfd, 0xe8, 0xe8));    // the row in trouble
  paint.setBrush(QColor(0xd9, 0x3b, 0x3b));
  paint.drawEllipse(40, 240, 32, 32);
  paint.setBrush(QColor(0x1f, 0x4e, 0xd8));
  paint.drawRoundedRect(440, 320, 176, 48, 12, 12);              // button
  // The painter has to finish with the image before it is read for encoding.
  paint.end();
  return pngOf(image);
}

}  // namespace demo
