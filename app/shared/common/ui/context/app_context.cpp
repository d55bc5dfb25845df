/*
 * Keeps one process-wide record of the root navigator, the application window and the navigators
 * attached to single widgets. Lookups climb the parent chain from a widget and end at the root
 * navigator.
 */
#include "app/shared/common/ui/context/app_context.h"

#include <QPointer>
#include <QWidget>

#include <map>

namespace appui {
namespace {

struct Context {
  kit::Navigator* root = nullptr;
  // Turns null by itself when the window is destroyed, so appWindow() then answers null.
  QPointer<QWidget> window;
  std::map<const QWidget*, kit::Navigator*> attached;
};

Context& context() {
  // Never deleted, so host widgets destroyed late in shutdown still find the map.
  static Context* state = new Context;
  return *state;
}

}  // namespace

void setRootNavigator(kit::Navigator* navigator, QWidget* window) {
  context().root = navigator;
  context().window = window;
}

kit::Navigator* rootNavigator() { return context().root; }

QWidget* appWindow() { return context().window.data(); }

void attachNavigator(QWidget* host, kit::Navigator* navigator) {
  if (host == nullptr) {
    return;
  }
  auto& attached = context().attached;
  if (navigator == nullptr) {
    attached.erase(host);
    return;
  }
  // Replacing the navigator of an attached host adds no second handler.
  if (!attached.contains(host)) {
    QObject::connect(host, &QObject::destroyed, [host] { context().attached.erase(host); });
  }
  attached[host] = navigator;
}

kit::Navigator* navigatorOf(const QWidget* context_) {
  const auto& attached = context().attached;
  for (const QWidget* widget = context_; widget != nullptr; widget = widget->parentWidget()) {
    if (auto it = attached.find(widget); it != attached.end()) {
      return it->second;
    }
  }
  return context().root;
}

}  // namespace appui
