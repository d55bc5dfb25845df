#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tunnel_service/config/online_tunnel_config.h"
#include "tunnel_service/config/wireguard_config_fingerprint.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/orchestrator/engine_ops.h"
#include "tunnel_service/orchestrator/retry_clock.h"
#include "tunnel_service/orchestrator/tunnel_state.h"

namespace tunnelsvc {

// One named unit of tunnel work; the callable owns copies of all it needs.
// A task of a request also carries what the queue needs to drop it once stale
// and to bound what waits: an apply its generation, a stop its reason, both the
// bytes they hold.
struct OrchestratorTask {
  enum class Kind {
    other,   // posted by the owner (tests)
    apply,   // "applyConfig" / "applyWireGuardConfig" requests
    stop,    // "stop" requests
    report,  // engine, path monitor and retry timer reports
  };
  std::string name;
  std::function<void()> run;
  Kind kind = Kind::other;
  bool isWireGuard = false;
  std::uint64_t generation = 0;
  std::string stopReason;
  std::size_t bytes = 0;
  std::size_t foldedStops = 0;  // repeats of this stop that were not queued
};

// Owns the tunnel: both engines, the path monitor, the state with its
// generation, and one worker thread that performs every tunnel change as a
// task, in the order posted. Requests and queries return at once.
class Orchestrator {
 public:
  using StateChangedCallback =
      std::function<void(const std::string& state, std::uint64_t generation, const std::string& error)>;
  using ShutdownCallback = std::function<void()>;

  // What queued apply tasks may hold together. A request beyond it is refused
  // with "applyQueueFull"; superseded applies leave the queue before it counts.
  static constexpr std::size_t kMaxQueuedApplyBytes = 16u << 20;
  // What queued stops may hold together. A stop beyond it is refused with
  // "stopQueueFull"; a stop that repeats the latest queued one is folded into it,
  // and a stop that ends the service takes every queued tunnel task with it.
  static constexpr std::size_t kMaxQueuedStopBytes = 4u << 20;
  // When the WireGuard engine first looks at its peer again after a path change;
  // later checks come when the engine asks.
  static constexpr std::chrono::milliseconds kWireGuardPathCheckDelay{2000};

  // The engines must be present; `clock` defaults to the steady clock.
  Orchestrator(LogSink logSink, StateChangedCallback stateChanged, OrchestratorEngines engines,
               std::shared_ptr<RetryClock> clock = nullptr);
  ~Orchestrator();
  Orchestrator(const Orchestrator&) = delete;
  Orchestrator& operator=(const Orchestrator&) = delete;

  // Set before start(); called on the worker thread after a stop for "user" or "clientGone".
  void setShutdownCallback(ShutdownCallback callback);

  // Starts the path monitor, the worker and the retry timer. False when a
  // thread could not be started; the object is then inert.
  bool start();
  // Runs what is still queued, stops the threads and the engines. Idempotent;
  // never call it from a task.
  void shutdown();

  // Requests (pipe thread). False with the code in `error` when refused.
  bool applyOnlineConfig(const OnlineTunnelConfig& config, std::uint64_t generation, std::string* error = nullptr);
  bool applyWireGuardConfig(const WireGuardTunnelConfig& config, std::uint64_t generation,
                            std::string* error = nullptr);
  bool requestStop(const std::string& reason, std::string* error = nullptr);
  void reportStreamState(const std::string& state, std::uint64_t generation);

  // Queries (any thread); none waits for tunnel work.
  std::string state() const;
  std::uint64_t generation() const { return generation_.load(); }
  bool needsRestart() const { return needsRestart_.load(); }
  std::string lastError() const;
  std::string publicKey() const;
  std::uint64_t rxBytes() const;
  std::uint64_t txBytes() const;

  // Appends a task to the worker's queue.
  void post(std::string name, std::function<void()> run);

  std::size_t queuedTasks() const;

 private:
  void post(OrchestratorTask task);
  // Queues a report of an engine, the path monitor or the retry timer.
  void postReport(std::string name, std::function<void()> run);

  // Engine and monitor callbacks (their own threads): they only post.
  void onEngineFailure(const std::string& reason);
  void onWireGuardFailure(const std::string& reason);
  void onEngineConnected();
  void onPhysicalPathChanged(const PathChange& change);

  // Stores the accepted generation and queues the apply, after dropping queued
  // applies of lower generations (they would be skipped when run). False when the
  // queue has no room for `task.bytes`.
  bool postApply(OrchestratorTask task, std::string* error);

  void runWorker();
  void runRetryTimer();
  void setState(const char* state, const std::string& error = {});
  void log(const std::string& line) const;

