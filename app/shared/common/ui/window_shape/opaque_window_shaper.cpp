#include "app/shared/common/ui/window_shape/opaque_window_shaper.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "app/kit/window_outline.h"

namespace appui {

OpaqueWindowShaper::OpaqueWindowShaper(platform::CompositorWatch& watch, QObject* parent)
    : QObject(parent), watch_(watch), compositing_(watch.compositing()) {
  watch_.onChange([this](bool compositing) {
    compositing_ = compositing;
    applyToAll();
  });
  if (qApp != nullptr) qApp->installEventFilter(this);
  applyToAll();
}

OpaqueWindowShaper::~OpaqueWindowShaper() {
  watch_.onChange(nullptr);
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool OpaqueWindowShaper::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::Show || type == QEvent::Resize) && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow()) apply(widget);
  }
  return QObject::eventFilter(watched, event);
}

void OpaqueWindowShaper::apply(QWidget* window) const {
  const std::optional<kit::WindowOutline> outline = kit::windowOutline(window);
  if (!outline) return;
  if (compositing_) {
    if (!window->mask().isEmpty()) window->clearMask();
    return;
  }
  const QRegion cut = kit::outlineRegion(window->size(), *outline);
  if (window->mask() != cut) window->setMask(cut);
}

void OpaqueWindowShaper::applyToAll() const {
  for (QWidget* window : QApplication::topLevelWidgets()) apply(window);
}

}  // namespace appui
