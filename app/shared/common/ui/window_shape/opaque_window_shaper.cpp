/*
 * Cuts outlined top-level windows to their shape while no compositor runs. The compositor watch
 * reports changes, which reapply to all windows, and an application-wide event filter handles
 * single windows as they are shown or resized. Both paths end in apply, which reads compositing_,
 * so that flag is updated before windows are visited.
 */
#include "app/shared/common/ui/window_shape/opaque_window_shaper.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "app/kit/window_outline.h"

namespace appui {

OpaqueWindowShaper::OpaqueWindowShaper(platform::CompositorWatch& watch, platform::WindowCutter& cutter,
                                       QObject* parent)
    : QObject(parent), watch_(watch), cutter_(cutter), compositing_(watch.compositing()) {
  watch_.onChange([this](bool compositing) {
    compositing_ = compositing;
    applyToAll();
  });
  if (qApp != nullptr) qApp->installEventFilter(this);
  applyToAll();
}

OpaqueWindowShaper::~OpaqueWindowShaper() {
  // The callback captures this, so it must be removed before the object goes.
  watch_.onChange(nullptr);
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool OpaqueWindowShaper::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Child widgets send Show and Resize too, so isWindow filters them out; isWidgetType is what
  // makes the cast valid.
  if ((type == QEvent::Show || type == QEvent::Resize) && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow()) apply(widget);
  }
  return QObject::eventFilter(watched, event);
}

void OpaqueWindowShaper::apply(QWidget* window) const {
  const std::optional<kit::WindowOutline> outline = kit::windowOutline(window);
  if (!outline) return;
  // While compositing, the empty region lifts an earlier cut. Otherwise the outline is scaled by
  // the window's pixel ratio.
  cutter_.cut(window, compositing_ ? QRegion()
                                   : kit::outlineRegion(window->size(), *outline, window->devicePixelRatioF()));
}

void OpaqueWindowShaper::applyToAll() const {
  for (QWidget* window : QApplication::topLevelWidgets()) apply(window);
}

}  // namespace appui
