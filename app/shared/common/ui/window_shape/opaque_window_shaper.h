// Without a compositing manager the clear pixels of a translucent window show
// black. While none runs, every top-level window that declares its outline
// (window_outline.h) is cut to it in device pixels; when one starts, the cuts go
// again and the soft edges and shadows come back. Watches the whole application,
// so windows made later are cut as they are shown or resized.
#pragma once

#include <QObject>

#include "platform/compositor/compositor_watch.h"
#include "platform/compositor/window_cutter.h"

class QWidget;

namespace appui {

class OpaqueWindowShaper final : public QObject {
 public:
  OpaqueWindowShaper(platform::CompositorWatch& watch, platform::WindowCutter& cutter, QObject* parent = nullptr);
  ~OpaqueWindowShaper() override;

  bool cutting() const { return !compositing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply(QWidget* window) const;
  void applyToAll() const;

  platform::CompositorWatch& watch_;
  platform::WindowCutter& cutter_;
  bool compositing_;
};

}  // namespace appui
