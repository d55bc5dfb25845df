// The hover tip's arrow: an isosceles triangle filling its 14 by 8 box, pointing up
// at a text below it or down at a text above it.
#pragma once

#include <QColor>
#include <QPolygonF>
#include <QWidget>

namespace common {

enum class TipArrowDirection { up, down };

// Up: bottom-left, middle of the top edge, bottom-right. Down: top-left, middle of
// the bottom edge, top-right.
QPolygonF tipArrowTriangle(const QSizeF& box, TipArrowDirection direction);

class TipArrowPainter : public QWidget {
 public:
  TipArrowPainter(QColor color, TipArrowDirection direction, QWidget* parent = nullptr);

  QColor color() const { return color_; }
  TipArrowDirection direction() const { return direction_; }
  // Repaints only when something changes.
  void setColor(const QColor& color);
  void setDirection(TipArrowDirection direction);
  int paintRequests() const { return paintRequests_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void requestPaint();

  QColor color_;
  TipArrowDirection direction_;
  int paintRequests_ = 0;
};

}  // namespace common
