// Where shared views find the application's window and navigators. The shell
// registers the root navigator and its window at start; a panel with a stack of its
// own attaches its navigator to its host widget.
#pragma once

class QWidget;

namespace kit {
class Navigator;
}

namespace appui {

// `window` is the top-level widget dialogs, the overlay and toasts are drawn over.
void setRootNavigator(kit::Navigator* navigator, QWidget* window);
kit::Navigator* rootNavigator();
QWidget* appWindow();

// A navigator for the subtree under `host`; null detaches.
void attachNavigator(QWidget* host, kit::Navigator* navigator);
// The nearest attached navigator above `context` (itself included), else the root one.
kit::Navigator* navigatorOf(const QWidget* context);

}  // namespace appui
