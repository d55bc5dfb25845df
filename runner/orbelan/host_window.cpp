/*
 * Builds the window around a stack with no margins and reports its first paint. The filter sits on
 * the application because paints go to the child widgets, and it removes itself after the first
 * match so later events skip it.
 */
#include "runner/orbelan/host_window.h"

#include <QApplication>
#include <QEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace runner {

HostWindow::HostWindow() : stack_(new QStackedWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);
  qApp->installEventFilter(this);
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!painted_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    painted_ = true;
    qApp->removeEventFilter(this);
    // After the paint has reached the backing store, not inside it.
    QTimer::singleShot(0, this, [this] {
      if (firstFrame_) firstFrame_();
    });
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace runner
