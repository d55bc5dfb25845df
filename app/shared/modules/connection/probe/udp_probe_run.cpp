/*
 * Launches groups of probe targets over one socket, matches echoes to the packets sent, and
 * completes one round result. A chain of staggered launches fills the in-flight limit; in pooled
 * mode, groups that finish then pull in the rest. Targets settle once, with a latency or without,
 * and settling drives group and round completion. Every ending, whether normal, by window, by
 * cancellation or by socket error, goes through finish(), which acts once.
 */
#include "app/shared/modules/connection/probe/udp_probe_run.h"

#include <algorithm>

namespace connection {

namespace {
constexpr kit::Duration kResendAfter{1000};
// Must stay above the resend delay: a packet resent at 1000 ms has 500 ms left to be answered.
constexpr kit::Duration kSettleAfter{1500};
}  // namespace

std::shared_ptr<UdpProbeRun> UdpProbeRun::create(NodeLatencyProber* prober, std::unique_ptr<DatagramSocket> socket,
                                                 Groups groups, Config config, NodeLatencyProber::PartialFn onGroup) {
  return std::shared_ptr<UdpProbeRun>(
      new UdpProbeRun(prober, std::move(socket), std::move(groups), config, std::move(onGroup)));
}

// groupStates_ is sized from the member groups_, since the parameter has been moved from by then.
// It is never resized, so references to a group state stay valid.
UdpProbeRun::UdpProbeRun(NodeLatencyProber* prober, std::unique_ptr<DatagramSocket> socket, Groups groups,
                         Config config, NodeLatencyProber::PartialFn onGroup)
    : prober_(prober),
      socket_(std::move(socket)),
      groups_(std::move(groups)),
      config_(config),
      onGroup_(std::move(onGroup)),
      groupStates_(groups_.size()) {}

// The coroutine holds a shared owner, because the timers capture a plain this. It needs an object
// already owned by a shared_ptr, which create() provides.
kit::Task<NodeLatencyRound> UdpProbeRun::run() { return drive(shared_from_this()); }

kit::Task<NodeLatencyRound> UdpProbeRun::drive(std::shared_ptr<UdpProbeRun> self) {
  self->start();
  // With no groups start() finishes at once, so the completer must hold a result given before this
  // future is taken.
  auto done = self->done_.future();
  NodeLatencyRound round = co_await done;
  co_return round;
}

void UdpProbeRun::start() {
  hookId_ = prober_->nextHookId_++;
  std::weak_ptr<UdpProbeRun> weak = weak_from_this();
  // The prober can end the run through this hook. It holds a weak pointer, so the entry in the map
  // does not keep the run alive.
  prober_->cancelHooks_[hookId_] = [weak] {
    if (auto self = weak.lock()) self->finish(false);
  };
  socket_->listen(
      [weak](const QByteArray& data, const QHostAddress& from, quint16 port) {
        if (auto self = weak.lock()) self->onDatagram(data, from, port);
      },
      [weak](const SocketError&) {
        if (auto self = weak.lock()) self->finish(true);
      });
  launchStart_ = kit::processClock().now();
  // Windowed mode has one resend and one deadline for the whole round, and config_.window must be
  // set because it is dereferenced here.
  if (!config_.pooled) {
    roundResend_ = kit::processClock().after(kResendAfter, [this] {
      std::vector<std::size_t> open;
      for (std::size_t i = 0; i < targets_.size(); ++i)
        if (!targets_[i].settled) open.push_back(i);
      resend(open);
    });
    windowTimer_ = kit::processClock().after(*config_.window, [this] { finish(false); });
  }
  if (groups_.empty()) {
    finish(false);
    return;
  }
  launchGroup(nextGroup_++);
  scheduleNextLaunch();
}

void UdpProbeRun::scheduleNextLaunch() {
  if (finished_) return;
  if (nextGroup_ >= groups_.size() || inFlight_ >= config_.maxInFlight) {
    // The staggered phase ends when the limit is full or the groups run out. From here on
    // groupFinished() may launch pooled groups itself.
    initialLaunching_ = false;
    if (!config_.pooled && nextGroup_ >= groups_.size() && inFlight_ == 0) finish(false);
    return;
  }
  // Launch k at start + k * stagger, so sub-millisecond staggers keep their average pace.
  ++initialLaunches_;
  // Due times count from the start, so timer delays do not add up. With a 300 µs stagger, launches
  // 1 to 4 fall due 0, 0, 0 and 1 ms after it.
  const auto due = launchStart_ + std::chrono::duration_cast<kit::Duration>(config_.stagger *
                                                                            static_cast<int>(initialLaunches_));
  launchTimer_ = kit::processClock().after(due - kit::processClock().now(), [this] {
    if (finished_) return;
    if (inFlight_ >= config_.maxInFlight || nextGroup_ >= groups_.size()) {
      initialLaunching_ = false;
      return;
    }
    launchGroup(nextGroup_++);
    scheduleNextLaunch();
  });
}

void UdpProbeRun::launchGroup(std::size_t group) {
  GroupState& state = groupStates_[group];
  state.inFlight = true;
  ++inFlight_;
  for (const auto& resolved : groups_[group]) {
    Pending pending;
    pending.key = resolved.target.key;
    pending.address = resolved.address;
    pending.port = static_cast<quint16>(resolved.target.port);
    pending.sequence = prober_->takeSequence();
    pending.group = group;
    targets_.push_back(std::move(pending));
    // Targets are referred to by index, because a later push_back can move the vector's elements.
    const std::size_t index = targets_.size() - 1;
    state.targets.push_back(index);
    ++state.open;
    if (send(targets_[index])) {
      round_.probed.insert(targets_[index].key);
    } else {
      // A failed send leaves the target open: the resend may still reach it, and a latency then
      // overrides the failure.
      failed_.insert(targets_[index].key);
    }
  }
  if (config_.pooled) {
    state.resend = kit::processClock().after(kResendAfter, [this, group] {
      std::vector<std::size_t> open;
      for (std::size_t index : groupStates_[group].targets)
        if (!targets_[index].settled) open.push_back(index);
      resend(open);
    });
    state.settle = kit::processClock().after(kSettleAfter, [this, group] {
      // Settling the last open target runs groupFinished(), which can end the run, hence the
      // copied list and the finished_ check.
      const auto indices = groupStates_[group].targets;
      for (std::size_t index : indices)
        if (!finished_ && !targets_[index].settled) settle(index, std::nullopt);
    });
  }
}

bool UdpProbeRun::send(Pending& target) {
  if (!socket_) return false;
  YarvProbeAttempt attempt = YarvProbeAttempt::create(target.sequence);
  const SendResult result = socket_->sendTo(attempt.packet, target.address, target.port);
  // A short write counts as a failure. Only complete sends are stored as attempts, so an echo is
  // timed from the very send it answers, be it the first or the resend.
  if (result.error || result.written != YarvProbePacket::kLength) return false;
  target.attempts.push_back(std::move(attempt));
  return true;
}

void UdpProbeRun::resend(const std::vector<std::size_t>& indices) {
  if (finished_) return;
  if (!config_.pooled && kit::processClock().now() - launchStart_ >= *config_.window) return;
  for (std::size_t index : indices) {
    if (targets_[index].settled) continue;
    if (send(targets_[index])) round_.probed.insert(targets_[index].key);
  }
}

void UdpProbeRun::onDatagram(const QByteArray& data, const QHostAddress& from, quint16 port) {
  if (finished_) return;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    Pending& target = targets_[i];
    // Tolerant comparison lets an IPv4 address match its IPv6-mapped form, as a dual-stack socket
    // may report it.
    if (target.settled || target.port != port || !from.isEqual(target.address, QHostAddress::TolerantConversion))
      continue;
    for (const auto& attempt : target.attempts) {
      if (attempt.matches(data)) {
        settle(i, ceilMs(attempt.sentAt.elapsedMicros()));
        return;
      }
    }
  }
}

