#pragma once

// Fakes of the engines and the path monitor the orchestrator drives. Every
// changing call is appended to one shared call list, so a test can check the
// order of calls across engines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tunnel_service/orchestrator/engine_ops.h"
#include "tunnel_service/orchestrator/retry_clock.h"

namespace tunnelsvc::testing {

class CallList {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeSshEngine final : public SshEngineOps {
 public:
  explicit FakeSshEngine(std::shared_ptr<CallList> calls) : calls_(std::move(calls)) {}

  // Behaviour knobs, set by the test before the call happens.
  std::atomic<bool> startResult{true};
  std::atomic<bool> restartResult{true};
  std::atomic<bool> reapplyResult{true};
  std::atomic<bool> running{false};
  // The adapter was deleted under the running engine; a start makes a new one.
  std::atomic<bool> adapterLost{false};
  std::atomic<std::uint64_t> rx{0}, tx{0};
  std::string key = "ssh-ed25519 AAAAtestkey";
  std::string lastPrivateKey;  // private key of the latest session record seen
  std::string lastHost;
  std::string lastManagerIps;
  // Run inside start / restartSession, as if on the worker mid-call.
  std::function<void()> duringStart;
  std::function<void()> duringRestart;

  void setCallbacks(FailureCallback onFailure, ConnectedCallback onConnected) override {
    onFailure_ = std::move(onFailure);
    onConnected_ = std::move(onConnected);
  }
  bool start(const SshSessionConfig& session, const NetworkSettings& network, const std::string& adapter) override {
    note(session);
    calls_->add("ssh.start " + adapter + " mtu=" + std::to_string(network.mtu));
    if (duringStart) duringStart();
    if (startResult) {
      running = true;
      adapterLost = false;
    }
    return startResult;
  }
  void stop() override {
    calls_->add("ssh.stop");
    running = false;
  }
  void shutdown() override {
    calls_->add("ssh.shutdown");
    running = false;
  }
  bool restartSession(const SshSessionConfig& session) override {
    note(session);
    calls_->add("ssh.restart");
    if (duringRestart) duringRestart();
    return restartResult;
  }
  bool reapplyNetwork(const SshSessionConfig& session, const NetworkSettings&) override {
    note(session);
    calls_->add("ssh.reapply");
    return reapplyResult;
  }
  bool updateManagerIps(const SshSessionConfig& session) override {
    note(session);
    calls_->add("ssh.updateManagers");
    return true;
  }
  bool isRunning() override { return running; }
  bool adapterUsable() override { return running && !adapterLost; }
  bool tunnelInterfaceIndex(InterfaceIndex* ifIndex) override {
    if (!running) return false;
    *ifIndex = 0x5151;
    return true;
  }
  std::string publicKey() override { return key; }
  std::uint64_t rxBytes() override { return rx; }
  std::uint64_t txBytes() override { return tx; }

  // Reports from the "session thread".
  void fireFailure(const std::string& reason) { onFailure_(reason); }
  void fireConnected() { onConnected_(); }

 private:
  void note(const SshSessionConfig& session) {
    std::lock_guard lock(mutex_);
    lastPrivateKey = std::string(session.privateKey.view());
    lastHost = session.host;
    lastManagerIps.clear();
    for (const auto& ip : session.managerIps) lastManagerIps += ip + ";";
  }

  std::shared_ptr<CallList> calls_;
  std::mutex mutex_;
  FailureCallback onFailure_;
  ConnectedCallback onConnected_;
};

class FakeWireGuardEngine final : public WireGuardEngineOps {
 public:
  explicit FakeWireGuardEngine(std::shared_ptr<CallList> calls) : calls_(std::move(calls)) {}

  std::atomic<bool> startResult{true};
  std::string startError;
  std::atomic<bool> updateResult{true};
  std::string updateError;
  std::atomic<bool> running{false};
  std::atomic<bool> adapterUp{true};
  std::atomic<std::uint64_t> rx{0}, tx{0};
  // Run inside start, with the engine's lock held as the real engine does.
  std::function<void()> duringStart;

  void setFailureCallback(FailureCallback onFailure) override { onFailure_ = std::move(onFailure); }
  // The running adapter ends by itself, as when its wireguard-go is killed.
  void die(const std::string& reason) {
    running = false;
    if (onFailure_) onFailure_(reason);
  }

