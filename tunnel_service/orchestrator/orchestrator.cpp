/*
 * Turns requests, engine callbacks, path changes and retry timeouts into tasks on one queue, which
 * a single worker thread runs in order. An apply passes a generation check and a byte limit, drops
 * queued applies of lower generations and wakes the worker; a stop may fold into an earlier one or
 * clear the queue of tunnel work. A second thread waits out the retry backoff and then merely
 * posts a task. taskMutex_ guards the queue and its byte counts, retryMutex_ the backoff,
 * stateMutex_ the reported state. On shutdown() the worker drains the queue before the engines are
 * stopped.
 */
#include "tunnel_service/orchestrator/orchestrator.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace tunnelsvc {

Orchestrator::Orchestrator(LogSink logSink, StateChangedCallback stateChanged, OrchestratorEngines engines,
                           std::shared_ptr<RetryClock> clock)
    : sshEngine_(std::move(engines.ssh)),
      wireGuardEngine_(std::move(engines.wireGuard)),
      makePathMonitor_(std::move(engines.makePathMonitor)),
      refreshDns_(std::move(engines.refreshDns)),
      clock_(clock ? std::move(clock) : std::make_shared<SteadyRetryClock>()),
      logSink_(std::move(logSink)),
      stateChanged_(std::move(stateChanged)) {
  if (sshEngine_) {
    sshEngine_->setCallbacks([this](const std::string& reason) { onEngineFailure(reason); },
                             [this] { onEngineConnected(); });
  }
  if (wireGuardEngine_) {
    wireGuardEngine_->setFailureCallback([this](const std::string& reason) { onWireGuardFailure(reason); });
  }
}

Orchestrator::~Orchestrator() { shutdown(); }

void Orchestrator::setShutdownCallback(ShutdownCallback callback) { shutdownCallback_ = std::move(callback); }

bool Orchestrator::start() {
  stopRequested_.store(false);
  // The monitor exists before the worker, so tasks never see it appear.
  if (makePathMonitor_) {
    pathMonitor_ = makePathMonitor_(logSink_, [this](const PathChange& change) { onPhysicalPathChanged(change); });
    // A missing or failed monitor is not fatal: start() goes on, and a null pathMonitor_ is why
    // later uses test the pointer.
    if (!pathMonitor_ || !pathMonitor_->start()) {
      log("orchestrator: physical path monitor unavailable, ssh recovery falls back to retry backoff");
    }
  }
  try {
    worker_ = std::thread(&Orchestrator::runWorker, this);
  } catch (const std::system_error& e) {
    log(fmt::format("orchestrator: failed to start worker thread: {}", e.what()));
    stopRequested_.store(true);
    if (pathMonitor_) pathMonitor_->stop();
    return false;
  }
  try {
    retryTimer_ = std::thread(&Orchestrator::runRetryTimer, this);
  } catch (const std::system_error& e) {
    log(fmt::format("orchestrator: failed to start retry timer thread: {}", e.what()));
    {
      // The worker already runs here, so the flag is set under its mutex. Otherwise it could fall
      // between the worker's check and its wait, the notify would be lost and the join below would
      // hang.
      std::lock_guard lock(taskMutex_);
      stopRequested_.store(true);
    }
    taskSignal_.notify_all();
    worker_.join();
    if (pathMonitor_) pathMonitor_->stop();
    return false;
  }
  return true;
}

void Orchestrator::shutdown() {
  // The exchange lets only the first caller through. A later call, such as the destructor's after
  // an explicit shutdown(), returns at once.
  if (stopRequested_.exchange(true)) return;
  if (pathMonitor_) pathMonitor_->stop();
  // Taking each lock once orders the flag before a waiter's predicate check.
  { std::lock_guard lock(taskMutex_); }
  taskSignal_.notify_all();
  { std::lock_guard lock(retryMutex_); }
  retrySignal_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (retryTimer_.joinable()) retryTimer_.join();
  // Both threads have been joined by now, so no task can be inside an engine while it is stopped.
  if (sshEngine_) sshEngine_->shutdown();
  if (wireGuardEngine_) {
    wireGuardEngine_->stop();
    wireGuardRunning_.store(false);
  }
}

