// Whether a compositing manager draws the desktop. Without one, the clear pixels
// of a translucent window are shown as they are stored: black.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class CompositorWatch {
 public:
  using Listener = std::function<void(bool compositing)>;
  virtual ~CompositorWatch() = default;
  virtual bool compositing() const = 0;
  // `listener` runs on the Qt loop with the new answer each time it changes; a
  // later call replaces it, an empty one ends the reports.
  virtual void onChange(Listener listener) = 0;
};

// On X11, the owner of the screen's _NET_WM_CM_S<n> selection, followed through
// XFixes selection notices on the application's own display connection. Off X11
// (offscreen, Wayland) windows are always composited.
std::unique_ptr<CompositorWatch> makeDisplayCompositorWatch();

}  // namespace platform
