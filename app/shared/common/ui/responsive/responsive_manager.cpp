/*
 * Turns the window's and its display's widths into observable classes. init hooks an event filter
 * and the screen's signals, and each of them leads to syncSize, which reads the metrics from Qt
 * and passes them to apply. apply works on plain numbers and alone writes the observables. Three
 * stored connections tie the manager to the current native window and screen, and are dropped
 * before new ones are made.
 */
#include "app/shared/common/ui/responsive/responsive_manager.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace appui {

// Never deleted, so no QObject destructor runs during static teardown, when the application object
// may be gone.
ResponsiveManager& ResponsiveManager::instance() {
  static ResponsiveManager* manager = new ResponsiveManager;
  return *manager;
}

// Needs a non-null handle. handle_ is a QPointer that clears itself when the native window dies,
// so a new window at the same address is still connected.
void ResponsiveManager::watchHandle(QWindow* handle) {
  // Qt cannot tell two lambda connections apart, so a new native window is what
  // decides whether to connect again.
  if (handle == handle_) return;
  disconnect(handleScreen_);
  handle_ = handle;
  handleScreen_ = connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
    followScreen(screen);
    syncSize();
  });
}

void ResponsiveManager::init(QWidget* window) {
  if (initialized_) {
    return;
  }
  initialized_ = true;
  window_ = window;
  if (window != nullptr) {
    window->installEventFilter(this);
    if (QWindow* handle = window->windowHandle()) {
      watchHandle(handle);
      followScreen(handle->screen());
    } else {
      // A window not yet shown may have no native handle; the WinIdChange event connects it once
      // there is one.
      followScreen(window->screen());
    }
  }
  syncSize();
}

void ResponsiveManager::followScreen(QScreen* screen) {
  // Without this, screens the window has left would go on triggering synchronisations.
  disconnect(screenGeometry_);
  disconnect(screenRatio_);
  screen_ = screen;
  if (screen != nullptr) {
    screenGeometry_ = connect(screen, &QScreen::geometryChanged, this, [this] { syncSize(); });
    // Qt 6.4 sends no pixel-ratio event to widgets; the screen's DPI signals stand in.
    screenRatio_ = connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { syncSize(); });
  }
}

bool ResponsiveManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::ScreenChangeInternal:
        if (window_->screen() != screen_) {
          followScreen(window_->screen());
        }
        syncSize();
        break;
      case QEvent::WinIdChange:
        if (QWindow* handle = window_->windowHandle()) watchHandle(handle);
        break;
      default:
        break;
    }
  }
  // Events are only observed; the window still receives them.
  return QObject::eventFilter(watched, event);
}

std::optional<WindowMetrics> ResponsiveManager::readMetrics(const QWidget* window) {
  if (window == nullptr) {
    return std::nullopt;
  }
  WindowMetrics metrics;
  metrics.devicePixelRatio = window->devicePixelRatioF();
  // Qt widths are logical, so they are scaled up here and divided again in apply: 800 at ratio 1.5
  // becomes 1200 and then 800.
  metrics.physicalWidth = window->width() * metrics.devicePixelRatio;
  if (const QScreen* screen = window->screen()) {
    metrics.displayDevicePixelRatio = screen->devicePixelRatio();
    metrics.displayPhysicalWidth = screen->geometry().width() * metrics.displayDevicePixelRatio;
  }
  return metrics;
}

void ResponsiveManager::syncSize() { apply(readMetrics(window_.data())); }

void ResponsiveManager::apply(const std::optional<WindowMetrics>& metrics) {
  if (!metrics) {
    return;
  }
  // A ratio of zero or less counts as 1, which keeps the division defined.
  const double ratio = metrics->devicePixelRatio > 0 ? metrics->devicePixelRatio : 1;
  const double width = metrics->physicalWidth / ratio;
  windowWidth.set(width);

  // The first run passes no previous class, so the observable's initial phone is not taken for a
  // measured one. At width 1200 the first run gives pc, while a step from phone would reach only
  // pad.
  const AppWidthState app =
      nextWidthClass(appComputed_ ? std::optional(appWidthState.value()) : std::nullopt, width);
  appComputed_ = true;
  appWidthState.set(app);

  const double displayRatio = metrics->displayDevicePixelRatio > 0 ? metrics->displayDevicePixelRatio : 1;
  const double displayWidth = metrics->displayPhysicalWidth / displayRatio;
  const DeviceWidthState device =
      nextWidthClass(deviceComputed_ ? std::optional(deviceWidthState.value()) : std::nullopt, displayWidth);
  deviceComputed_ = true;
  deviceWidthState.set(device);
}

}  // namespace appui
