// What the shell needs of the native window: close prevention, hide, show, focus,
// restore, minimise, state questions, the taskbar entry, destruction, size and its
// bounds, a mouse move of the window, and the close request. Sizes are logical
// pixels. An operation answers the error text of a failure, or nothing.
#pragma once

#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "app/kit/future.h"
#include "app/kit/subscription.h"

namespace yarv {

using WindowError = std::optional<std::string>;

// The first options of the window, applied before it is shown.
struct WindowOptions {
  QSizeF size;
  QSizeF minimumSize;
  QSizeF maximumSize;
  bool transparentBackground = true;
  bool skipTaskbar = false;
  QString title;
  // The application draws its own title bar.
  bool titleBarHidden = true;
};

class WindowFacility {
 public:
  virtual ~WindowFacility() = default;

  virtual kit::Task<WindowError> setPreventClose(bool prevent) = 0;
  virtual kit::Task<WindowError> hide() = 0;
  virtual kit::Task<WindowError> show() = 0;
  virtual kit::Task<WindowError> focus() = 0;
  virtual kit::Task<WindowError> restore() = 0;
  virtual kit::Task<WindowError> minimize() = 0;
  virtual kit::Task<bool> isMinimized() = 0;
  virtual kit::Task<bool> isVisible() = 0;
  virtual kit::Task<bool> isFullScreen() = 0;
  virtual kit::Task<WindowError> setSkipTaskbar(bool skip) = 0;
  virtual kit::Task<WindowError> destroy() = 0;
  virtual kit::Task<WindowError> setSize(QSizeF size) = 0;
  virtual kit::Task<QSizeF> size() = 0;
  virtual kit::Task<WindowError> setMinimumSize(QSizeF size) = 0;
  virtual kit::Task<WindowError> setMaximumSize(QSizeF size) = 0;
  virtual kit::Task<WindowError> startDragging() = 0;
  virtual kit::Task<WindowError> setAsFrameless() = 0;
  // Applies `options` now and calls `ready` once the window may be shown.
  virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) = 0;
  // The user asked to close the window while closing is prevented.
  virtual kit::Subscription onCloseRequested(std::function<void()> listener) = 0;
};

// The process's window; null until the shell sets it. Not owned.
WindowFacility* windowFacility();
void setWindowFacility(WindowFacility* facility);

}  // namespace yarv
