#pragma once

#include <QColor>
#include <QPointF>

namespace tolm {

// A box shadow with a spread radius (Qt's own shadow effects have none); the blur
// style is always normal.
struct BoxShadow {
  QColor color;
  QPointF offset;
  double blurRadius = 0;
  double spreadRadius = 0;

  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

}  // namespace tolm
