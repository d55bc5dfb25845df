#pragma once

// A stand-in for the service manager's restarts: records each unit asked for and
// answers with a set result.

#include <mutex>
#include <string>
#include <vector>

#include "platform/systemd/unit_restart.h"

namespace testsupport {

class FakeUnitRestarter : public platform::UnitRestarter {
 public:
  // Every later restart answers with this failure ("" answers ok).
  void fail(std::string failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  std::vector<std::string> restarted() {
    std::lock_guard lock(mutex_);
    return units_;
  }

  platform::UnitRestartResult restartIfRunning(const std::string& unit) override {
    std::lock_guard lock(mutex_);
    units_.push_back(unit);
    return {failure_.empty(), failure_};
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> units_;
  std::string failure_;
};

}  // namespace testsupport
