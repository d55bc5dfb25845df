/*
 * Builds a dashed rounded outline as one path of short open pieces and strokes it, leaving the
 * painter's state as it was.
 */
#include "app/shared/common/widgets/dashed_rrect_painter.h"

#include <algorithm>

#include <QPainter>

namespace common {

QPainterPath dashedRRectPath(const QRectF& area, const DashedRRectStyle& style) {
  const double half = style.strokeWidth / 2;
  const QRectF outline = area.adjusted(half, half, -half, -half);
  QPainterPath dashes;
  if (outline.width() <= 0 || outline.height() <= 0) return dashes;
  QPainterPath contour;
  // At most half the shorter side: a 20 by 10 outline turns a radius of 8 into 5.
  const double radius = std::clamp(style.radius, 0.0, std::min(outline.width(), outline.height()) / 2);
  contour.addRoundedRect(outline, radius, radius);
  const double length = contour.length();
  // A 23-long contour gives dashes 0 to 5, 10 to 15 and a cut one from 20 to 23.
  for (double d = 0; d < length; d += kDashLength + kDashGap) {
    const double end = std::min(d + kDashLength, length);
    // Sample the dash finely enough to follow the corners.
    const double step = 0.5;
    dashes.moveTo(contour.pointAtPercent(contour.percentAtLength(d)));
    for (double at = d + step; at < end; at += step) {
      dashes.lineTo(contour.pointAtPercent(contour.percentAtLength(at)));
    }
    dashes.lineTo(contour.pointAtPercent(contour.percentAtLength(end)));
  }
  return dashes;
}

void paintDashedRRect(QPainter& painter, const QRectF& area, const DashedRRectStyle& style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(style.color, style.strokeWidth);
  // Qt's default square cap would lengthen each dash by half the stroke at both ends.
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(dashedRRectPath(area, style));
  painter.restore();
}

}  // namespace common
