// systemd's manager object on a private bus: unit file states from a table, and
// try-restarts of units that finish at once (or never, or with a refusal), with
// the job signal systemd sends and the job's result in it. Records every call it
// receives.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/private_bus/private_bus.h"

namespace testsupport {

class FakeSystemd1 {
 public:
  FakeSystemd1(const std::string& busAddress, std::map<std::string, std::string> fileStates = {});
  ~FakeSystemd1();
  FakeSystemd1(const FakeSystemd1&) = delete;
  FakeSystemd1& operator=(const FakeSystemd1&) = delete;

  bool ok() const { return object_ && object_->ok(); }

  // Units that run; a try-restart restarts only these.
  void setRunning(const std::string& unit);
  // A try-restart of any unit answers with a job that never ends.
  void holdJobs();
  // Later jobs end with this result ("failed", "timeout", ...) instead of "done".
  void endJobsWith(std::string result);
  // A try-restart of a unit systemd does not know answers NoSuchUnit (the default
  // for units neither running nor given a file state).

  // "GetUnitFileState x.service", "Subscribe", "TryRestartUnit x.service replace", in order.
  std::vector<std::string> calls();
  int fileStateCalls() const { return fileStateCalls_.load(); }
  // How often each unit was restarted.
  int restarts(const std::string& unit);

 private:
  static int onGetUnitFileState(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onSubscribe(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onTryRestartUnit(sd_bus_message* m, void* self, sd_bus_error* error);
  void record(std::string call);

  const std::map<std::string, std::string> fileStates_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::set<std::string> running_;
  std::map<std::string, int> restarts_;
  bool holdJobs_ = false;
  std::string jobResult_ = "done";
  std::uint32_t nextJob_ = 1;
  std::atomic<int> fileStateCalls_{0};
  std::unique_ptr<BusObject> object_;
};

}  // namespace testsupport
