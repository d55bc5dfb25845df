// The system's sleep and wake notices: logind's PrepareForSleep(bool) signal, true
// before a suspend and false after the wake. No inhibitor lock is taken, so a suspend
// is never delayed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct SleepWatchError {
  int number = 0;  // the D-Bus error's type number
  std::string text;
};

class SleepWatch {
 public:
  virtual ~SleepWatch() = default;
  // Subscribes; `onChange` runs on the caller's event loop with true before a
  // suspend and false after the wake. Destroying the watch ends the subscription.
  virtual std::optional<SleepWatchError> start(std::function<void(bool sleeping)> onChange) = 0;
};

// logind on the system bus, or on ORBELAN_LOGIND_BUS_ADDRESS when that is set.
std::unique_ptr<SleepWatch> makeLogindSleepWatch();

}  // namespace platform
