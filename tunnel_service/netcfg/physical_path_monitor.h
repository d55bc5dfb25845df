#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/netlink/net_layer.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/netcfg/interface_index.h"
#include "tunnel_service/netcfg/physical_path_snapshot.h"

namespace tunnelsvc {

// Watches IPv4 routes and interfaces and reports when the best physical default path
// (interface, gateway or MTU) changes. Bursts of notifications are collapsed: the
// path is evaluated after 250 ms of quiet. The callback runs on the monitor's worker
// thread with no monitor lock held and must not call `stop`.
class PhysicalPathMonitor {
 public:
  using PathChangeCallback = std::function<void(PhysicalPathSnapshot)>;

  PhysicalPathMonitor(LogSink log, PathChangeCallback onChange);  // rtnetlink
  PhysicalPathMonitor(LogSink log, PathChangeCallback onChange, std::shared_ptr<platform::NetLayer> net);
  ~PhysicalPathMonitor();  // stops
  PhysicalPathMonitor(const PhysicalPathMonitor&) = delete;
  PhysicalPathMonitor& operator=(const PhysicalPathMonitor&) = delete;

  // Subscribes to the notifications and starts the worker; true when running.
  bool start();
  // Ends the subscriptions and joins the worker; nothing when not running.
  void stop();

  // Default routes on this interface are ignored from now on; resynchronises the baseline.
  void setTunnelInterface(InterfaceIndex tunnel);
  // Ends the exclusion; resynchronises the baseline.
  void clearTunnelInterface();

  // Grows at every baseline resync; an event carrying a smaller epoch is stale.
  std::uint64_t baselineEpoch() const { return baselineEpoch_.load(); }

 private:
  void log(const std::string& line) const;
  void notifyChange();
  PhysicalPathSnapshot takeSnapshotLocked();
  void resyncBaseline();
  void workerLoop();

  LogSink log_;
  PathChangeCallback onChange_;
  std::shared_ptr<platform::NetLayer> net_;
  std::unique_ptr<platform::ChangeSubscription> routeSubscription_;
  std::unique_ptr<platform::ChangeSubscription> interfaceSubscription_;
  std::thread worker_;
  std::mutex stateMutex_;
  std::condition_variable wake_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> changeCounter_{0};
  std::mutex tunnelMutex_;
  InterfaceIndex tunnelInterface_ = 0;
  bool tunnelInterfaceSet_ = false;
  std::string baselineText_;
  std::atomic<std::uint64_t> baselineEpoch_{0};
};

}  // namespace tunnelsvc
