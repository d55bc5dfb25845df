/*
 * Draws a rounded rectangle into an offscreen image, blurs it there and copies the result to the
 * painter. paint() grows and shifts the rectangle first, then pads the image so that the blur has
 * room to fade out. extent() works from the same sigma, so the margins a caller reserves follow
 * the blur that is drawn.
 */
#include "app/component_kit/components/mpopup_menu/box_shadow_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace tolm {
namespace {

// Blur radius to Gaussian sigma, as CSS and the usual UI toolkits convert it.
double sigmaFor(double blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

// One horizontal or vertical box-blur pass over premultiplied ARGB pixels.
void boxBlur(QImage& image, int radius, bool horizontal) {
  // A shadow without blur arrives here with radius 0 and keeps its sharp edge.
  if (radius <= 0) return;
  const int w = image.width();
  const int h = image.height();
  const int lines = horizontal ? h : w;
  const int length = horizontal ? w : h;
  const int window = 2 * radius + 1;
  // A copy of the line being blurred: the running sum later subtracts pixels whose place in the
  // image has already been overwritten.
  std::vector<QRgb> line(length);
  for (int l = 0; l < lines; ++l) {
    for (int i = 0; i < length; ++i) {
      line[i] = horizontal ? reinterpret_cast<const QRgb*>(image.constScanLine(l))[i]
                           : reinterpret_cast<const QRgb*>(image.constScanLine(i))[l];
    }
    int sum[4] = {0, 0, 0, 0};
    const auto add = [&](int i, int sign) {
      if (i < 0 || i >= length) return;
      const QRgb p = line[i];
      sum[0] += sign * qAlpha(p);
      sum[1] += sign * qRed(p);
      sum[2] += sign * qGreen(p);
      sum[3] += sign * qBlue(p);
    };
    // Fills the window around pixel 0. Pixels past either end count as transparent while the
    // divisor stays the full window: with radius 1 an opaque first pixel becomes (0 + 255 + 255) /
    // 3 = 170.
    for (int i = -radius; i <= radius; ++i) add(i, 1);
    for (int i = 0; i < length; ++i) {
      const QRgb out = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
      if (horizontal) {
        reinterpret_cast<QRgb*>(image.scanLine(l))[i] = out;
      } else {
        reinterpret_cast<QRgb*>(image.scanLine(i))[l] = out;
      }
      add(i - radius, -1);
      add(i + radius + 1, 1);
    }
  }
}

}  // namespace

QMarginsF SoftShadow::extent() const {
  // Blur 12 without spread gives sigma 7.43 and a reach of 23; an offset of (0, 4) then leaves 19
  // above and 27 below.
  const double reach = std::ceil(3 * sigmaFor(blurRadius) + std::max(0.0, spreadRadius));
  return {std::max(0.0, reach - offset.x()), std::max(0.0, reach - offset.y()),
          std::max(0.0, reach + offset.x()), std::max(0.0, reach + offset.y())};
}

void SoftShadow::paint(QPainter& painter, const QRectF& rect, double radius) const {
  if (color.alpha() == 0 || rect.isEmpty()) return;
  const QRectF shape = rect.adjusted(-spreadRadius, -spreadRadius, spreadRadius, spreadRadius)
                           .translated(offset);
  const double sigma = sigmaFor(blurRadius);
  // For blur 12 the pad is 24, and the three passes of radius 7 spread the shape by 21 at most, so
  // the blur ends inside the image.
  const int pad = static_cast<int>(std::ceil(3 * sigma)) + 1;
  const QRect area = shape.toAlignedRect().adjusted(-pad, -pad, pad, pad);
  QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter shapePainter(&image);
    shapePainter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The image starts at the area's corner, so the shape is moved into its coordinates. The
    // corner radius grows with the spread.
    path.addRoundedRect(shape.translated(-area.topLeft()), radius + spreadRadius, radius + spreadRadius);
    shapePainter.fillPath(path, color);
  }
  // Three box passes approximate the Gaussian.
  const int box = static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(image, box, true);
    boxBlur(image, box, false);
  }
  painter.drawImage(area.topLeft(), image);
}

}  // namespace tolm
