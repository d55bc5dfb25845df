/*
 * Sorts logical widths into classes by pure functions that keep no state: the caller passes in the
 * previous class, and that selects the thresholds. The context helpers measure the top-level
 * window and pass no previous type, so they use the plain 500 limit.
 */
#include "app/shared/common/ui/responsive/width_classes.h"

#include <QWidget>

#include "app/shared/common/ui/context/app_context.h"

namespace appui {

WidthClass nextWidthClass(std::optional<WidthClass> previous, double x) {
  if (!previous) {
    if (x < 500) return WidthClass::phone;
    if (x < 900) return WidthClass::pad;
    if (x <= 1440) return WidthClass::pc;
    return WidthClass::largePc;
  }
  // From pad, 905 stays pad and 910 gives pc, which then holds until the width falls to 890. A
  // jump from phone to 1500 needs three calls: pad, pc, largePc.
  switch (*previous) {
    case WidthClass::phone:
      return x >= 510 ? WidthClass::pad : WidthClass::phone;
    case WidthClass::pad:
      if (x <= 490) return WidthClass::phone;
      if (x >= 910) return WidthClass::pc;
      return WidthClass::pad;
    case WidthClass::pc:
      if (x <= 890) return WidthClass::pad;
      if (x >= 1450) return WidthClass::largePc;
      return WidthClass::pc;
    case WidthClass::largePc:
      return x <= 1430 ? WidthClass::pc : WidthClass::largePc;
  }
  return *previous;
}

ResponsiveDeviceType ResponsiveUtils::layoutTypeFromSize(QSizeF size, std::optional<ResponsiveDeviceType> previous) {
  const double x = size.width();
  bool pad = false;
  if (!previous) {
    pad = x >= 500;
  } else if (*previous == ResponsiveDeviceType::phoneSize) {
    // A phone becomes a pad at 520, and a pad becomes a phone at 480; between them the type stays.
    pad = x >= 520;
  } else {
    pad = x > 480;
  }
  return pad ? ResponsiveDeviceType::padSize : ResponsiveDeviceType::phoneSize;
}

ResponsiveDeviceType ResponsiveUtils::layoutTypeFromContext(const QWidget* context) {
  const QWidget* window = context != nullptr ? context->window() : appWindow();
  // With no window the default QSizeF has width -1, which gives phoneSize.
  const QSizeF size = window != nullptr ? QSizeF(window->size()) : QSizeF();
  return layoutTypeFromSize(size, std::nullopt);
}

bool ResponsiveUtils::isPad(const QWidget* context) {
  return layoutTypeFromContext(context) == ResponsiveDeviceType::padSize;
}

}  // namespace appui
