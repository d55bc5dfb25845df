/*
 * Turns a left press and a release inside the widget into one callback, with pressed_ linking the
 * two events.
 */
#include "app/shared/common/ui/gestures/custom_gesture_detector.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace appui {

CustomGestureDetector::CustomGestureDetector(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), child_(child), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child_ != nullptr) {
    layout->addWidget(child_);
  }
}

void CustomGestureDetector::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // Pressing another button clears the flag and so calls off a tap.
  pressed_ = event->button() == Qt::LeftButton;
}

void CustomGestureDetector::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool tapped = pressed_ && rect().contains(event->position().toPoint());
  // Reset before the callback, which runs from a copy because it may delete this widget.
  pressed_ = false;
  if (tapped && onTap_) {
    auto tap = onTap_;
    tap();
  }
}

}  // namespace appui
