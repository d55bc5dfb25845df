// The compositing manager of tests: starts and stops when the test says, and
// tells the listener at once, as the display's watch does on the loop.
#pragma once

#include "platform/compositor/compositor_watch.h"

namespace testsupport {

class FakeCompositorWatch final : public platform::CompositorWatch {
 public:
  explicit FakeCompositorWatch(bool compositing = false) : compositing_(compositing) {}
  bool compositing() const override { return compositing_; }
  void onChange(Listener listener) override { listener_ = std::move(listener); }

  void set(bool compositing) {
    if (compositing == compositing_) return;
    compositing_ = compositing;
    if (listener_) listener_(compositing_);
  }
  bool listened() const { return static_cast<bool>(listener_); }

 private:
  bool compositing_;
  Listener listener_;
};

}  // namespace testsupport
