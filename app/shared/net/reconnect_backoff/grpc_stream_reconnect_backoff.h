#pragma once

#include <optional>

#include "app/kit/clock.h"

namespace app {

// The waits between reconnects of the control stream: 2 s doubling to 32 s. A timer
// that fires more than 60 s after its plan (the machine slept, the loop starved)
// starts the sequence again. Times come from the caller's kit clock.
class GrpcStreamReconnectBackoff {
 public:
  // The wait before the next attempt; remembers when it should end.
  kit::Duration nextDelay(kit::MonoTime now);
  // The planned timer fired at `now`: counts the attempt.
  void onTimerFired(kit::MonoTime now);
  // After a stable connection.
  void reset();

  int attempts() const { return attempts_; }

 private:
  int attempts_ = 0;
  std::optional<kit::MonoTime> plannedFire_;
};

}  // namespace app