bool Orchestrator::applyOnlineConfig(const OnlineTunnelConfig& config, std::uint64_t generation, std::string* error) {
  // An equal generation is accepted, so the same number can be applied again; only a lower one is
  // refused. The check runs on the caller's thread, before anything is queued.
  if (generation < generation_.load()) {
    if (error) *error = "staleGeneration";
    return false;
  }
  if (config.provider != "ssh") {
    if (error) *error = "unsupportedProvider";
    return false;
  }
  OrchestratorTask task;
  task.name = fmt::format("applyConfig gen={}", generation);
  task.kind = OrchestratorTask::Kind::apply;
  task.generation = generation;
  // An estimate of what the queued copy holds: the struct plus the lengths of its variable parts.
  // The same figure is added on queueing and subtracted on removal, so it must not change in
  // between.
  task.bytes = sizeof(config) + config.provider.size() + config.endpoint.size() + config.hostKey.size() +
               config.managerIps.size() + config.clientVirtualIp.size() + config.serviceVirtualIp.size() +
               config.proxyCidrs.size() + config.dnsServers.size() + config.privateKey.size();
  task.run = [this, config, generation] { runApplyConfig(config, generation); };
  return postApply(std::move(task), error);
}

bool Orchestrator::applyWireGuardConfig(const WireGuardTunnelConfig& config, std::uint64_t generation,
                                        std::string* error) {
  if (generation < generation_.load()) {
    if (error) *error = "staleGeneration";
    return false;
  }
  OrchestratorTask task;
  task.name = fmt::format("applyWireGuardConfig gen={}", generation);
  task.kind = OrchestratorTask::Kind::apply;
  task.isWireGuard = true;
  task.generation = generation;
  task.bytes = sizeof(config) + config.driver.allowedIps.size() * sizeof(config.driver.allowedIps[0]) +
               (config.dnsServers.size() + config.managerIps.size()) * sizeof(Ipv4Address);
  task.run = [this, config, generation] { runApplyWireGuardConfig(config, generation); };
  return postApply(std::move(task), error);
}

