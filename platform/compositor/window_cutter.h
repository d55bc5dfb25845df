// Cuts a top-level window to a region of its device pixels, the display's own
// and not the window's logical ones: a window drawn at twice the scale is cut as
// finely as it is drawn, with no half-covered pixel left at its rounded edge.
#pragma once

#include <QRegion>

#include <memory>

class QWidget;

namespace platform {

class WindowCutter {
 public:
  virtual ~WindowCutter() = default;
  // `devicePixels` in the window's device pixels from its top left; empty: the
  // whole window again. A window not made on the display yet is left alone.
  virtual void cut(QWidget* window, const QRegion& devicePixels) = 0;
};

// On X11 the window's bounding shape (the SHAPE extension) on the application's own
// display connection. Elsewhere, and without SHAPE, the window's Qt mask, which
// holds logical pixels only.
std::unique_ptr<WindowCutter> makeDisplayWindowCutter();

}  // namespace platform
