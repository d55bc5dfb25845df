// The width classes of the application window and of the display it is on, as
// observable values. It follows the window's resizes, its moves to another screen
// and the screen's own geometry and pixel-ratio changes.
#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

#include "app/kit/observable.h"
#include "app/shared/common/ui/responsive/width_classes.h"

class QScreen;
class QWidget;
class QWindow;

namespace appui {

// What one synchronisation reads from Qt; none when there is no window.
struct WindowMetrics {
  double physicalWidth = 0;
  double devicePixelRatio = 1;
  double displayPhysicalWidth = 0;
  double displayDevicePixelRatio = 1;
};

class ResponsiveManager final : public QObject {
 public:
  static ResponsiveManager& instance();

  kit::Observable<double> windowWidth{0.0};
  kit::Observable<AppWidthState> appWidthState{AppWidthState::phone};
  kit::Observable<DeviceWidthState> deviceWidthState{DeviceWidthState::phone};

  // Starts following `window` (the first call only) and synchronises once.
  void init(QWidget* window);
  bool isInitialized() const { return initialized_; }

  // Reads the window's metrics now and updates the observables.
  void syncSize();
  // One synchronisation from given metrics (none: no window, nothing changes).
  void apply(const std::optional<WindowMetrics>& metrics);

  static std::optional<WindowMetrics> readMetrics(const QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followScreen(QScreen* screen);
  // Follows the native window's screen changes; once per native window.
  void watchHandle(QWindow* handle);

  QPointer<QWidget> window_;
  QPointer<QScreen> screen_;
  QPointer<QWindow> handle_;
  QMetaObject::Connection handleScreen_;
  QMetaObject::Connection screenGeometry_;
  QMetaObject::Connection screenRatio_;
  bool initialized_ = false;
  bool appComputed_ = false;
  bool deviceComputed_ = false;
};

}  // namespace appui