bool Orchestrator::postApply(OrchestratorTask task, std::string* error) {
  const std::uint64_t generation = task.generation;
  {
    std::lock_guard lock(taskMutex_);
    std::size_t freed = 0;
    // Room is judged as if the superseded applies were already gone, but nothing is removed yet: a
    // refused request leaves the queue and the generation as they were. With 10 MiB queued for
    // generation 4, an 8 MiB apply for generation 5 counts as 10 - 10 + 8 = 8 and fits under 16;
    // had the queued one been generation 5 too, 18 would be refused. The subtraction cannot wrap,
    // because queuedApplyBytes_ includes the bytes of each queued apply.
    for (const auto& queued : tasks_)
      if (queued.kind == OrchestratorTask::Kind::apply && queued.generation < generation) freed += queued.bytes;
    if (queuedApplyBytes_ - freed + task.bytes > kMaxQueuedApplyBytes) {
      if (error) *error = "applyQueueFull";
      return false;
    }
  }
  generation_.exchange(generation);
  // A new configuration makes a pending retry pointless and starts the backoff afresh.
  resetSessionRetry();
  // Collects the dropped tasks so that their destructors and the log calls run without taskMutex_,
  // which the worker and the callbacks need.
  std::vector<OrchestratorTask> superseded;
  {
    std::lock_guard lock(taskMutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->kind == OrchestratorTask::Kind::apply && it->generation < generation) {
        queuedApplyBytes_ -= it->bytes;
        superseded.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    queuedApplyBytes_ += task.bytes;
    tasks_.push_back(std::move(task));
  }
  taskSignal_.notify_one();
  // Released outside the lock; each configuration wipes its key as it goes.
  for (const auto& dropped : superseded) {
    log(fmt::format("orchestrator: skip superseded {}apply gen={} current={}", dropped.isWireGuard ? "wg " : "",
                    dropped.generation, generation));
  }
  return true;
}

std::size_t Orchestrator::queuedTasks() const {
  std::lock_guard lock(taskMutex_);
  return tasks_.size();
}

bool Orchestrator::requestStop(const std::string& reason, std::string* error) {
  using Kind = OrchestratorTask::Kind;
  OrchestratorTask task;
  task.name = "stop reason=" + reason;
  task.kind = Kind::stop;
  task.stopReason = reason;
  task.bytes = sizeof(OrchestratorTask) + task.name.size() + 2 * reason.size();
  task.run = [this, reason] { runStop(reason); };
  // The service ends after this stop: whatever tunnel work still waits would
  // only be undone by it, and the user must not wait for that work.
  const bool endsService = reason == "user" || reason == "clientGone";
  std::vector<OrchestratorTask> stale;
  bool folded = false;
  {
    std::lock_guard lock(taskMutex_);
    if (endsService) {
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        // Tasks posted by name through the public post() stay; applies, earlier stops and reports
        // go.
        if (it->kind == Kind::other) {
          ++it;
          continue;
        }
        stale.push_back(std::move(*it));
        it = tasks_.erase(it);
      }
      // Zero is exact here: every apply and stop has just left the queue, and no other kind is
      // counted.
      queuedApplyBytes_ = 0;
      queuedStopBytes_ = 0;
    } else {
      // The same stop again, with no apply queued after the first: running
      // both would leave the tunnel exactly as running one does.
      for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
        if (it->kind == Kind::apply) break;
        if (it->kind != Kind::stop) continue;
        if (it->stopReason == reason) {
          ++it->foldedStops;
          folded = true;
        }
        break;
      }
      // A folded stop adds no bytes and so is accepted even when the limit is reached.
      if (!folded && queuedStopBytes_ + task.bytes > kMaxQueuedStopBytes) {
        if (error) *error = "stopQueueFull";
        return false;
      }
    }
  }
  resetSessionRetry();
  if (!folded) post(std::move(task));
  // Released outside the lock; each configuration wipes its key as it goes.
  if (!stale.empty()) {
    log(fmt::format("orchestrator: stop reason={} drops {} stale queued task(s)", reason, stale.size()));
  }
  return true;
}

void Orchestrator::reportStreamState(const std::string& state, std::uint64_t generation) {
  if (generation < generation_.load()) {
    log(fmt::format("orchestrator: drop stale streamState={} generation={}", state, generation));
    return;
  }
  // Other states are accepted and ignored. A drop is only recorded here, in the flag and the
  // counter; no task is queued for it.
  if (state == "disconnected") {
    needsRestart_.store(true);
    streamDropCount_.fetch_add(1);
    log("orchestrator: stream disconnected -> needsRestart");
  }
}

std::string Orchestrator::state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

std::string Orchestrator::lastError() const {
  std::lock_guard lock(stateMutex_);
  return lastError_;
}

std::string Orchestrator::publicKey() const { return sshEngine_ ? sshEngine_->publicKey() : std::string(); }

std::uint64_t Orchestrator::rxBytes() const {
  // The flag, not the engine, decides whose counters are shown, so a query makes no isRunning()
  // call that could wait behind tunnel work.
  if (wireGuardEngine_ && wireGuardRunning_.load()) return wireGuardEngine_->rxBytes();
  return sshEngine_ ? sshEngine_->rxBytes() : 0;
}

std::uint64_t Orchestrator::txBytes() const {
  if (wireGuardEngine_ && wireGuardRunning_.load()) return wireGuardEngine_->txBytes();
  return sshEngine_ ? sshEngine_->txBytes() : 0;
}

void Orchestrator::post(std::string name, std::function<void()> run) {
  OrchestratorTask task;
  task.name = std::move(name);
  task.run = std::move(run);
  post(std::move(task));
}

