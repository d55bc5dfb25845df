// Restarting a system service through systemd's manager on the system bus.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace platform {

struct UnitRestartResult {
  bool ok = false;
  std::string failure;  // why not, when !ok
};

class UnitRestarter {
 public:
  virtual ~UnitRestarter() = default;
  // Restarts `unit` when it is running and waits for the restart to finish; a
  // unit that does not run is left alone (and counts as ok). Never blocks longer
  // than the restarter's time limit, however the bus behaves.
  virtual UnitRestartResult restartIfRunning(const std::string& unit) = 0;
};

// systemd over the bus at `busAddress` ("" for the system bus), with `limit` for
// the whole exchange: connecting, the call and the wait for the job.
std::shared_ptr<UnitRestarter> makeBusUnitRestarter(std::string busAddress, std::chrono::milliseconds limit);

}  // namespace platform
