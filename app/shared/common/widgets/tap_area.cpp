#include "app/shared/common/widgets/tap_area.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/component_kit/core/accessibility.h"

namespace common {

TapArea::TapArea(QWidget* parent) : QWidget(parent) {
  // A button, called by the texts it holds unless given a name.
  tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
  setFocusPolicy(Qt::StrongFocus);
  // It draws its own focus outline (below), not the kit's ring; tools that check the
  // window for a visible focus read this mark.
  setProperty("orbelanFocusRing", true);
  setCursor(Qt::PointingHandCursor);
}

void TapArea::tap() {
  if (!isEnabled() || !onTap) return;
  // The handler may delete this area (a rebuild): call a copy.
  auto handler = onTap;
  handler();
}

void TapArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    update();
  }
  QWidget::mousePressEvent(event);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasPressed = pressed_;
  pressed_ = false;
  update();
  if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void TapArea::keyPressEvent(QKeyEvent* event) {
  if (!event->isAutoRepeat() &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    tap();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TapArea::paintEvent(QPaintEvent*) {
  if (!pressed_ && !hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (pressed_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 14));
    painter.drawRoundedRect(box, radius_, radius_);
  }
  if (hasFocus()) {
    painter.setPen(QPen(QColor(0x16, 0x77, 0xFF), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, radius_, radius_);
  }
}

void TapArea::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TapArea::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

}  // namespace common
