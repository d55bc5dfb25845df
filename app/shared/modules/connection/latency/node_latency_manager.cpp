/*
 * Measures the latency of the current network's nodes in rounds and keeps the results for callers.
 * Target changes, mode changes, watchers and the timer all lead to probeNow, which starts runRound
 * or joins the round under way; applyRound then writes the answers to the sample book and drives
 * the refresh ladder. The epoch and round sequence mark answers that have become stale, while the
 * target version tells whether the present targets have been measured. A separate prime measures a
 * network's nodes without touching the book.
 */
#include "app/shared/modules/connection/latency/node_latency_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "app/kit/timeout.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/latency/node_latency_rules.h"
#include "app/shared/modules/connection/latency/partial_round_tracker.h"
#include "app/shared/modules/connection/latency/target_change.h"

namespace connection {

namespace {

const QString kTag = QStringLiteral("nodeLatency");

// Handed out when no round is started, so callers can wait without a special case.
kit::SharedFuture<void> completedFuture() {
  kit::Completer<void> done;
  done.complete();
  return done.future();
}

// Wraps the shared future in a task, the form in which runEnsure passes it to withTimeout.
kit::Task<void> awaitRound(kit::SharedFuture<void> round) { co_await round; }

}  // namespace

const char* probeModeName(NodeLatencyProbeMode mode) {
  switch (mode) {
    case NodeLatencyProbeMode::direct:
      return "direct";
    case NodeLatencyProbeMode::bypassTunnel:
      return "bypassTunnel";
    case NodeLatencyProbeMode::suspended:
      return "suspended";
  }
  return "direct";
}

NodeLatencyManager::NodeLatencyManager(std::unique_ptr<RoundProber> prober, kit::Clock& clock, LogSink log)
    : prober_(std::move(prober)),
      clock_(clock),
      log_(std::move(log)),
      ladder_(clock, [this](const QString& line) { log_(std::nullopt, kTag, line); }) {
  // Filling in the default sink after the ladder was built works because the ladder's callback
  // reads log_ only when a line is logged.
  if (!log_) {
    log_ = [](std::optional<app::LogLevel> level, const QString& tag, const QString& message) {
      app::logUtil().log(message, level, tag);
    };
  }
}

NodeLatencyManager::~NodeLatencyManager() {
  *alive_ = false;
  timer_.cancel();
  prober_->cancel();
}

NodeLatencyManager& NodeLatencyManager::instance() {
  // Never destroyed: rounds may still be in flight when the process ends.
  static NodeLatencyManager* manager = new NodeLatencyManager();
  return *manager;
}

void NodeLatencyManager::log(const std::string& message) {
  log_(std::nullopt, kTag, QString::fromStdString(message));
}

// The unavailable flag matters only in bypassTunnel mode; direct ignores it and suspended forbids
// probing anyway.
bool NodeLatencyManager::probingAllowed() const {
  return mode_ == NodeLatencyProbeMode::direct || (mode_ == NodeLatencyProbeMode::bypassTunnel && !bypassUnavailable_);
}

std::optional<NodeLatencyBypass> NodeLatencyManager::roundBypass() const {
  if (mode_ == NodeLatencyProbeMode::bypassTunnel) {
    return NodeLatencyBypass{bypassAddress_};
  }
  return std::nullopt;
}

NodeSampleBook::NodeResultContext NodeLatencyManager::resultContext(kit::MonoTime roundStart) const {
  return {roundStart, clock_.now(), clock_.wallNowMs(), false, false};
}

// targets_ keeps every endpoint, while targetNodes_ lists each node once, in order of first
// appearance. Endpoints of nodes a, a, b give the nodes a, b.
void NodeLatencyManager::setTargets(std::vector<NodeLatencyTarget> targets) {
  targets_ = std::move(targets);
  targetNodes_.clear();
  targetNodeSet_.clear();
  for (const NodeLatencyTarget& target : targets_) {
    if (targetNodeSet_.insert(target.nodeId).second) {
      targetNodes_.push_back(target.nodeId);
    }
  }
}

// ---- targets

void NodeLatencyManager::updateNodes(const std::vector<ServiceNodeInfo>& nodes, const std::string& networkId) {
  std::vector<NodeLatencyTarget> next = toTargets(nodes);
  // The comparison needs the old targets, so it has to come before setTargets replaces them.
  TargetChange change = compareTargets(targets_, next);
  const bool sameNetwork = networkId == networkId_;
  setTargets(std::move(next));
  networkId_ = networkId;
  // An identical list leaves the running round, the samples and the timer undisturbed.
  if (sameNetwork && change.sameNodes && change.changed.empty()) {
    return;
  }

  // A round still in flight took the previous epoch, so its answers no longer pass isLatest.
  ++epoch_;
  if (!sameNetwork) {
    // On a switch of network every old and new node counts as changed, even one with the same id,
    // so no measurement is carried across.
    change.changed = change.oldNodes;
    change.changed.insert(change.newNodes.begin(), change.newNodes.end());
  }
  for (const std::string& node : change.changed) {
    book_.history.erase(node);
  }
  // completedVersion_ now lags behind, so hasCompletedRoundFor gives false until a round for the
  // new targets has been applied.
  ++targetsVersion_;
  lastRoundAtMs_.reset();
  // A primed result for this same network was measured against the old targets. After a switch it
  // is kept, because it may be the one prepared for the new network.
  if (sameNetwork && primed_ && primed_->networkId == networkId) {
    primed_.reset();
  }

  // One notification for the whole change.
  std::map<std::string, NodeLatencySample> samples = book_.samples.value();
  for (const std::string& node : change.changed) {
    auto it = samples.find(node);
    if (it == samples.end()) {
      continue;
    }
    // A node that stays and still has one of its endpoints keeps its last latency on show, with
    // the status back at unknown until it is measured again.
    const bool keep = sameNetwork && change.oldNodes.contains(node) && change.newNodes.contains(node) &&
                      change.sameEndpoint.contains(node) && it->second.latencyMs.has_value();
    if (keep) {
      it->second = NodeLatencySample{NodeLatencyStatus::unknown, it->second.latencyMs, it->second.measuredAtMs};
    } else {
      samples.erase(it);
    }
  }

  // With the same set of nodes and only endpoints changed, the miss state of unchanged nodes
  // survives and the timer needs no restart.
  if (sameNetwork && change.sameNodes) {
    book_.samples.assign(std::move(samples));
    log(fmt::format("node latency probe entry changed nodes={}", change.changed.size()));
    for (const std::string& node : change.changed) {
      book_.missCounts.erase(node);
      answeredNodes_.erase(node);
    }
    allFailRounds_ = 0;
    probeNow("probe_entry_changed", true);
    return;
  }

  if (!sameNetwork) {
    // The waits belong to the old network; for a changed list on the same network they go on, or
    // each refreshed list would shorten them.
    ladder_.reset();
    answeredNodes_.clear();
  }
  std::size_t probeable = 0;
  std::size_t tcp = 0;
  std::size_t unknownProtocol = 0;
  for (const NodeLatencyTarget& target : targets_) {
    // Each true condition adds 1 to its counter; the three counts serve the log line alone.
    probeable += !target.host.isEmpty() && target.port > 0 && target.protocol != NodeProbeProtocol::unsupported;
    tcp += target.protocol == NodeProbeProtocol::tcp;
    unknownProtocol += target.protocol == NodeProbeProtocol::unsupported;
  }
  log(fmt::format("node latency targets total={} probeable={} tcp={} unknownProtocol={}", targets_.size(), probeable,
                  tcp, unknownProtocol));

  std::erase_if(samples, [&](const auto& entry) { return !targetNodeSet_.contains(entry.first); });
  book_.samples.assign(std::move(samples));
  std::erase_if(book_.history, [&](const auto& entry) {
    return !targetNodeSet_.contains(entry.first) || change.changed.contains(entry.first);
  });
  book_.missCounts.clear();
  answeredNodes_.clear();
  allFailRounds_ = 0;
  // The timer runs only while there are targets, so a list that becomes empty or filled has to
  // stop or start it.
  rescheduleTimer();
  // Superseding is needed because a running round measures the previous targets.
  probeNow("nodes_changed", true);
}

// ---- rounds

kit::SharedFuture<void> NodeLatencyManager::probeNow(const std::string& reason, bool supersede, kit::Duration window) {
  // With probing off or no targets the caller gets a finished future, not an error.
  if (!probingAllowed() || targets_.empty()) {
    return completedFuture();
  }
  // A request that does not supersede shares the running round, so ticks and new watchers do not
  // pile up rounds.
  if (roundRunning_ && !supersede && currentRound_) {
    return *currentRound_;
  }
  // Primes use the same prober, so a superseding round cancels them as well.
  if (supersede && (roundRunning_ || primesRunning_ > 0)) {
    prober_->cancel();
  }
  lastProbeReason_ = reason;
  // All round state is set before runRound is called, since the coroutine may run on and even
  // finish within that call.
  roundRunning_ = true;
  roundWindow_ = window;
  // runEnsure compares this version and the window to decide whether it may join the round.
  versionAtRoundStart_ = targetsVersion_;
  const std::uint64_t sequence = ++roundSequence_;
  kit::Completer<void> done;
  kit::SharedFuture<void> round = done.future();
  currentRound_ = round;
  runRound(this, alive_, sequence, std::move(done));
  // The local copy is returned because runRound may already have cleared currentRound_.
  return round;
}

kit::Task<void> NodeLatencyManager::runRound(NodeLatencyManager* self, std::shared_ptr<bool> alive,
                                             std::uint64_t sequence, kit::Completer<void> done) {
  // Epoch, version and targets are copied, as the members can change while the probe is awaited.
  // The answers must be matched with the targets that were actually probed.
  const std::uint64_t epoch = self->epoch_;
  const std::int64_t version = self->targetsVersion_;
  const std::vector<NodeLatencyTarget> targets = self->targets_;
  const kit::MonoTime roundStart = self->clock_.now();
  auto tracker = std::make_shared<PartialRoundTracker>(targets);
  RoundProber::PartialFn onPartial = [self, alive, sequence, epoch, tracker, roundStart](const NodeLatencyRound& part) {
    // alive is tested first: once the manager is gone, self must not be used even to ask whether
    // the round is the latest.
    if (!*alive || !self->isLatest(sequence, epoch)) {
      return;
    }
    tracker->add(part, self->book_, self->resultContext(roundStart));
  };

  std::optional<NodeLatencyRound> round;
  const char* failure = nullptr;
  try {
    auto probe = self->prober_->probePooled(portTargets(targets), self->roundBypass(), std::move(onPartial));
    round = co_await probe;
  } catch (const RoundTimedOut&) {
    // Failures become a word instead of leaving the coroutine, so the cleanup below still runs and
    // waiters are released.
    failure = "timeout";
  } catch (...) {
    failure = "unknown";
  }
  if (!*alive) {
    // The completer belongs to the coroutine, not to the manager, so waiters can still be released
    // here.
    done.complete();
    co_return;
  }

  if (failure) {
    self->log(fmt::format("node latency round failed kind={}", failure));
  } else if (self->isLatest(sequence, epoch)) {
    // A round without a usable bypass says nothing about the nodes, so it is not applied and does
    // not count as completed.
    if (round->bypassUnavailable) {
      self->handleBypassUnavailable();
    } else {
      // Nodes that the tracker settled from partial answers are passed along so that they are not
      // booked a second time.
      self->applyRound(aggregateRound(targets, *round), roundStart, tracker->earlySettled());
      // Compared once more because refreshing the samples may run code that changes the targets.
      if (self->targetsVersion_ == version) {
        self->completedVersion_ = version;
      }
    }
  }

  // Only the newest round may clear the running state; a superseded one would otherwise wipe that
  // of its successor.
  if (self->roundSequence_ == sequence) {
    self->roundRunning_ = false;
    self->currentRound_.reset();
    // The epoch moved but no newer round took over, so the discarded measurement is made again.
    if (self->epoch_ != epoch && self->probingAllowed()) {
      self->probeNow("generation_changed");
    }
  }
  // Completed last, so that waiters find samples and flags up to date. A failed round completes in
  // the same way, without an exception.
  done.complete();
}

void NodeLatencyManager::applyRound(const NodeLatencyRound& nodes, kit::MonoTime roundStart,
                                    const std::set<std::string>& earlySettled) {
  const bool anyAnswered = !nodes.latencies.empty();
  const bool anyConclusive = std::any_of(nodes.probed.begin(), nodes.probed.end(),
                                         [&](const std::string& node) { return !nodes.inconclusive.contains(node); });
  // A round in which every probed node was inconclusive proves no outage and sets the count back
  // to 0. The log line comes at exactly 2 failed rounds, so the third and later ones stay silent.
  if (anyConclusive && !anyAnswered) {
    if (++allFailRounds_ == 2) {
      log(fmt::format("node latency all_fail rounds=2 nodes={}", nodes.probed.size()));
    }
  } else {
    allFailRounds_ = 0;
  }

  NodeSampleBook::NodeResultContext context = resultContext(roundStart);
  context.anyAnswered = anyAnswered;
  for (const std::string& node : targetNodes_) {
    if (!earlySettled.contains(node)) {
      book_.applyNodeResult(node, nodes, context);
    }
  }
  lastRoundAtMs_ = clock_.wallNowMs();
  book_.samples.refresh();

  std::set<std::string> missing;
  for (const std::string& node : nodes.probed) {
    if (!targetNodeSet_.contains(node) || nodes.latencies.contains(node) || nodes.inconclusive.contains(node)) {
      continue;
    }
    auto it = book_.missCounts.find(node);
    // One miss is not enough: a node with a count of 1 is passed over, and from 2 on it counts as
    // missing.
    if (it != book_.missCounts.end() && it->second > 1) {
      missing.insert(node);
    }
  }
  // Has to be worked out before answeredNodes_ is updated, because the missing nodes are removed
  // from it below. A node thus counts as newly lost once and must answer again before it can do so
  // another time.
  const bool newlyLost = std::any_of(missing.begin(), missing.end(),
                                     [&](const std::string& node) { return answeredNodes_.contains(node); });
  std::erase_if(answeredNodes_, [&](const std::string& node) { return !targetNodeSet_.contains(node); });
  for (const auto& [node, latency] : nodes.latencies) {
    if (targetNodeSet_.contains(node)) {
      answeredNodes_.insert(node);
    }
  }
  for (const std::string& node : missing) {
    answeredNodes_.erase(node);
  }
  if (!missing.empty()) {
    if (newlyLost) {
      // The restart comes first, so the shortened wait already applies to the refresh attempt that
      // follows.
      ladder_.restart();
    }
    ladder_.refreshAfterMiss();
  }
}

void NodeLatencyManager::handleBypassUnavailable() {
  // Further reports change nothing, so the warning appears once until the flag is cleared.
  if (bypassUnavailable_) {
    return;
  }
  bypassUnavailable_ = true;
  log_(app::LogLevel::warning, QString(),
       QStringLiteral("node latency bypass unavailable, stop probing until disconnect"));
  // probingAllowed() is now false, so this stops the timer.
  rescheduleTimer();
}

void NodeLatencyManager::rescheduleTimer() {
  timer_.cancel();
  timerInterval_.reset();
  if (!probingAllowed() || targets_.empty()) {
    return;
  }
  // Any watcher switches to the watched interval; which one or how many does not matter.
  timerInterval_ = watchers_.empty() ? kTickInterval : kWatchedTickInterval;
  timer_ = clock_.every(*timerInterval_, [this] { probeNow("tick"); });
}

std::optional<kit::Duration> NodeLatencyManager::timerInterval() const {
  return timer_.isActive() ? timerInterval_ : std::nullopt;
}

// ---- bounded waits for callers

kit::Task<void> NodeLatencyManager::ensureRoundForCurrentTargets() { return runEnsure(this, alive_); }

kit::Task<void> NodeLatencyManager::runEnsure(NodeLatencyManager* self, std::shared_ptr<bool> alive) {
  // Nothing to wait for: the present targets are already measured, or no round could start.
  if (self->completedVersion_ == self->targetsVersion_ || self->targets_.empty() || !self->probingAllowed()) {
    co_return;
  }
  // A running round is good enough only if it has the default window and began with the present
  // targets; otherwise it is superseded.
  const bool joinable = self->roundRunning_ && self->roundWindow_ == kDefaultWindow &&
                        self->versionAtRoundStart_ == self->targetsVersion_;
  kit::SharedFuture<void> round = self->probeNow("warmup", !joinable, kDefaultWindow);
  const char* failure = nullptr;
  try {
    auto bounded = kit::withTimeout(awaitRound(round), kWaitLimit, {}, self->clock_);
    const bool finished = co_await bounded;
    if (!finished) {
      failure = "timeout";
    }
  } catch (...) {
    failure = "unknown";
  }
  // A timeout or error is logged, not thrown, so the warmup never fails its caller. alive is
  // checked because the manager may have gone during the wait.
  if (failure && *alive) {
    self->log(fmt::format("node latency warmup skipped kind={}", failure));
  }
}

kit::Task<void> NodeLatencyManager::primeNetwork(std::string networkId, std::vector<ServiceNodeInfo> nodes) {
  return runPrime(this, alive_, std::move(networkId), std::move(nodes));
}

kit::Task<void> NodeLatencyManager::runPrime(NodeLatencyManager* self, std::shared_ptr<bool> alive,
                                             std::string networkId, std::vector<ServiceNodeInfo> nodes) {
  const std::vector<NodeLatencyTarget> targets = toTargets(nodes);
  PrimedProbe prime;
  prime.networkId = networkId;
  // The serial identifies this prime, so after the wait a newer one or a dropped result can be
  // recognised.
  prime.serial = ++self->primeSerial_;
  std::set<std::string> seen;
  for (const NodeLatencyTarget& target : targets) {
    if (seen.insert(target.nodeId).second) {
      prime.nodeIds.push_back(target.nodeId);
    }
  }
  const std::uint64_t serial = prime.serial;
  const std::vector<std::string> nodeIds = prime.nodeIds;
  // Stored before the probe with node ids but no latencies, so the nodes of this network are
  // already known to probeInfoEntriesFor.
  self->primed_ = std::move(prime);

  const bool allowed = self->probingAllowed();
  if (targets.empty() || !allowed) {
    self->log(fmt::format("node latency prime skipped nodes={} probing={}", targets.size(), allowed));
    co_return;
  }

  const kit::MonoTime started = self->clock_.now();
  auto collected = std::make_shared<std::map<std::string, int>>();
  // Captures just the shared map and not the manager, so a late partial answer cannot reach a
  // destroyed object.
  RoundProber::PartialFn onPartial = [collected](const NodeLatencyRound& part) {
    for (const auto& [key, latency] : part.latencies) {
      (*collected)[key] = latency;
    }
  };
  std::optional<NodeLatencyRound> round;
  const char* failure = nullptr;
  // Lets a superseding probeNow know that there is a prime to cancel.
  ++self->primesRunning_;
  try {
    auto probe = self->prober_->probePooled(portTargets(targets), self->roundBypass(), std::move(onPartial));
    auto bounded = kit::withTimeout(std::move(probe), kWaitLimit, {}, self->clock_);
    round = co_await bounded;
    if (!round) {
      failure = "timeout";
    }
  } catch (const RoundTimedOut&) {
    failure = "timeout";
  } catch (...) {
    failure = "unknown";
  }
  // Must come before the counter is lowered, since that is a member of the manager.
  if (!*alive) {
    co_return;
  }
  --self->primesRunning_;
  const auto elapsedMs = (self->clock_.now() - started).count();
  if (failure) {
    self->log(fmt::format("node latency prime failed kind={} ok={} elapsedMs={}", failure, collected->size(),
                          elapsedMs));
  }
  if (!self->primed_ || self->primed_->serial != serial) {
    co_return;  // replaced or dropped meanwhile
  }
  if (round && round->bypassUnavailable) {
    self->log("node latency prime bypass unavailable");
    co_return;
  }
  NodeLatencyRound answers;
  // After a timeout the partial answers are used: if 4 endpoints had answered by then, those 4 are
  // kept.
  answers.latencies = round ? round->latencies : *collected;
  // A failure without a single answer leaves the entry stored above, while a finished round
  // without answers still goes on to be recorded with its time.
  if (answers.latencies.empty() && !round) {
    co_return;
  }
  PrimedProbe done;
  done.networkId = networkId;
  done.nodeIds = nodeIds;
  done.latencies = aggregateRound(targets, answers).latencies;
  done.atMs = self->clock_.wallNowMs();
  done.serial = serial;
  self->primed_ = std::move(done);
  if (round) {
    self->log(fmt::format("node latency prime nodes={} ok={} elapsedMs={}", targets.size(), round->latencies.size(),
                          elapsedMs));
  }
}

// ---- modes, invalidation, watchers

void NodeLatencyManager::setProbeMode(NodeLatencyProbeMode mode, const std::string& reason,
                                      const QString& bypassAddress) {
  if (mode == mode_ && bypassAddress == bypassAddress_) {
    return;
  }
  // Answers measured over the old route must not be applied, even if the new mode starts no round
  // of its own.
  ++epoch_;
  mode_ = mode;
  bypassAddress_ = bypassAddress;
  if (mode != NodeLatencyProbeMode::bypassTunnel) {
    // The flag holds for one stay in bypassTunnel mode; leaving the mode gives the bypass a new
    // chance.
    bypassUnavailable_ = false;
  }
  log(fmt::format("node latency mode={} reason={}", probeModeName(mode), reason));
  rescheduleTimer();
  if (probingAllowed()) {
    probeNow(fmt::format("mode_{}", probeModeName(mode)), true);
  }
}

void NodeLatencyManager::invalidateSamples() {
  ++epoch_;
  log(fmt::format("node latency invalidate reason=network_changed nodes={}", targets_.size()));
  book_.clear();
  allFailRounds_ = 0;
  bypassUnavailable_ = false;
  lastRoundAtMs_.reset();
  primed_.reset();
  // The targets and their version stay the same here, so the completed mark has to be removed by
  // hand for the next round to count as the first.
  completedVersion_ = -1;
  ladder_.reset();
  answeredNodes_.clear();
  rescheduleTimer();
  probeNow("invalidate_network_changed", true);
}

void NodeLatencyManager::addWatcher(const std::string& key) {
  // Keys form a set: adding one twice is a single watcher, and one removal ends it.
  if (!watchers_.insert(key).second) {
    return;
  }
  rescheduleTimer();
  // Does not supersede, so a watcher that appears during a round shares it.
  probeNow("watcher_" + key);
}

void NodeLatencyManager::removeWatcher(const std::string& key) {
  if (watchers_.erase(key) == 0) {
    return;
  }
  rescheduleTimer();
}

// ---- answers for callers

bool NodeLatencyManager::canRefreshNodesFor(const std::string& networkId) const {
  const auto next = ladder_.nextRefreshAtMs();
  // Refuses only for the current network while the ladder's next time lies ahead; the ladder knows
  // nothing of other networks.
  return !(networkId == networkId_ && next && clock_.wallNowMs() < *next);
}

bool NodeLatencyManager::hasCompletedRoundFor(const std::string& networkId) const {
  return networkId == networkId_ && completedVersion_ == targetsVersion_;
}

NodeLatencyProbeContext NodeLatencyManager::probeContext() const {
  if (mode_ == NodeLatencyProbeMode::direct) {
    return {std::nullopt, true};
  }
  if (mode_ == NodeLatencyProbeMode::bypassTunnel && !bypassUnavailable_) {
    return {NodeLatencyBypass{bypassAddress_}, true};
  }
  return {std::nullopt, false};
}

std::vector<NodeProbeInfoEntry> NodeLatencyManager::probeInfoEntriesFor(const std::string& networkId) const {
  const bool primedHere = primed_ && primed_->networkId == networkId;
  // The current network is answered from the sample book, unless its targets are still unmeasured
  // and a prime exists. Right after switching to a primed network the primed values therefore
  // serve until the first round completes.
  if (networkId == networkId_ && (completedVersion_ == targetsVersion_ || !primedHere)) {
    const qint64 fallback = lastRoundAtMs_ ? epochSeconds(*lastRoundAtMs_) : 0;
    const kit::MonoTime now = clock_.now();
    std::vector<NodeProbeInfoEntry> entries;
    entries.reserve(targetNodes_.size());
    for (const std::string& node : targetNodes_) {
      // A node without a good sample or fresh history is still listed, with latency 0.0 and the
      // time of the last round, or 0 if there was none.
      NodeProbeInfoEntry entry{node, 0.0, fallback};
      const NodeLatencySample& sample = book_.sampleFor(node);
      auto history = book_.history.find(node);
      if (sample.status == NodeLatencyStatus::ok && history != book_.history.end()) {
        const std::vector<LatencyPoint> fresh = freshHistory(history->second, now);
        if (!fresh.empty()) {
          std::vector<int> values;
          for (const LatencyPoint& point : fresh) {
            values.push_back(point.latencyMs);
          }
          // The median keeps a single spike from dominating: fresh values of 30, 90 and 40 ms give
          // 40.
          entry.latency = medianOf(std::move(values));
          entry.measureAt = sample.measuredAtMs ? epochSeconds(*sample.measuredAtMs) : fallback;
        }
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  }
  if (!primedHere) {
    return {};
  }
  return primedEntries(*primed_);
}

std::vector<NodeLatencyManager::ProbeInfo> NodeLatencyManager::probeInfoSnapshotFor(
    const std::string& networkId) const {
  return toProbeInfo(probeInfoEntriesFor(networkId));
}

uiengine::ValueList NodeLatencyManager::probeInfoChannelPayloadFor(const std::string& networkId) const {
  return toChannelPayload(probeInfoEntriesFor(networkId));
}

}  // namespace connection
