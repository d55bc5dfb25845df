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

// The device pixels of a window of logical `size`, drawn at `ratio` device pixels
// per logical one, that the outline covers at least mostly: cut to these, a window
// shows no pixel its painting leaves nearly clear (black without a compositor).
// Taken at the logical size, a scaled window kept half-covered pixels at its corners.
inline QRegion outlineRegion(const QSize& size, const WindowOutline& outline, qreal ratio = 1.0) {
  constexpr int kMostly = 160;  // of 255
  const QSize device(qRound(size.width() * ratio), qRound(size.height() * ratio));
  QImage coverage(device, QImage::Format_Alpha8);
  coverage.fill(0);
  {
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    painter.fillPath(outlinePath(size, outline), Qt::black);
  }
  std::vector<QRect> runs;
  for (int y = 0; y < device.height(); ++y) {
    const uchar* row = coverage.constScanLine(y);
    for (int x = 0; x < device.width();) {
      while (x < device.width() && row[x] < kMostly) ++x;
      const int start = x;
      while (x < device.width() && row[x] >= kMostly) ++x;
      if (x > start) runs.emplace_back(start, y, x - start, 1);
    }
  }
  QRegion region;
  region.setRects(runs.data(), static_cast<int>(runs.size()));
  return region;
}

}  // namespace kit
