#pragma once

#include <QColor>
#include <QMarginsF>
#include <QRectF>

class QPainter;

namespace tolm {

// A soft shadow cast by a rounded rectangle, drawn like a CSS box shadow.
struct SoftShadow {
  QColor color;
  QPointF offset;
  double blurRadius = 0;
  double spreadRadius = 0;

  // How far the shadow reaches beyond the rectangle on each side.
  QMarginsF extent() const;
  // Draws the shadow of `rect` (corner radius `radius`) onto `painter`.
  void paint(QPainter& painter, const QRectF& rect, double radius) const;
};

}  // namespace tolm
