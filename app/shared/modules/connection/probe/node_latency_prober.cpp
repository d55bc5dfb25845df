/*
 * Sorts the targets into probeable and unsupported ones, splits the probeable ones by protocol,
 * runs a UDP part and a TCP part side by side and merges what they found. Pooled rounds go node by
 * node and report finished groups on the way; single rounds launch each target by itself against
 * one common deadline. The TCP coroutines of a part share one state object that holds results, the
 * stop signal and the count of open probes. A cancel raises the generation and fires the stop
 * hooks, and a round that finds the generation changed returns no measurements.
 */
#include "app/shared/modules/connection/probe/node_latency_prober.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/probe/probe_attempt.h"
#include "app/shared/modules/connection/probe/udp_probe_run.h"

namespace connection {

namespace {

constexpr kit::Duration kPooledSetupLimit{1500};
// Covers the whole single round, setup included: each part gets what is left, so 40 ms spent on
// picking an interface leaves 1460 ms.
constexpr kit::Duration kRoundWindow{1500};
// Limits one connection, counted from its own start. A worker that goes through several groups can
// run longer than this in total.
constexpr kit::Duration kTcpPooledLimit{1500};
// No TCP probe of a single round starts later than this after its part began. With a full 1500 ms
// window the last launch still has at least 500 ms for its banner.
constexpr kit::Duration kTcpLaunchCutoff{1000};

// Also serves as the result of a cancelled round, where measured values are thrown away but the
// rejected keys still hold.
NodeLatencyRound onlyUnsupported(const std::set<std::string>& unsupported) {
  NodeLatencyRound round;
  round.unsupported = unsupported;
  return round;
}

NodeLatencyRound bypassUnavailableRound(const std::set<std::string>& unsupported) {
  NodeLatencyRound round = onlyUnsupported(unsupported);
  round.bypassUnavailable = true;
  return round;
}

// Leaves unsupported and bypassUnavailable alone: the callers fill the first from the resolved
// targets, and runRound() reads the second from each part itself.
void mergeInto(NodeLatencyRound& into, const NodeLatencyRound& part) {
  for (const auto& [key, ms] : part.latencies) into.latencies[key] = ms;
  into.probed.insert(part.probed.begin(), part.probed.end());
  into.inconclusive.insert(part.inconclusive.begin(), part.inconclusive.end());
}

kit::Duration untilNow(kit::MonoTime since) { return kit::processClock().now() - since; }

}  // namespace

// State shared by the TCP workers or launches of one round part.
struct NodeLatencyProber::Shared {
  NodeLatencyRound round;
  kit::CancelSource stop;
  std::vector<std::vector<Resolved>> groups;
  // Cursor that the pooled workers advance together; a group belongs to the worker that moved the
  // cursor past it.
  std::size_t nextGroup = 0;
  // Started probes that have not finished. It goes up before a probe starts and down in
  // probeTcpTarget() even when the probe throws, otherwise the launch limit would lose a slot for
  // good.
  int inFlight = 0;
  // Holds the completer of the latest waitWake() until notify() takes it. Pooled workers never set
  // it, so notify() does nothing for them.
  std::optional<kit::Completer<void>> wake;