  bool start(const WireGuardTunnelConfig&, const std::string& adapter, std::string* error) override {
    std::lock_guard lock(engineLock_);
    calls_->add("wg.start " + adapter);
    if (duringStart) duringStart();
    if (!startResult && error) *error = startError;
    running = startResult.load();
    return startResult;
  }
  void stop() override {
    calls_->add("wg.stop");
    running = false;
  }
  bool applyDriverUpdate(const WireGuardTunnelConfig&, std::string* error) override {
    calls_->add("wg.driverUpdate");
    if (!updateResult && error) *error = updateError;
    return updateResult;
  }
  bool applyNetworkUpdate(const WireGuardTunnelConfig&, std::string* error) override {
    calls_->add("wg.networkUpdate");
    if (!updateResult && error) *error = updateError;
    return updateResult;
  }
  bool isRunning() override {
    std::lock_guard lock(engineLock_);
    return running;
  }
  bool isAdapterUp() override {
    std::lock_guard lock(engineLock_);
    return running && adapterUp;
  }
  bool tunnelInterfaceIndex(InterfaceIndex* ifIndex) override {
    if (!running) return false;
    *ifIndex = 0x5757;
    return true;
  }
  bool refreshAutoMtu() override {
    calls_->add("wg.refreshMtu");
    return false;
  }
  bool followPhysicalPath() override {
    calls_->add("wg.followPath");
    return running;
  }
  // Checks a path change leaves the engine asking for (a renewed peer to watch),
  // and the wait each check asks for before the next.
  std::atomic<int> renewalChecks{0};
  std::atomic<int> nextCheckAfterMs{2000};
  bool renewedPeerWatched() override { return running && renewalChecks > 0; }
  std::optional<std::chrono::milliseconds> checkRenewedPeer() override {
    calls_->add("wg.checkRenewal");
    if (--renewalChecks <= 0) return std::nullopt;
    return std::chrono::milliseconds(nextCheckAfterMs.load());
  }
  // Published counters: read without the engine's lock.
  std::uint64_t rxBytes() override { return rx; }
  std::uint64_t txBytes() override { return tx; }

 private:
  std::shared_ptr<CallList> calls_;
  std::mutex engineLock_;
  FailureCallback onFailure_;
};

class FakePathMonitor final : public PathMonitorOps {
 public:
  FakePathMonitor(std::shared_ptr<CallList> calls, ChangedCallback onChanged)
      : calls_(std::move(calls)), onChanged_(std::move(onChanged)) {}

  bool startResult = true;

  bool start() override { return startResult; }
  void stop() override {}
  void setTunnelInterface(InterfaceIndex ifIndex) override {
    calls_->add("mon.set " + std::to_string(ifIndex));
    ++epoch_;
  }
  void clearTunnelInterface() override {
    calls_->add("mon.clear");
    ++epoch_;
  }
  std::uint64_t baselineEpoch() override { return epoch_; }

  // A change detected now (current epoch) or at an earlier epoch.
  void fireChange(const std::string& text) { onChanged_(PathChange{text, epoch_}); }
  void fireChangeAt(const std::string& text, std::uint64_t epoch) { onChanged_(PathChange{text, epoch}); }

 private:
  std::shared_ptr<CallList> calls_;
  ChangedCallback onChanged_;
  std::atomic<std::uint64_t> epoch_{0};
};

// A clock that moves only when the test advances it. Each wait records how far
// ahead its deadline lies, so the timer's delays can be read back.
class ManualRetryClock final : public RetryClock {
 public:
  TimePoint now() override { return TimePoint(std::chrono::milliseconds(nowMs_.load())); }

  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, TimePoint deadline) override {
    {
      std::lock_guard guard(mutex_);
      const auto deadlineMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
      if (deadlineMs != lastDeadlineMs_) {
        lastDeadlineMs_ = deadlineMs;
        delays_.push_back(deadlineMs - nowMs_.load());
      }
    }
    // Real time passes only briefly, so advancing the clock is noticed soon.
    signal.wait_for(lock, std::chrono::milliseconds(2));
  }

  void advance(std::int64_t ms) { nowMs_ += ms; }

  std::vector<std::int64_t> delays() const {
    std::lock_guard guard(mutex_);
    return delays_;
  }

  // Waits (real time, bounded) until `count` distinct waits were seen.
  bool waitForDelays(std::size_t count) const {
    for (int i = 0; i < 2000; ++i) {
      if (delays().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  std::atomic<std::int64_t> nowMs_{1'000'000};
  mutable std::mutex mutex_;
  std::int64_t lastDeadlineMs_ = -1;
  std::vector<std::int64_t> delays_;
};

// The orchestrator's parts, with raw pointers kept for the test.
struct FakeEngines {
  std::shared_ptr<CallList> calls = std::make_shared<CallList>();
  FakeSshEngine* ssh = nullptr;
  FakeWireGuardEngine* wireGuard = nullptr;
  std::atomic<FakePathMonitor*> monitor{nullptr};
  bool monitorStarts = true;
  std::atomic<int> dnsRefreshes{0};
  // Taken instead of the fake WireGuard engine when set (`wireGuard` then stays null).
  std::unique_ptr<WireGuardEngineOps> wireGuardEngine;

  OrchestratorEngines make(bool withMonitor = true) {
    OrchestratorEngines engines;
    auto sshEngine = std::make_unique<FakeSshEngine>(calls);
    ssh = sshEngine.get();
    engines.ssh = std::move(sshEngine);
    if (wireGuardEngine) {
      engines.wireGuard = std::move(wireGuardEngine);
    } else {
      auto wgEngine = std::make_unique<FakeWireGuardEngine>(calls);
      wireGuard = wgEngine.get();
      engines.wireGuard = std::move(wgEngine);
    }
    engines.refreshDns = [this] { ++dnsRefreshes; };
    if (withMonitor) {
      engines.makePathMonitor = [this](LogSink, PathMonitorOps::ChangedCallback onChanged) {
        auto fake = std::make_unique<FakePathMonitor>(calls, std::move(onChanged));
        fake->startResult = monitorStarts;
        monitor = fake.get();
        return std::unique_ptr<PathMonitorOps>(std::move(fake));
      };
    }
    return engines;
  }
};

}  // namespace tunnelsvc::testing
