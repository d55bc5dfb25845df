/*
 * Frames a page by holding it one pixel in from a widget that paints the rounded background and
 * border itself. A resize cuts the page to a matching rounded mask, so that its square corners do
 * not cover the painted arc.
 */
#include "app/yarv/window/window_border.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"

namespace yarv {

namespace {
QRegion roundedRegion(const QRect& rect, int radius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect), radius, radius);
  return QRegion(path.toFillPolygon().toPolygon());
}
}  // namespace

WindowBorder::WindowBorder(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  // Leaves the corners outside the arc see-through instead of filled.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  layout->addWidget(child_);
}

void WindowBorder::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The page keeps inside the rounded frame: its corners are cut to the radius
  // less the border.
  child_->setMask(roundedRegion(child_->rect(), kRadius - 1));
}

void WindowBorder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(kBorderColor), 1));
  p.setBrush(tolm::TolmTheme::colorBg.bgDefault());
  // A 1 px pen straddles its path, so the half-pixel inset puts the stroke on whole pixels: at
  // width 416 the path runs from 0.5 to 415.5 and the left edge covers 0 to 1.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

QWidget* applyWindowBorder(QWidget* child) { return new WindowBorder(child); }

}  // namespace yarv