  void notify() {
    if (wake) {
      // Cleared before completing, so that a waiter resumed inside complete() can store a new
      // completer without it being erased here.
      auto completer = *wake;
      wake.reset();
      completer.complete();
    }
  }
};

NodeLatencyProber::NodeLatencyProber(DatagramTransport& transport, TcpProbe tcpProbe, InterfaceLister lister,
                                     LogSink log)
    : transport_(&transport),
      tcpProbe_(std::move(tcpProbe)),
      tcpProbeIsDefault_(!tcpProbe_),
      lister_(std::move(lister)),
      log_(std::move(log)) {
  if (!log_) {
    log_ = [](app::LogLevel level, const std::string& tag, const std::string& message) {
      app::logUtil().log(QString::fromStdString(message), level, QString::fromStdString(tag));
    };
  }
  if (!tcpProbe_) tcpProbe_ = &SshBannerProbe::probeDetailed;
  if (!lister_) lister_ = &platform::listInterfaceAddresses;
}

NodeLatencyProber::~NodeLatencyProber() { cancel(); }

void NodeLatencyProber::writeLog(app::LogLevel level, const std::string& tag, const std::string& message) {
  log_(level, tag, message);
}

std::optional<QHostAddress> NodeLatencyProber::parseNumericIpv4(const QString& text) {
  const QString trimmed = text.trimmed();
  const QStringList parts = trimmed.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  quint32 value = 0;
  for (const QString& part : parts) {
    // The length check also bounds the sum below: three digits give at most 999, so octet cannot
    // overflow before its range check.
    if (part.isEmpty() || part.size() > 3) return std::nullopt;
    int octet = 0;
    for (QChar c : part) {
      // Compares with ASCII digits, so signs, inner spaces and digits of other scripts are
      // refused.
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
      octet = octet * 10 + (c.unicode() - '0');
    }
    if (octet > 255) return std::nullopt;
    value = (value << 8) | static_cast<quint32>(octet);
  }
  return QHostAddress(value);
}

// The zero check guards the division. 100 launches give 5000 us, 6 would give 83333 us and are cut
// to 20000, and more than 500000 launches round down to no pause.
std::chrono::microseconds NodeLatencyProber::stagger(std::size_t launches) {
  if (launches == 0) return std::chrono::microseconds{0};
  const auto even = std::chrono::microseconds{500000 / static_cast<std::int64_t>(launches)};
  return std::clamp(even, std::chrono::microseconds{0}, std::chrono::microseconds{20000});
}

void NodeLatencyProber::cancel() {
  // Raised before the hooks run, so code that resumes inside a hook already sees its round as
  // outdated.
  ++generation_;
  // The hooks are moved out first because a part that ends during a hook erases its own entry from
  // cancelHooks_, which would disturb a loop over that map.
  auto hooks = std::move(cancelHooks_);
  cancelHooks_.clear();
  for (auto& [id, hook] : hooks) hook();
}

std::optional<platform::InterfaceAddresses> NodeLatencyProber::pickBypassInterface(const NodeLatencyBypass& bypass) {
  std::string error;
  auto listed = lister_(&error);
  if (!listed) {
    writeLog(app::LogLevel::warning, "", fmt::format("node latency list interfaces failed error={}", error));
    // A failed listing is treated as an empty one, so the caller gets nullopt and reports the
    // bypass as unavailable.
    listed.emplace();
  }
  const std::string tunnel = bypass.tunnelAddress.trimmed().toStdString();
  std::vector<platform::InterfaceAddresses> usable;
  for (const auto& iface : *listed) {
    if (iface.ipv4.empty()) continue;
    // Matches the tunnel by exact address text. An empty tunnel address excludes nothing.
    if (!tunnel.empty() && std::find(iface.ipv4.begin(), iface.ipv4.end(), tunnel) != iface.ipv4.end()) continue;
    const bool routable = std::any_of(iface.ipv4.begin(), iface.ipv4.end(),
                                      [](const std::string& a) { return a.rfind("169.254.", 0) != 0; });
    if (routable) usable.push_back(iface);
  }
  if (usable.empty()) return std::nullopt;
  // An interface that gave measurements last time is preferred while it is still usable. If it has
  // gone, the choice falls through to the rotation.
  if (bypassInterfaceName_) {
    for (const auto& iface : usable)
      if (iface.name == *bypassInterfaceName_) return iface;
  }
  // The modulo keeps the index valid while the list changes between rounds: rotation 3 with two
  // usable interfaces picks index 1.
  return usable[static_cast<std::size_t>(bypassRotation_) % usable.size()];
}

// Uses the same link-local test as pickBypassInterface(), so an interface chosen there has at
// least one address that passes here.
std::optional<QHostAddress> NodeLatencyProber::pickSourceAddress(const platform::InterfaceAddresses& iface) {
  for (const auto& address : iface.ipv4)
    if (address.rfind("169.254.", 0) != 0) return QHostAddress(QString::fromStdString(address));
  return std::nullopt;
}

// On false the socket stays open and still belongs to the caller; both callers close it and report
// the bypass as unavailable.
bool NodeLatencyProber::bindToInterface(DatagramSocket& socket, const platform::InterfaceAddresses& iface) {
  if (auto error = socket.bindToInterface(static_cast<int>(iface.index))) {
    writeLog(app::LogLevel::warning, "",
             fmt::format("node latency bypass bind failed interface={} error={}", iface.name,
                         error->text.toStdString()));
    return false;
  }
  return true;
}

// Called once per completed bypass round, never for a cancelled one, so a cancel does not count
// against an interface.
void NodeLatencyProber::rememberAndReview(const platform::InterfaceAddresses& iface, bool measured) {
  if (bypassInterfaceName_ != iface.name) {
    writeLog(app::LogLevel::info, "nodeLatency", fmt::format("node latency bypass bound interface={}", iface.name));
    bypassInterfaceName_ = iface.name;
  }
  // Without a single latency the name is dropped and the rotation moves on: with three usable
  // interfaces, a fruitless round on index 0 makes the next round try index 1. Dropping the name
  // is needed, since a remembered name would win over the rotation.
  if (!measured) {
    bypassInterfaceName_.reset();
    ++bypassRotation_;
  }
}

kit::Task<SshBannerResult> NodeLatencyProber::runTcpProbe(const QHostAddress& address, int port,
                                                          const std::optional<platform::TcpSource>& source,
                                                          kit::Duration limit, const kit::CancelToken& stop) {
  SshBannerOptions options;
  if (source) {
    options.sourceAddress = source->address;
    options.sourceDevice = source->device;
  }
  options.timeout = limit;
  // Only the built-in probe receives the stop token. An injected probe has to end by its timeout,
  // because a cancelled part still awaits each probe it started.
  if (tcpProbeIsDefault_) options.cancelled = stop;
  return tcpProbe_(address, port, options);
}

namespace {

// Resolution of a round's targets: numeric IPv4, valid port, probeable protocol.
struct ResolvedTargets {
  std::vector<NodeLatencyProber::Resolved> kept;
  std::set<std::string> unsupported;
};

ResolvedTargets resolveTargets(const std::vector<NodeLatencyTarget>& targets) {
  ResolvedTargets out;
  for (const auto& target : targets) {
    auto address = NodeLatencyProber::parseNumericIpv4(target.host);
    // A target that fails one of these tests is reported under its key and never reaches a socket.
    // Later code relies on this when it treats whatever is not UDP as TCP.
    if (!address || target.port < 1 || target.port > 65535 || target.protocol == NodeProbeProtocol::unsupported) {
      out.unsupported.insert(target.key);
      continue;
    }
    out.kept.push_back({target, *address});
  }
  return out;
}

// Groups keep the order in which their nodes first appear: targets of nodes A, B, A give two
// groups, the first with both targets of A.
std::vector<std::vector<NodeLatencyProber::Resolved>> groupByNode(const std::vector<NodeLatencyProber::Resolved>& list) {
  std::vector<std::vector<NodeLatencyProber::Resolved>> groups;
  std::map<std::string, std::size_t> index;
  for (const auto& r : list) {
    // The size before the insert is the index of the group about to be added, so a new node points
    // at the slot created on the next line and a known node keeps its old one.
    auto [it, inserted] = index.emplace(r.target.nodeId, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(r);
  }
  return groups;
}

// Copies the results of one group, so a partial report holds no keys of groups still being probed.
NodeLatencyRound sliceOf(const NodeLatencyRound& round, const std::vector<NodeLatencyProber::Resolved>& group) {
  NodeLatencyRound slice;
  for (const auto& r : group) {
    const std::string& key = r.target.key;
    if (auto it = round.latencies.find(key); it != round.latencies.end()) slice.latencies[key] = it->second;
    if (round.probed.count(key)) slice.probed.insert(key);
    if (round.inconclusive.count(key)) slice.inconclusive.insert(key);
  }
  return slice;
}

// One TCP probe of a round part: records its outcome unless the part was stopped.
kit::Task<void> probeTcpTarget(NodeLatencyProber* self, std::shared_ptr<NodeLatencyProber::Shared> shared,
                               NodeLatencyProber::Resolved target, kit::Task<SshBannerResult> probe) {
  const std::string key = target.target.key;
  std::optional<SshBannerResult> result;
  try {
    result = co_await probe;
  } catch (...) {
    result.reset();
  }
  // The slot is freed and the launcher woken before the stop check, so the count also falls to
  // zero in a cancelled part.
  --shared->inFlight;
  shared->notify();
  if (shared->stop.isCancelled()) co_return;
  if (!result || result->failure == SshBannerFailure::local) {
    shared->round.inconclusive.insert(key);
  } else if (result->latencyMs) {
    shared->round.latencies[key] = *result->latencyMs;
  }
  (void)self;
}

// Ends at the first of three events: a probe finishing, the limit running out or the part being
// stopped. It does not say which, so the caller has to check its conditions again.
kit::Task<void> waitWake(std::shared_ptr<NodeLatencyProber::Shared> shared, kit::Duration limit) {
  kit::Completer<void> completer;
  shared->wake = completer;
  kit::Timer timer = kit::processClock().after(limit, [completer]() mutable { completer.complete(); });
  kit::CancelRegistration registration = shared->stop.token().onCancel([completer]() mutable { completer.complete(); });
  auto woken = completer.future();
  co_await woken;
}

kit::Task<void> tcpWorker(NodeLatencyProber* self, std::shared_ptr<NodeLatencyProber::Shared> shared, int index,
                          std::chrono::microseconds stagger, std::optional<platform::TcpSource> source,
                          std::uint64_t generation, NodeLatencyProber::PartialFn onPartial,
                          std::function<kit::Task<SshBannerResult>(const QHostAddress&, int)> start,
                          std::function<bool()> current) {
  // Spreads the first connections: with a 20 ms stagger, worker 0 starts at once and worker 5
  // after 100 ms. Later groups follow without a pause.
  const auto pause = std::chrono::duration_cast<kit::Duration>(stagger * index);
  if (pause.count() > 0) {
    auto wait = kit::processClock().delay(pause, shared->stop.token());
    co_await wait;
  }
  while (!shared->stop.isCancelled() && shared->nextGroup < shared->groups.size()) {
    // Nothing suspends between the bounds check and this increment, so workers on the same loop
    // cannot take the same group. The group is copied because it is used again after the awaits.
    const auto group = shared->groups[shared->nextGroup++];
    std::vector<kit::Task<void>> probes;
    for (const auto& target : group) {
      shared->round.probed.insert(target.target.key);
      ++shared->inFlight;
      // All targets of the group start together, so the number of workers bounds the nodes in
      // progress, not the connections.
      probes.push_back(probeTcpTarget(self, shared, target, start(target.address, target.target.port)));
    }
    for (auto& probe : probes) co_await probe;
    if (shared->stop.isCancelled()) break;
    // Reported only after each probe of the group has ended, and not once a cancel has made the
    // round outdated.
    if (onPartial && current()) onPartial(sliceOf(shared->round, group));
  }
  (void)generation;
  (void)source;
}

}  // namespace

kit::Task<NodeLatencyRound> NodeLatencyProber::probePooled(std::vector<NodeLatencyTarget> targets,
                                                           std::optional<NodeLatencyBypass> bypass,
                                                           PartialFn onPartial) {
  return runPooled(this, std::move(targets), std::move(bypass), std::move(onPartial));
}

kit::Task<NodeLatencyRound> NodeLatencyProber::probeRound(std::vector<NodeLatencyTarget> targets,
                                                          std::optional<NodeLatencyBypass> bypass) {
  return runRound(this, std::move(targets), std::move(bypass));
}

kit::Task<NodeLatencyRound> NodeLatencyProber::runPooled(NodeLatencyProber* self,
                                                         std::vector<NodeLatencyTarget> targets,
                                                         std::optional<NodeLatencyBypass> bypass,
                                                         PartialFn onPartial) {
  // Taken before any work; a later difference means that cancel() was called in between.
  const std::uint64_t generation = self->generation_;
  const ResolvedTargets resolved = resolveTargets(targets);
  if (resolved.kept.empty()) co_return onlyUnsupported(resolved.unsupported);

  // The interface listing and the bind answer at once here, well inside their 1.5 s limits.
  (void)kPooledSetupLimit;
  std::optional<platform::InterfaceAddresses> iface;
  if (bypass) {
    iface = self->pickBypassInterface(*bypass);
    if (!iface) co_return bypassUnavailableRound(resolved.unsupported);
  }
  std::vector<Resolved> udp, tcp;
  for (const auto& r : resolved.kept) (r.target.protocol == NodeProbeProtocol::udp ? udp : tcp).push_back(r);
  auto udpGroups = groupByNode(udp);
  auto tcpGroups = groupByNode(tcp);

  std::optional<platform::TcpSource> source;
  // The source address matters to TCP alone, so a round with only UDP targets does not fail for
  // want of one.
  if (iface && !tcpGroups.empty()) {
    auto address = self->pickSourceAddress(*iface);
    if (!address) {
      self->writeLog(app::LogLevel::warning, "",
                     fmt::format("node latency bypass no source address interface={}", iface->name));
      co_return bypassUnavailableRound(resolved.unsupported);
    }
    source = platform::TcpSource{*address, QString::fromStdString(iface->name)};
  }

  std::unique_ptr<DatagramSocket> socket;
  if (!udpGroups.empty()) {
    BindResult bound = self->transport_->bind(QAbstractSocket::IPv4Protocol);
    if (!bound.socket) co_return onlyUnsupported(resolved.unsupported);
    if (iface && !self->bindToInterface(*bound.socket, *iface)) {
      bound.socket->close();
      co_return bypassUnavailableRound(resolved.unsupported);
    }
    socket = std::move(bound.socket);
  }
  if (self->generation_ != generation) {
    // No run owns the socket yet, so it has to be closed here.
    if (socket) socket->close();
    co_return onlyUnsupported(resolved.unsupported);
  }
  auto current = [self, generation] { return self->generation_ == generation; };
  // Rejected targets are reported before the pools start, so they do not wait for the slowest
  // node.
  if (!resolved.unsupported.empty() && onPartial) onPartial(onlyUnsupported(resolved.unsupported));

  // Both pools run at once; each reports its finished groups.
  std::optional<kit::Task<NodeLatencyRound>> udpPool;
  // Declared outside the block so the run object stays alive while its task is awaited below.
  std::shared_ptr<UdpProbeRun> udpRun;
  if (socket) {
    UdpProbeRun::Config config;
    config.pooled = true;
    config.maxInFlight = kUdpGroupsInFlight;
    // With 16 groups the even share is 31 ms, already above the cap, so a pooled run pauses 20 ms.
    config.stagger = stagger(std::min<std::size_t>(kUdpGroupsInFlight, udpGroups.size()));
    udpRun = UdpProbeRun::create(self, std::move(socket), std::move(udpGroups), config,
                                 [onPartial, current](const NodeLatencyRound& slice) {
                                   if (onPartial && current()) onPartial(slice);
                                 });
    udpPool = udpRun->run();
  }
  std::optional<kit::Task<NodeLatencyRound>> tcpPool;
  if (!tcpGroups.empty()) tcpPool = runTcpPool(self, std::move(tcpGroups), source, generation, onPartial);

  NodeLatencyRound merged;
  // Both tasks exist before the first await; creating the TCP pool after this point would put it
  // behind the UDP one.
  if (udpPool) {
    NodeLatencyRound part = co_await *udpPool;
    mergeInto(merged, part);
  }
  if (tcpPool) {
    NodeLatencyRound part = co_await *tcpPool;
    mergeInto(merged, part);
  }
  if (self->generation_ != generation) co_return onlyUnsupported(resolved.unsupported);
  // A measured latency outweighs an inconclusive mark on the same key, so no key is in both sets.
  for (const auto& [key, ms] : merged.latencies) merged.inconclusive.erase(key);
  if (iface) self->rememberAndReview(*iface, !merged.latencies.empty());
  merged.unsupported = resolved.unsupported;
  co_return merged;
}

kit::Task<NodeLatencyRound> NodeLatencyProber::runTcpPool(NodeLatencyProber* self,
                                                          std::vector<std::vector<Resolved>> groups,
                                                          std::optional<platform::TcpSource> source,
                                                          std::uint64_t generation, PartialFn onPartial) {
  auto shared = std::make_shared<Shared>();
  shared->groups = std::move(groups);
  const std::uint64_t hookId = self->nextHookId_++;
  // The hook shares ownership of the state, so it remains valid for as long as it is registered.
  self->cancelHooks_[hookId] = [shared] { shared->stop.cancel(); };
  // Three groups get three workers, since a worker beyond the number of groups would find nothing
  // to take.
  const int workers = static_cast<int>(std::min<std::size_t>(kTcpWorkers, shared->groups.size()));
  const auto pause = stagger(static_cast<std::size_t>(workers));
  const kit::CancelToken token = shared->stop.token();
  auto start = [self, source, token](const QHostAddress& address, int port) {
    return self->runTcpProbe(address, port, source, kTcpPooledLimit, token);
  };
  auto current = [self, generation] { return self->generation_ == generation; };
  std::vector<kit::Task<void>> running;
  for (int i = 0; i < workers; ++i)
    running.push_back(tcpWorker(self, shared, i, pause, source, generation, onPartial, start, current));
  for (auto& worker : running) co_await worker;
  // Removed only after the last worker has ended; until then a cancel must still be able to reach
  // the probes.
  self->cancelHooks_.erase(hookId);
  NodeLatencyRound round = shared->round;
  for (const auto& [key, ms] : round.latencies) round.inconclusive.erase(key);
  co_return round;
}

kit::Task<NodeLatencyRound> NodeLatencyProber::runRound(NodeLatencyProber* self,
                                                        std::vector<NodeLatencyTarget> targets,
                                                        std::optional<NodeLatencyBypass> bypass) {
  const std::uint64_t generation = self->generation_;
  const kit::MonoTime began = kit::processClock().now();
  const ResolvedTargets resolved = resolveTargets(targets);
  if (resolved.kept.empty()) co_return onlyUnsupported(resolved.unsupported);
  std::optional<platform::InterfaceAddresses> iface;
  if (bypass) {
    iface = self->pickBypassInterface(*bypass);
    // Picking the interface counts against the round, so a listing that used up the window ends it
    // as unavailable.
    if (!iface || untilNow(began) >= kRoundWindow) co_return bypassUnavailableRound(resolved.unsupported);
  }
  std::vector<Resolved> udp, tcp;
  for (const auto& r : resolved.kept) (r.target.protocol == NodeProbeProtocol::udp ? udp : tcp).push_back(r);
  std::optional<kit::Task<NodeLatencyRound>> udpPart, tcpPart;
  // Each part gets the time left when it is created, so both aim at the same end of the round.
  if (!udp.empty()) udpPart = runUdpTargets(self, std::move(udp), iface, kRoundWindow - untilNow(began));
  if (!tcp.empty()) tcpPart = runTcpTargets(self, std::move(tcp), iface, kRoundWindow - untilNow(began));
  NodeLatencyRound merged;
  bool unavailable = false;
  if (udpPart) {
    NodeLatencyRound part = co_await *udpPart;
    unavailable = unavailable || part.bypassUnavailable;
    mergeInto(merged, part);
  }
  if (tcpPart) {
    NodeLatencyRound part = co_await *tcpPart;
    unavailable = unavailable || part.bypassUnavailable;
    mergeInto(merged, part);
  }
  if (self->generation_ != generation) co_return onlyUnsupported(resolved.unsupported);
  // One part without bypass voids the whole round, latencies of the other part included. The
  // remembered interface and the rotation stay as they were.
  if (unavailable) co_return bypassUnavailableRound(resolved.unsupported);
  for (const auto& [key, ms] : merged.latencies) merged.inconclusive.erase(key);
  if (iface) self->rememberAndReview(*iface, !merged.latencies.empty());
  merged.unsupported = resolved.unsupported;
  co_return merged;
}

kit::Task<NodeLatencyRound> NodeLatencyProber::runUdpTargets(NodeLatencyProber* self, std::vector<Resolved> targets,
                                                             std::optional<platform::InterfaceAddresses> iface,
                                                             kit::Duration window) {
  // With no time left or no socket, the part comes back empty: its targets are not even listed as
  // probed, and the TCP part still counts.
  if (window <= kit::Duration{0}) co_return NodeLatencyRound{};
  BindResult bound = self->transport_->bind(QAbstractSocket::IPv4Protocol);
  if (!bound.socket) co_return NodeLatencyRound{};
  if (iface && !self->bindToInterface(*bound.socket, *iface)) {
    bound.socket->close();
    NodeLatencyRound round;
    round.bypassUnavailable = true;
    co_return round;
  }
  std::vector<std::vector<Resolved>> singles;
  // Each target becomes a group of its own, so with the in-flight limit set to their number no
  // target waits for another one of its node.
  for (auto& r : targets) singles.push_back({r});
  UdpProbeRun::Config config;
  config.pooled = false;
  config.maxInFlight = static_cast<int>(singles.size());
  config.stagger = stagger(singles.size());
  config.window = window;
  auto run = UdpProbeRun::create(self, std::move(bound.socket), std::move(singles), config, nullptr);
  auto part = run->run();
  NodeLatencyRound round = co_await part;
  co_return round;
}

kit::Task<NodeLatencyRound> NodeLatencyProber::runTcpTargets(NodeLatencyProber* self, std::vector<Resolved> targets,
                                                             std::optional<platform::InterfaceAddresses> iface,
                                                             kit::Duration window) {
  std::optional<platform::TcpSource> source;
  if (iface) {
    auto address = self->pickSourceAddress(*iface);
    if (!address) {
      self->writeLog(app::LogLevel::warning, "",
                     fmt::format("node latency bypass no source address interface={}", iface->name));
      NodeLatencyRound round;
      round.bypassUnavailable = true;
      co_return round;
    }
    source = platform::TcpSource{*address, QString::fromStdString(iface->name)};
  }
  auto shared = std::make_shared<Shared>();
  const std::uint64_t hookId = self->nextHookId_++;
  self->cancelHooks_[hookId] = [shared] { shared->stop.cancel(); };
  const kit::MonoTime began = kit::processClock().now();
  // A window of zero or less makes the first pass of the loop stop, and the targets end up
  // inconclusive.
  const kit::MonoTime windowEnd = began + window;
  const kit::MonoTime launchCutoff = began + kTcpLaunchCutoff;
  const auto pause = stagger(targets.size());
  const kit::CancelToken token = shared->stop.token();
  std::vector<kit::Task<void>> probes;
  std::size_t launched = 0;
  for (; launched < targets.size(); ++launched) {
    // Loops because waitWake() also returns on timeout or stop. Once the cutoff or the window end
    // is reached, waiting for a slot is pointless.
    while (shared->inFlight >= kTcpInFlight && !shared->stop.isCancelled()) {
      const kit::MonoTime now = kit::processClock().now();
      const kit::MonoTime until = std::min(launchCutoff, windowEnd);
      if (now >= until) break;
      auto woken = waitWake(shared, until - now);
      co_await woken;
    }
    const kit::MonoTime now = kit::processClock().now();
    // Checked again after the wait, which may have ended without a free slot. Leaving here keeps
    // launched at the first target that was not started.
    if (shared->stop.isCancelled() || now >= windowEnd || now >= launchCutoff || shared->inFlight >= kTcpInFlight)
      break;
    const Resolved& target = targets[launched];
    shared->round.probed.insert(target.target.key);
    ++shared->inFlight;
    // The probe gets only the rest of the window: a launch at 400 ms of 1500 may take 1100 ms, so
    // late launches do not stretch the round.
    auto probe = self->runTcpProbe(target.address, target.target.port, source, windowEnd - now, token);
    probes.push_back(probeTcpTarget(self, shared, target, std::move(probe)));
    if (launched + 1 < targets.size()) {
      // Launch i+1 at began + (i+1) * stagger, so sub-millisecond staggers keep their average.
      const auto due = began + std::chrono::duration_cast<kit::Duration>(pause * static_cast<int>(launched + 1));
      // The wait is measured from the planned time, so a late launch shortens the next pause
      // instead of shifting the whole schedule. A stop ends the delay early and the next pass
      // leaves the loop.
      const auto wait = std::min(due, windowEnd) - kit::processClock().now();
      if (wait > kit::Duration{0}) {
        auto delay = kit::processClock().delay(wait, token);
        co_await delay;
      }
    }
  }
  // Targets that never got their turn are marked inconclusive, which keeps them apart from nodes
  // that were tried and stayed silent.
  for (std::size_t i = launched; i < targets.size(); ++i) {
    shared->round.probed.insert(targets[i].target.key);
    shared->round.inconclusive.insert(targets[i].target.key);
  }
  for (auto& probe : probes) co_await probe;
  self->cancelHooks_.erase(hookId);
  NodeLatencyRound round = shared->round;
  for (const auto& [key, ms] : round.latencies) round.inconclusive.erase(key);
  co_return round;
}

}  // namespace connection
