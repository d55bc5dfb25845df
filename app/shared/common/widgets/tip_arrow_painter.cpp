/*
 * Paints a filled triangle in a fixed-size widget that lets the mouse through. The setters pass
 * real changes to requestPaint, which schedules a paint, and paintEvent takes its polygon from
 * tipArrowTriangle for the current size and direction.
 */
#include "app/shared/common/widgets/tip_arrow_painter.h"

#include <QPainter>

#include "app/shared/common/widgets/tip_geometry.h"

namespace common {

// Widget y grows downwards, so the upward arrow has its base at h and its point at 0: a 14 by 8
// box gives (0, 8), (7, 0), (14, 8).
QPolygonF tipArrowTriangle(const QSizeF& box, TipArrowDirection direction) {
  const double w = box.width();
  const double h = box.height();
  if (direction == TipArrowDirection::up) {
    return QPolygonF({QPointF(0, h), QPointF(w / 2, 0), QPointF(w, h)});
  }
  return QPolygonF({QPointF(0, 0), QPointF(w / 2, h), QPointF(w, 0)});
}

TipArrowPainter::TipArrowPainter(QColor color, TipArrowDirection direction, QWidget* parent)
    : QWidget(parent), color_(color), direction_(direction) {
  setFixedSize(static_cast<int>(kTipArrowWidth), static_cast<int>(kTipArrowHeight));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TipArrowPainter::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  requestPaint();
}

void TipArrowPainter::setDirection(TipArrowDirection direction) {
  if (direction == direction_) return;
  direction_ = direction;
  requestPaint();
}

void TipArrowPainter::requestPaint() {
  // Counts requests, not paints, since Qt may merge several update() calls into one paintEvent.
  ++paintRequests_;
  update();
}

void TipArrowPainter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawPolygon(tipArrowTriangle(QSizeF(size()), direction_));
}

}  // namespace common