// An empty latency means no answer. The settled flag keeps a target from being counted down twice.
void UdpProbeRun::settle(std::size_t index, std::optional<int> latency) {
  Pending& target = targets_[index];
  if (target.settled) return;
  target.settled = true;
  if (latency) round_.latencies[target.key] = *latency;
  if (config_.pooled) {
    GroupState& state = groupStates_[target.group];
    if (--state.open == 0) groupFinished(target.group);
    return;
  }
  --groupStates_[target.group].open;
  // Windowed mode counts down per target while launchGroup() counts up per group, so the two agree
  // for groups of one target.
  --inFlight_;
  const bool anyOpen = std::any_of(targets_.begin(), targets_.end(), [](const Pending& p) { return !p.settled; });
  if (!anyOpen && nextGroup_ >= groups_.size()) finish(false);
}

void UdpProbeRun::groupFinished(std::size_t group) {
  GroupState& state = groupStates_[group];
  state.inFlight = false;
  state.resend.cancel();
  state.settle.cancel();
  --inFlight_;
  if (onGroup_) {
    NodeLatencyRound slice;
    for (std::size_t index : state.targets) {
      const std::string& key = targets_[index].key;
      if (auto it = round_.latencies.find(key); it != round_.latencies.end()) slice.latencies[key] = it->second;
      if (round_.probed.count(key)) slice.probed.insert(key);
      if (failed_.count(key) && !round_.latencies.count(key)) slice.inconclusive.insert(key);
    }
    onGroup_(slice);
    // The callback may have cancelled the run, in which case nothing more may be launched.
    if (finished_) return;
  }
  // While the staggered phase lasts its timer does the launching. With 20 groups and a limit of
  // 16, group index 16 starts here once the first of the initial 16 finishes.
  if (!initialLaunching_ && nextGroup_ < groups_.size()) launchGroup(nextGroup_++);
  if (nextGroup_ >= groups_.size() && inFlight_ == 0) finish(false);
}

void UdpProbeRun::finish(bool streamError) {
  if (finished_) return;
  finished_ = true;
  launchTimer_.cancel();
  roundResend_.cancel();
  windowTimer_.cancel();
  for (auto& state : groupStates_) {
    state.resend.cancel();
    state.settle.cancel();
  }
  if (socket_) {
    // Closed but not destroyed, since finish() may be running inside one of this socket's own
    // callbacks.
    socket_->close();
  }
  prober_->cancelHooks_.erase(hookId_);
  for (const auto& key : failed_)
    if (!round_.latencies.count(key)) round_.inconclusive.insert(key);
  // After a socket error, silence proves nothing about targets in flight, so those without a
  // latency become inconclusive.
  if (streamError) {
    for (const auto& state : groupStates_) {
      if (!state.inFlight) continue;
      for (std::size_t index : state.targets)
        if (!round_.latencies.count(targets_[index].key)) round_.inconclusive.insert(targets_[index].key);
    }
  }
  // Completing can resume drive() and release the last owner of this run, so the completer is
  // copied to the stack first.
  auto done = done_;
  done.complete(round_);
}

}  // namespace connection
