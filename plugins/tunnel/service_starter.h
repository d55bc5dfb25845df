// Starts the tunnel service where no service manager does it: only for a
// caller that is root, when nothing listens on the service's socket.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process_tracker/process_tracker.h"

namespace tunnelplugin {

class ServiceStarter {
 public:
  virtual ~ServiceStarter() = default;
  // Starts the service program without waiting for it; empty, else why not.
  virtual std::string start() = 0;
};

// Runs a program (argv[0] an absolute path) with the caller's environment, by its
// real path and only when nobody but root can change it (it runs as root).
// The processes it started are recorded in `recordPath`.
class ProgramServiceStarter final : public ServiceStarter {
 public:
  ProgramServiceStarter(std::vector<std::string> argv, std::string recordPath);
  std::string start() override;
  const std::vector<std::string>& argv() const { return argv_; }
  platform::ProcessTracker& tracker() { return *tracker_; }

 private:
  std::vector<std::string> argv_;
  std::unique_ptr<platform::ProcessTracker> tracker_;
};

// `tunnelsvc --console` for a root session: $ORBELAN_TUNNELSVC_PROGRAM when
// set, else the tunnelsvc beside the running program.
std::vector<std::string> defaultServiceCommand();

}  // namespace tunnelplugin
