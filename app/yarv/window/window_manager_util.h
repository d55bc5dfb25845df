// The shell's window operations: what a close request means (nothing while
// exiting; exit without a stored user name; else hide to the tray), hiding,
// exiting (destroying the window ends the program) and showing the window again
// restored and focused.
#pragma once

#include <QString>

#include <functional>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/yarv/window/window_facility.h"

namespace yarv {

class WindowManagerUtil {
 public:
  static constexpr kit::Duration kSettle{50};

  static WindowManagerUtil& instance();

  // Close prevention on and the close request routed to onWindowClose; once.
  kit::Task<void> init();
  kit::Task<void> onWindowClose();
  kit::Task<void> hideWindow();
  kit::Task<void> exit();
  kit::Task<void> showAndActivateWindow();

  bool isInitialised() const { return initialised_; }
  bool isExiting() const { return exiting_; }

  // The stored user name, "" when none. Default: UserLoginStorage's.
  std::function<QString()> storedUser;
  // The debug console (failures of hide and show go only there). Default: qDebug.
  std::function<void(const QString& line)> debugPrint;

  // A fresh instance, for tests.
  void resetForTest();

 private:
  QString user() const;
  void print(const QString& line) const;

  bool initialised_ = false;
  bool exiting_ = false;
  kit::Subscription closeSubscription_;
};

}  // namespace yarv
