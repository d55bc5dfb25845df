// Size operations of the shell's window, each logged: the size (read back after
// it is set), the minimum and the maximum size. The login, splash and forced-MFA
// pages fix all three at 384 x 728.
#pragma once

#include <QSizeF>
#include <QString>

#include <functional>

#include "app/kit/future.h"
#include "app/yarv/window/window_facility.h"

namespace yarv {

class WindowSizeUtil {
 public:
  static constexpr QSizeF kLoginSize{384, 728};
  static constexpr double kSystemHeight = 728;

  // The first window options (size, minimum and maximum all width x height); once
  // the window may be shown: frameless, shown, focused and sized. Completes when
  // the options are given, without waiting for the window.
  static kit::Task<void> init(double height, double width);

  // Each answers the facility's error, or "no window" without one.
  static kit::Task<WindowError> setWindowSize(QSizeF size);
  static kit::Task<WindowError> updateMinSize(QSizeF size);
  static kit::Task<WindowError> updateMaxSize(QSizeF size);

  // A number as the size lines print it: always with a fractional part ("384.0").
  static QString dimensionText(double value);

  // Where the lines go; unset: the application log.
  static void setLogSink(std::function<void(const QString& line)> sink);
};

}  // namespace yarv
