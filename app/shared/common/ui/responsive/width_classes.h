// Width classes of the window and of its display, with hysteresis so that a window
// dragged across a boundary does not flip back and forth, and the phone/pad rule
// of single layouts.
#pragma once

#include <QSizeF>

#include <optional>

class QWidget;

namespace appui {

enum class WidthClass { phone, pad, pc, largePc };
using AppWidthState = WidthClass;
using DeviceWidthState = WidthClass;

// One synchronisation step: the first run classifies directly; later runs move at
// most one class per step, with a 10 px band around each boundary.
WidthClass nextWidthClass(std::optional<WidthClass> previous, double logicalWidth);

enum class ResponsiveDeviceType { phoneSize, padSize };

struct ResponsiveUtils {
  static ResponsiveDeviceType layoutTypeFromSize(QSizeF size, std::optional<ResponsiveDeviceType> previous);
  // The size of the window that holds `context` (the application window when null).
  static ResponsiveDeviceType layoutTypeFromContext(const QWidget* context);
  static bool isPad(const QWidget* context);
};

}  // namespace appui
