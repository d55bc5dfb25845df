// A leading-edge click throttle on the kit's clock: the first call acts at once,
// further calls within the delay are dropped.
#pragma once

#include <functional>

#include "app/kit/clock.h"

namespace apputil {

class Debouncer {
 public:
  static constexpr kit::Duration kDefaultDelay{800};

  explicit Debouncer(kit::Duration delay = kDefaultDelay, kit::Clock& clock = kit::processClock())
      : delay_(delay), clock_(&clock) {}

  void call(const std::function<void()>& action);
  // Ready again at once.
  void cancel();
  bool isReady() const { return ready_; }

 private:
  kit::Duration delay_;
  kit::Clock* clock_;
  kit::Timer pending_;
  bool ready_ = true;
};

}  // namespace apputil