void Orchestrator::post(OrchestratorTask task) {
  {
    std::lock_guard lock(taskMutex_);
    if (task.kind == OrchestratorTask::Kind::stop) queuedStopBytes_ += task.bytes;
    tasks_.push_back(std::move(task));
  }
  taskSignal_.notify_one();
}

void Orchestrator::postReport(std::string name, std::function<void()> run) {
  OrchestratorTask task;
  task.name = std::move(name);
  task.run = std::move(run);
  task.kind = OrchestratorTask::Kind::report;
  post(std::move(task));
}

void Orchestrator::onEngineFailure(const std::string& reason) {
  needsRestart_.store(true);
  log("orchestrator: engine failure error=" + reason);
  // Taken when the failure is reported, not when the task runs, so the task can tell whether a
  // newer session has begun while it was queued.
  const std::int64_t epoch = sessionEpoch_.load();
  postReport("engineFailure", [this, reason, epoch] { runEngineFailure(reason, epoch); });
}

void Orchestrator::onEngineConnected() {
  postReport("engineConnected", [this] { runEngineConnected(); });
}

void Orchestrator::onPhysicalPathChanged(const PathChange& change) {
  const std::uint64_t epoch = change.baselineEpoch;
  postReport("physicalPathChanged " + change.text, [this, epoch] { runPhysicalPathChanged(epoch); });
}

void Orchestrator::runWorker() {
  for (;;) {
    // Declared inside the loop so that the task, with the configuration it captured, is destroyed
    // before the worker waits again.
    OrchestratorTask task;
    {
      std::unique_lock lock(taskMutex_);
      // The wait ends on a task, a stop request or a due path check. The check is looked at only
      // while the queue is empty, and the due time is cleared before its task is queued, so one
      // arming gives one run.
      while (!stopRequested_.load() && tasks_.empty()) {
        if (!wireGuardPathCheckDue_) {
          taskSignal_.wait(lock);
        } else if (clock_->now() < *wireGuardPathCheckDue_) {
          clock_->waitUntil(lock, taskSignal_, *wireGuardPathCheckDue_);
        } else {
          wireGuardPathCheckDue_.reset();
          tasks_.push_back({.name = "wireGuardPathCheck",
                            .run = [this] { runWireGuardPathCheck(); },
                            .kind = OrchestratorTask::Kind::report});
        }
      }
      // An empty queue at this point means a stop was requested. Tasks still queued at shutdown
      // are therefore run first, while a path check not yet due is dropped.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      if (task.kind == OrchestratorTask::Kind::apply) queuedApplyBytes_ -= task.bytes;
      if (task.kind == OrchestratorTask::Kind::stop) queuedStopBytes_ -= task.bytes;
    }
    log("orchestrator: run " + task.name);
    if (task.foldedStops > 0) {
      log(fmt::format("orchestrator: {} repeated stop request(s) folded into this one", task.foldedStops));
    }
    // An escaping exception would end the process with the tunnel's network
    // settings still in place; log it and keep serving.
    try {
      task.run();
    } catch (const std::exception& e) {
      log(fmt::format("orchestrator: task {} failed: {}", task.name, e.what()));
    } catch (...) {
      log(fmt::format("orchestrator: task {} failed", task.name));
    }
  }
}

void Orchestrator::setState(const char* state, const std::string& error) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(stateMutex_);
    // The error is kept even when the state does not change, and an empty one does not erase the
    // last. The callback below fires only on a real change, and outside the lock, so it may call
    // state() or lastError().
    if (!error.empty()) lastError_ = error;
    if (state_ == state) return;
    state_ = state;
    generation = generation_.load();
  }
  if (stateChanged_) stateChanged_(state, generation, error);
}

void Orchestrator::log(const std::string& line) const {
  if (logSink_) logSink_(line);
}

void Orchestrator::scheduleSessionRetry() {
  {
    std::lock_guard lock(retryMutex_);
    ++retryAttempts_;
    // The delay doubles up to a cap: 2000, 4000, 8000, 16000, then 30000 ms, since 32000 is cut.
    retryDelayMs_ = retryAttempts_ <= 1 ? 2000 : std::min(retryDelayMs_ * 2, 30000);
    retryArmed_ = true;
    log(fmt::format("orchestrator: schedule session retry #{} in {}ms", retryAttempts_, retryDelayMs_));
  }
  retrySignal_.notify_all();
}

