// Small helpers of the shared-widget tests: a shown window and synthesized hover.
#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QWidget>

namespace common::testing {

inline void hoverEnter(QWidget* widget) {
  QEnterEvent event(QPointF(1, 1), widget->mapTo(widget->window(), QPointF(1, 1)), widget->mapToGlobal(QPointF(1, 1)));
  QApplication::sendEvent(widget, &event);
}

inline void hoverLeave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(widget, &event);
}

inline void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Shows a window and makes it the active one, so focus changes send their events.
inline void showActive(QWidget* window) {
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  settle();
}

}  // namespace common::testing
