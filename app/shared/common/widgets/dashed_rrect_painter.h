// The dashed border of the uploader's add tile: a rounded rectangle inset by half
// the stroke, drawn as 5-long dashes with 5-long gaps along its outline.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace common {

inline constexpr double kDashLength = 5;
inline constexpr double kDashGap = 5;

struct DashedRRectStyle {
  QColor color;
  double strokeWidth = 0.5;
  double radius = 8;
  friend bool operator==(const DashedRRectStyle&, const DashedRRectStyle&) = default;
};

// The dashes for a painted area of `area`, each a separate open subpath.
QPainterPath dashedRRectPath(const QRectF& area, const DashedRRectStyle& style);

void paintDashedRRect(QPainter& painter, const QRectF& area, const DashedRRectStyle& style);

}  // namespace common
