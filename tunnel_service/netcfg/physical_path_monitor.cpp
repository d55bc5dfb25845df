/*
 * Turns bursts of route and interface notifications into single reports of a changed physical
 * path. Each notification only bumps `changeCounter_` and wakes the worker, which waits for the
 * counter to settle, takes a snapshot and compares its text with `baselineText_`. Setting or
 * clearing the tunnel interface replaces that baseline and raises `baselineEpoch_`, so a receiver
 * can tell an event computed before the switch. `stateMutex_` guards the baseline and
 * `tunnelMutex_` the exclusion; where both are held, `stateMutex_` is taken first.
 */
#include "tunnel_service/netcfg/physical_path_monitor.h"
#include "tunnel_service/netcfg/failed_step.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

namespace tunnelsvc {

namespace {
constexpr auto kQuietTime = std::chrono::milliseconds(250);
// `notifyChange` signals without the lock, so a wake-up can slip in just before the worker sleeps;
// this timeout bounds the resulting delay to half a second.
constexpr auto kMaxSleep = std::chrono::milliseconds(500);
}  // namespace

PhysicalPathMonitor::PhysicalPathMonitor(LogSink log, PathChangeCallback onChange)
    : PhysicalPathMonitor(std::move(log), std::move(onChange), platform::makeNetlinkLayer()) {}

PhysicalPathMonitor::PhysicalPathMonitor(LogSink log, PathChangeCallback onChange,
                                         std::shared_ptr<platform::NetLayer> net)
    : log_(std::move(log)), onChange_(std::move(onChange)), net_(net ? std::move(net) : platform::makeNetlinkLayer()) {}

PhysicalPathMonitor::~PhysicalPathMonitor() { stop(); }

void PhysicalPathMonitor::log(const std::string& line) const {
  if (log_) log_(line);
}

void PhysicalPathMonitor::notifyChange() {
  changeCounter_.fetch_add(1);
  wake_.notify_all();
}

bool PhysicalPathMonitor::start() {
  // The exchange lets one caller through: a second `start` returns true without subscribing again,
  // and each failure below sets the flag back.
  if (running_.exchange(true)) return true;

  int err = 0;
  routeSubscription_ = net_->subscribe(platform::kRouteChanges, [this] { notifyChange(); }, &err);
  if (!routeSubscription_) {
    running_ = false;
    log(fmt::format("pathmon: NotifyRouteChange2 failed err={}{}", unsigned(err),
                    failedStep("subscribing to rtnetlink route changes", err)));
    return false;
  }
  interfaceSubscription_ = net_->subscribe(platform::kInterfaceChanges, [this] { notifyChange(); }, &err);
  if (!interfaceSubscription_) {
    routeSubscription_.reset();
    running_ = false;
    log(fmt::format("pathmon: NotifyIpInterfaceChange failed err={}{}", unsigned(err),
                    failedStep("subscribing to rtnetlink link and address changes", err)));
    return false;
  }
  try {
    worker_ = std::thread([this] { workerLoop(); });
  } catch (const std::system_error& error) {
    interfaceSubscription_.reset();
    routeSubscription_.reset();
    running_ = false;
    log(fmt::format("pathmon: worker thread start failed err={}", unsigned(error.code().value())));
    return false;
  }
  log("pathmon: started");
  return true;
}

void PhysicalPathMonitor::stop() {
  if (!running_.exchange(false)) return;
  interfaceSubscription_.reset();
  routeSubscription_.reset();
  {
    // Taking the lock orders this wake-up after the worker's check of `running_`.
    std::lock_guard lock(stateMutex_);
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  log("pathmon: stopped");
}

void PhysicalPathMonitor::setTunnelInterface(InterfaceIndex tunnel) {
  {
    std::lock_guard lock(tunnelMutex_);
    tunnelInterface_ = tunnel;
    tunnelInterfaceSet_ = true;
  }
  // Called after `tunnelMutex_` is released, since the resync takes `stateMutex_` first and
  // `tunnelMutex_` inside it.
  resyncBaseline();
}

void PhysicalPathMonitor::clearTunnelInterface() {
  {
    std::lock_guard lock(tunnelMutex_);
    tunnelInterfaceSet_ = false;
  }
  resyncBaseline();
}

PhysicalPathSnapshot PhysicalPathMonitor::takeSnapshotLocked() {
  InterfaceIndex tunnel;
  bool exclude;
  {
    std::lock_guard lock(tunnelMutex_);
    tunnel = tunnelInterface_;
    exclude = tunnelInterfaceSet_;
  }
  return takePhysicalPathSnapshot(*net_, exclude, tunnel);
}

void PhysicalPathMonitor::resyncBaseline() {
  std::lock_guard lock(stateMutex_);
  PhysicalPathSnapshot snapshot = takeSnapshotLocked();
  // Text and epoch change under one lock, so the worker reads a matching pair. Without a path the
  // text is empty, and the next valid path counts as a change.
  baselineText_ = snapshot.text;
  baselineEpoch_.fetch_add(1);
  log("pathmon: baseline resync " + (snapshot.valid ? snapshot.text : std::string("(no path)")));
}

void PhysicalPathMonitor::workerLoop() {
  resyncBaseline();
  std::uint64_t seen = changeCounter_.load();
  for (;;) {
    {
      std::unique_lock lock(stateMutex_);
      wake_.wait_for(lock, kMaxSleep, [&] { return !running_.load() || changeCounter_.load() != seen; });
    }
    if (!running_.load()) return;
    if (changeCounter_.load() == seen) continue;

    // Settle: every further notification starts a new quiet window.
    std::uint64_t last = changeCounter_.load();
    // With notifications at 0, 100 and 200 ms, the later two cut the 250 ms wait short and move
    // the counter, so the path is evaluated at about 450 ms.
    for (;;) {
      if (!running_.load()) break;
      {
        std::unique_lock lock(stateMutex_);
        if (running_.load()) wake_.wait_for(lock, kQuietTime);
      }
      std::uint64_t now = changeCounter_.load();
      if (now == last) break;
      last = now;
    }
    if (!running_.load()) return;

    PhysicalPathSnapshot snapshot;
    std::string old;
    std::uint64_t epoch;
    {
      std::lock_guard lock(stateMutex_);
      snapshot = takeSnapshotLocked();
      old = baselineText_;
      // Stored for a lost path too: the baseline becomes empty, so even the same path coming back
      // is reported.
      baselineText_ = snapshot.text;
      epoch = baselineEpoch_.load();
    }
    if (snapshot.text != old) {
      if (snapshot.valid) {
        log("pathmon: path changed old=" + (old.empty() ? std::string("(none)") : old) + " new=" + snapshot.text);
        if (onChange_) {
          PhysicalPathSnapshot event = snapshot;
          event.baselineEpoch = epoch;
          // Runs outside the lock, so the callback may itself call `setTunnelInterface`, which
          // locks `stateMutex_`.
          onChange_(std::move(event));
        }
      } else {
        log("pathmon: path lost, defer restart");
      }
    }
    // Uses the settled count, not the current one, so a notification that came during the snapshot
    // or the callback starts another round.
    seen = last;
  }
}

}  // namespace tunnelsvc
