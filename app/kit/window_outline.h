// The rounded shape a translucent top-level window paints: its rectangle less an
// inset (room for a shadow), with round corners. Kept on the window as a property,
// so whoever cuts windows to their shape needs nothing else of them; header only,
// for the runner's own windows too. Layers over a whole window keep inside it.
#pragma once

#include <QImage>
#include <QMargins>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <vector>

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

// The pixels of `size` the outline covers at least mostly: cut to these, a window
// shows no pixel its painting leaves nearly clear (black without a compositor).
inline QRegion outlineRegion(const QSize& size, const WindowOutline& outline) {
  constexpr int kMostly = 160;  // of 255
  QImage coverage(size, QImage::Format_Alpha8);
  coverage.fill(0);
  {
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outlinePath(size, outline), Qt::black);
  }
  std::vector<QRect> runs;
  for (int y = 0; y < size.height(); ++y) {
    const uchar* row = coverage.constScanLine(y);
    for (int x = 0; x < size.width();) {
      while (x < size.width() && row[x] < kMostly) ++x;
      const int start = x;
      while (x < size.width() && row[x] >= kMostly) ++x;
      if (x > start) runs.emplace_back(start, y, x - start, 1);
    }
  }
  QRegion region;
  region.setRects(runs.data(), static_cast<int>(runs.size()));
  return region;
}

}  // namespace kit