  void scheduleSessionRetry();
  void resetSessionRetry();
  void cancelSessionRetry();
  void cancelRetry(bool resetBackoff);

  // Task bodies (worker thread).
  void runApplyConfig(const OnlineTunnelConfig& config, std::uint64_t generation);
  void runApplyWireGuardConfig(const WireGuardTunnelConfig& config, std::uint64_t generation);
  void runStop(const std::string& reason);
  void runEngineFailure(const std::string& reason, std::int64_t sessionEpoch);
  void runEngineConnected();
  void runSessionRetry(std::int64_t retryEpoch);
  void runPhysicalPathChanged(std::uint64_t baselineEpoch);
  void runWireGuardFailure(const std::string& reason, std::int64_t wireGuardEpoch);
  // The WireGuard counterpart of the session retry: a cold start with the kept
  // configuration. False when no WireGuard configuration is kept.
  bool retryWireGuard();

  // Steps shared by the task bodies.
  bool startSshEngine(const OnlineTunnelConfig& config);
  bool restartSshSession(const OnlineTunnelConfig& config);
  void retrySshTunnel(const OnlineTunnelConfig& config);
  void excludeTunnelInterface();
  void excludeWireGuardInterface();
  void failKeepingConfig(const OnlineTunnelConfig& config, const char* code);
  void dropActiveSshConfig();
  void finishSshApply(const OnlineTunnelConfig& config, std::int64_t dropsAtStart, bool interfaceExcluded);
  void rebuildSshTunnel(const OnlineTunnelConfig& config, std::int64_t dropsAtStart, const char* failureCode);
  void noteWireGuardRunning();
  // Moves the WireGuard tunnel to the current path, then has the engine check
  // the outcome a little later (checkRenewedPeer) for as long as it asks to.
  void followWireGuardPath();
  void armWireGuardPathCheck(std::chrono::milliseconds delay);
  void runWireGuardPathCheck();
  void refreshDns();
  // The WireGuard configuration a retry starts again after the tunnel ended by
  // itself; kept from a successful start or update until a stop or a switch.
  void keepWireGuardConfig(const WireGuardTunnelConfig& config);
  void dropWireGuardConfig();

  // Owned parts; destroyed last, WireGuard engine first, SSH engine last.
  std::unique_ptr<SshEngineOps> sshEngine_;
  std::unique_ptr<PathMonitorOps> pathMonitor_;
  std::unique_ptr<WireGuardEngineOps> wireGuardEngine_;
  PathMonitorFactory makePathMonitor_;
  std::function<void()> refreshDns_;
  std::shared_ptr<RetryClock> clock_;

  LogSink logSink_;
  StateChangedCallback stateChanged_;
  ShutdownCallback shutdownCallback_;

  // The actor.
  std::thread worker_;
  std::thread retryTimer_;
  mutable std::mutex taskMutex_;
  std::condition_variable taskSignal_;
  std::deque<OrchestratorTask> tasks_;
  std::size_t queuedApplyBytes_ = 0;  // under taskMutex_
  std::size_t queuedStopBytes_ = 0;   // under taskMutex_
  // When the worker next runs the WireGuard path check; under taskMutex_.
  std::optional<RetryClock::TimePoint> wireGuardPathCheckDue_;
  std::atomic<bool> stopRequested_{false};

  // Guarded by stateMutex_; written only by tasks.
  mutable std::mutex stateMutex_;
  std::string state_ = tunnel_state::kIdle;
  OnlineTunnelConfig activeSshConfig_;
  bool sshConfigActive_ = false;
  WireGuardConfigFingerprint wireGuardFingerprint_;
  bool wireGuardActive_ = false;
  WireGuardTunnelConfig keptWireGuardConfig_;
  bool wireGuardConfigKept_ = false;
  std::string lastError_;

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> needsRestart_{false};
  std::atomic<std::int64_t> streamDropCount_{0};
  std::atomic<std::int64_t> sessionEpoch_{0};
  std::atomic<std::int64_t> retryEpoch_{0};
  // Bumped at every WireGuard start, so that an end reported for an earlier
  // adapter is told from one of the running adapter.
  std::atomic<std::int64_t> wireGuardEpoch_{0};
  // Whether the WireGuard engine held an adapter after the worker's latest call
  // on it, so the counter queries never take the engine's lock.
  std::atomic<bool> wireGuardRunning_{false};

  // Session retry timer; guarded by retryMutex_.
  std::mutex retryMutex_;
  std::condition_variable retrySignal_;
  bool retryArmed_ = false;
  std::int32_t retryAttempts_ = 0;
  std::int32_t retryDelayMs_ = 0;
};

}  // namespace tunnelsvc
