// Without a compositing manager the clear pixels of a translucent window show
// black. While none runs, every top-level window that declares its outline
// (window_outline.h) is cut to it with a window mask; when one starts, the masks
// go again and the soft edges and shadows come back. Watches the whole
// application, so windows made later are cut as they are shown or resized.
#pragma once

#include <QObject>

#include "platform/compositor/compositor_watch.h"

class QWidget;

namespace appui {

class OpaqueWindowShaper final : public QObject {
 public:
  explicit OpaqueWindowShaper(platform::CompositorWatch& watch, QObject* parent = nullptr);
  ~OpaqueWindowShaper() override;

  bool cutting() const { return !compositing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply(QWidget* window) const;
  void applyToAll() const;

  platform::CompositorWatch& watch_;
  bool compositing_;
};

}  // namespace appui
