// The rounded shape a translucent top-level window paints: its rectangle less an
// inset (room for a shadow), with round corners. Kept on the window as a property,
// so whoever cuts windows to their shape needs nothing else of them; header only,
// for the runner's own windows too. Layers over a whole window keep inside it.
#pragma once

#include <QMargins>
#include <QPainterPath>
#include <QRegion>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace kit {

inline constexpr char kWindowOutlineInset[] = "orbelanOutlineInset";
inline constexpr char kWindowOutlineRadius[] = "orbelanOutlineRadius";

struct WindowOutline {
  QMargins inset;
  double radius = 0;
};

inline void setWindowOutline(QWidget* window, const WindowOutline& outline) {
  window->setProperty(kWindowOutlineInset, QVariant::fromValue(outline.inset));
  window->setProperty(kWindowOutlineRadius, outline.radius);
}

inline std::optional<WindowOutline> windowOutline(const QWidget* window) {
  const QVariant inset = window->property(kWindowOutlineInset);
  const QVariant radius = window->property(kWindowOutlineRadius);
  if (!inset.isValid() || !radius.isValid()) return std::nullopt;
  return WindowOutline{inset.value<QMargins>(), radius.toDouble()};
}

inline QPainterPath outlinePath(const QSize& size, const WindowOutline& outline) {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(QRect(QPoint(0, 0), size).marginsRemoved(outline.inset)), outline.radius,
                       outline.radius);
  return shape;
}

// The pixels of `size` inside the outline: those whose centre the rounded shape covers.
inline QRegion outlineRegion(const QSize& size, const WindowOutline& outline) {
  return QRegion(outlinePath(size, outline).toFillPolygon().toPolygon());
}

}  // namespace kit