void Orchestrator::resetSessionRetry() { cancelRetry(true); }

void Orchestrator::cancelSessionRetry() { cancelRetry(false); }

void Orchestrator::cancelRetry(bool resetBackoff) {
  {
    std::lock_guard lock(retryMutex_);
    // With nothing armed and no attempts counted, no timer can be waiting, so the epoch stays.
    // Once the timer has taken a retry, retryArmed_ is false but the attempt count still shows
    // that there may be a wait to cancel.
    if (!retryArmed_ && retryAttempts_ == 0) return;
    retryArmed_ = false;
    // Without the reset the attempt count survives, and the next scheduled retry goes on from the
    // longer delay.
    if (resetBackoff) {
      retryAttempts_ = 0;
      retryDelayMs_ = 0;
    }
    // Bumped under the lock so a timer between its epoch check and its wait
    // cannot miss the wake-up.
    retryEpoch_.fetch_add(1);
  }
  retrySignal_.notify_all();
}

void Orchestrator::runRetryTimer() {
  while (!stopRequested_.load()) {
    std::int32_t delayMs = 0;
    std::int64_t epoch = 0;
    {
      std::unique_lock lock(retryMutex_);
      retrySignal_.wait(lock, [this] { return stopRequested_.load() || retryArmed_; });
      if (stopRequested_.load()) return;
      delayMs = retryDelayMs_;
      // Cleared as the timer takes the retry over, so a schedule call made during the wait below
      // arms a further round instead of being lost.
      retryArmed_ = false;
      epoch = retryEpoch_.load();
    }
    const RetryClock::TimePoint deadline = clock_->now() + std::chrono::milliseconds(delayMs);
    {
      std::unique_lock lock(retryMutex_);
      // Rechecked after each wake-up, because the signal also fires for a new schedule; only a
      // stop, a changed epoch or the deadline ends the wait.
      while (!stopRequested_.load() && retryEpoch_.load() == epoch && clock_->now() < deadline) {
        clock_->waitUntil(lock, retrySignal_, deadline);
      }
    }
    if (!stopRequested_.load() && retryEpoch_.load() == epoch) {
      // The epoch travels with the task, since a cancellation can still come while it sits in the
      // queue.
      postReport("sessionRetry", [this, epoch] { runSessionRetry(epoch); });
    }
  }
}

// The worker runs the check when it is due, as a task of its own: it waits
// behind queued tasks and never runs beside one.
void Orchestrator::armWireGuardPathCheck(std::chrono::milliseconds delay) {
  std::lock_guard lock(taskMutex_);
  // No notify is needed when a task calls this: the worker reads the due time before it next
  // waits. A later call replaces the earlier time.
  wireGuardPathCheckDue_ = clock_->now() + delay;
}

void Orchestrator::runWireGuardPathCheck() {
  if (!wireGuardRunning_.load()) return;
  // Each check arms the next for as long as the engine returns a delay; nullopt ends the chain.
  if (const auto next = wireGuardEngine_->checkRenewedPeer()) armWireGuardPathCheck(*next);
}

void Orchestrator::followWireGuardPath() {
  wireGuardEngine_->followPhysicalPath();
  // Armed whatever followPhysicalPath() returned; what counts is whether a renewed peer is being
  // watched.
  if (wireGuardRunning_.load() && wireGuardEngine_->renewedPeerWatched()) armWireGuardPathCheck(kWireGuardPathCheckDelay);
}

void Orchestrator::noteWireGuardRunning() { wireGuardRunning_.store(wireGuardEngine_->isRunning()); }

// An apply while the tunnel is up also repairs DNS settings that another program
// replaced: the resolver file a DHCP client rewrote, for one.
void Orchestrator::refreshDns() {
  if (refreshDns_) refreshDns_();
}

}  // namespace tunnelsvc
