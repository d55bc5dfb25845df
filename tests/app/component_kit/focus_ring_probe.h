#pragma once

// Test helpers for keyboard focus and the kit's focus rings.

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace tolm_test {

// The focus ring shown in `window` now, or nullptr.
inline QWidget* shownFocusRing(const QWidget& window) {
  for (QWidget* ring : window.findChildren<QWidget*>("kit-focus-ring")) {
    if (ring->isVisible()) return ring;
  }
  return nullptr;
}

// Shows and activates `window`: focus goes to widgets of the active window only.
// The focus the activation gives its first control is taken back, so that a test's
// own setFocus is a real change.
inline void showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  (void)QTest::qWaitForWindowActive(&window);
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

}  // namespace tolm_test
