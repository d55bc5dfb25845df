/*
 * Draws three small pictures with plain QPainter shapes, placed as fractions of the canvas so that
 * they stretch with it. Corner radii and pen widths are fixed, so they look heavier on a small
 * canvas. Each picture saves the painter and restores it at the end, because the helpers change
 * pen and brush and leave them changed.
 */
#include "app/component_kit/components/mstate_view/state_illustrations.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace tolm {
namespace {

void fillRounded(QPainter& painter, const QRectF& rect, double radius, QColor color) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  painter.fillPath(path, color);
}

// The pen is centred on the rectangle's edge, so a width of 2 reaches 1 outside it.
void strokeRounded(QPainter& painter, const QRectF& rect, double radius, QColor color, double width) {
  painter.setPen(QPen(color, width));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect, radius, radius);
}

void fillPolygon(QPainter& painter, const QPolygonF& polygon, QColor color) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPolygon(polygon);
}

}  // namespace

void paintDefaultStateIllustration(QPainter& painter, QSizeF size) {
  const double w = size.width(), h = size.height();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // On a 150 by 150 canvas the body starts at (27, 51) and measures 96 by 66; the lid's lower edge
  // lies on its top, at y 51.
  const QRectF body(0.18 * w, 0.34 * h, 0.64 * w, 0.44 * h);
  fillRounded(painter, body, 8, QColor(0xE6, 0xF0, 0xFF));
  fillPolygon(painter, QPolygonF({{0.28 * w, 0.34 * h}, {0.38 * w, 0.18 * h}, {0.62 * w, 0.18 * h}, {0.72 * w, 0.34 * h}}),
              QColor(0xBF, 0xD6, 0xFF));
  // The outline comes last so that it covers the edge where lid and body meet.
  strokeRounded(painter, body, 8, QColor(0x7C, 0xA5, 0xF7), 2);
  painter.restore();
}

void paintSimpleStateIllustration(QPainter& painter, QSizeF size) {
  const double w = size.width(), h = size.height();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Written as centre minus half the size: the tray is centred at (0.5 w, 0.56 h).
  const QRectF tray(0.5 * w - 0.31 * w, 0.56 * h - 0.21 * h, 0.62 * w, 0.42 * h);
  fillRounded(painter, tray, 6, QColor(0xF5, 0xF5, 0xF5));
  strokeRounded(painter, tray, 6, QColor(0xD9, 0xD9, 0xD9), 2);
  painter.setPen(QPen(QColor(0xD9, 0xD9, 0xD9), 2));
  painter.drawLine(QPointF(0.34 * w, 0.48 * h), QPointF(0.66 * w, 0.48 * h));
  painter.restore();
}

void paintBlueStateIllustration(QPainter& painter, QSizeF size) {
  const double w = size.width(), h = size.height();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(0.2 * w, 0.32 * h, 0.6 * w, 0.46 * h), 8, QColor(0xE6, 0xF4, 0xFF));
  // The lid reaches down to 0.38 h while the body starts at 0.32 h, so it must be painted after
  // the body to overlap it.
  fillPolygon(painter, QPolygonF({{0.36 * w, 0.22 * h}, {0.64 * w, 0.22 * h}, {0.72 * w, 0.38 * h}, {0.28 * w, 0.38 * h}}),
              QColor(0xBA, 0xE0, 0xFF));
  QPen pen(QColor(0x16, 0x77, 0xFF), 5);
  pen.setCapStyle(Qt::RoundCap);
  // fillPolygon left the painter without a pen, so one must be set before the lines; its round
  // caps reach 2.5 past each end.
  painter.setPen(pen);
  painter.drawLine(QPointF(0.3 * w, 0.48 * h), QPointF(0.7 * w, 0.48 * h));
  painter.drawLine(QPointF(0.3 * w, 0.62 * h), QPointF(0.56 * w, 0.62 * h));
  painter.restore();
}

}  // namespace tolm
