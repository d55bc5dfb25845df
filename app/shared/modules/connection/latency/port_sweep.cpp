/*
 * Turns a list of service nodes into port targets, probes them in one time-limited round and keeps
 * the resulting verdicts until they are taken, cleared or replaced. A sweep passes through
 * buildTargets, the prober and judge, with portKey tying each target to its result. The generation
 * counter decides whether a finished sweep may still store anything, since clear or a newer sweep
 * can run while it is suspended. takeEntriesFor hands the stored verdicts over and empties the
 * store.
 */
#include "app/shared/modules/connection/latency/port_sweep.h"

#include <fmt/format.h>

#include <exception>

#include "app/kit/timeout.h"
#include "app/shared/common/logging/log_utils.h"

namespace connection {

const char* portSweepEntryName(PortSweepEntry entry) {
  switch (entry) {
    case PortSweepEntry::connect:
      return "connect";
    case PortSweepEntry::switchNode:
      return "switchNode";
    case PortSweepEntry::switchNetwork:
      return "switchNetwork";
  }
  return "connect";
}

// The separator keeps id and port apart: node "a" with port 12 and node "a1" with port 2 would
// otherwise both give "a12".
std::string portKey(const std::string& nodeId, int port) { return fmt::format("{}\x1f{}", nodeId, port); }

// The match is exact and case-sensitive, so "UDP" comes out as unsupported.
NodeProbeProtocol probeProtocolOf(const std::string& text) {
  if (text.empty() || text == "udp") {
    return NodeProbeProtocol::udp;
  }
  if (text == "tcp") {
    return NodeProbeProtocol::tcp;
  }
  return NodeProbeProtocol::unsupported;
}

PortSweep::PortSweep(std::unique_ptr<RoundProber> prober, kit::Clock& clock, LogSink log)
    : prober_(std::move(prober)), clock_(clock), log_(std::move(log)) {
  // An empty sink is replaced here, so the rest of the class can call log_ without checking it.
  if (!log_) {
    log_ = [](const QString& message) {
      app::logUtil().log(message, app::LogLevel::info, QStringLiteral("nodeLatency"));
    };
  }
}

PortSweep& PortSweep::instance() {
  static PortSweep sweep;
  return sweep;
}

std::vector<PortSweepTarget> PortSweep::buildTargets(const std::vector<ServiceNodeInfo>& nodes) {
  std::vector<PortSweepTarget> targets;
  for (const ServiceNodeInfo& node : nodes) {
    if (node.id().empty()) {
      continue;
    }
    std::vector<std::int64_t> candidates;
    // A non-empty port list replaces the single port entirely; the two are not combined.
    if (node.probeports_size() > 0) {
      candidates.assign(node.probeports().begin(), node.probeports().end());
    } else {
      candidates.push_back(node.probeport());
    }
    std::set<std::int64_t> seen;
    const NodeProbeProtocol protocol = probeProtocolOf(node.probeprotocol());
    for (std::int64_t port : candidates) {
      // The range is checked on the 64-bit value before the cast to int. Duplicates are dropped
      // per node, so two nodes may share a port: 443, 0, 443, 70000 leaves just 443.
      if (port < 1 || port > 65535 || !seen.insert(port).second) {
        continue;
      }
      targets.push_back({node.id(), QString::fromStdString(node.publicip()), static_cast<int>(port), protocol});
    }
  }
  return targets;
}

// A port ends up reachable, unreachable or without a verdict. A latency wins over the other marks;
// a port is called unreachable only if it was probed and is neither unsupported nor inconclusive.
std::vector<PortProbeVerdict> PortSweep::judge(const std::vector<PortSweepTarget>& targets,
                                               const NodeLatencyRound& round) {
  std::vector<PortProbeVerdict> verdicts;
  // A sweep in which nothing answered says nothing about any port.
  if (round.latencies.empty()) {
    return verdicts;
  }
  for (const PortSweepTarget& target : targets) {
    const std::string key = portKey(target.nodeId, target.port);
    if (auto it = round.latencies.find(key); it != round.latencies.end()) {
      verdicts.push_back({target.nodeId, target.port, true, it->second});
    } else if (round.probed.contains(key) && !round.unsupported.contains(key) &&
               !round.inconclusive.contains(key)) {
      verdicts.push_back({target.nodeId, target.port, false, 0});
    }
  }
  return verdicts;
}

kit::Task<void> PortSweep::sweep(PortSweepEntry entry, std::string networkId, std::vector<ServiceNodeInfo> nodes,
                                 std::optional<NodeLatencyBypass> bypass) {
  return run(this, entry, std::move(networkId), std::move(nodes), std::move(bypass));
}

// Parameters are taken by value so the coroutine frame owns them across the wait. `self` is a
// plain pointer, so the sweep object must outlive the task.
kit::Task<void> PortSweep::run(PortSweep* self, PortSweepEntry entry, std::string networkId,
                               std::vector<ServiceNodeInfo> nodes, std::optional<NodeLatencyBypass> bypass) {
  // Claims a new generation and drops the old result before anything can suspend, so a sweep that
  // has no targets or fails leaves no result rather than an outdated one.
  const std::uint64_t generation = ++self->generation_;
  self->result_.reset();
  const std::vector<PortSweepTarget> targets = buildTargets(nodes);
  if (networkId.empty() || targets.empty()) {
    co_return;
  }
  const kit::MonoTime started = self->clock_.now();
  std::vector<NodeLatencyTarget> probeTargets;
  probeTargets.reserve(targets.size());
  for (const PortSweepTarget& target : targets) {
    const std::string key = portKey(target.nodeId, target.port);
    // Probes are keyed by port key instead of bare node id, because judge looks the outcomes up
    // per port under that same key.
    probeTargets.push_back({key, target.host, target.port, target.protocol, key});
  }
  const char* entryName = portSweepEntryName(entry);
  auto elapsedMs = [self, started] { return (self->clock_.now() - started).count(); };

  std::optional<NodeLatencyRound> round;
  const char* failureKind = "timeout";
  try {
    auto probe = self->prober_->probeRound(std::move(probeTargets), std::move(bypass));
    auto bounded = kit::withTimeout(std::move(probe), kHardTimeout, {}, self->clock_);
    round = co_await bounded;
  } catch (...) {
    failureKind = "unknown";
  }
  // If this sweep took generation 5 and clear has since made it 6, its outcome is dropped without
  // a log line and cannot overwrite newer state.
  if (self->generation_ != generation) {
    co_return;
  }
  if (!round) {
    self->log_(QString::fromStdString(
        fmt::format("port sweep failed entry={} kind={} elapsedMs={}", entryName, failureKind, elapsedMs())));
    co_return;
  }
  if (round->bypassUnavailable) {
    self->log_(QString::fromStdString(fmt::format("port sweep skipped entry={} reason=bypass_unavailable", entryName)));
    co_return;
  }
  std::vector<PortProbeVerdict> verdicts = judge(targets, *round);
  std::size_t reachable = 0;
  for (const PortProbeVerdict& verdict : verdicts) {
    reachable += verdict.reachable ? 1 : 0;
  }
  const std::size_t unreachable = verdicts.size() - reachable;
  // Targets that got no verdict: 10 targets with 8 verdicts, 5 of them reachable, log 3
  // unreachable and 2 unstated. The counts are needed before the verdicts are moved away below.
  const std::size_t unstated = targets.size() - verdicts.size();
  self->result_ = SweepResult{networkId, std::move(verdicts), self->clock_.wallNowMs()};
  self->log_(QString::fromStdString(
      fmt::format("port sweep entry={} targets={} reachable={} unreachable={} unstated={} elapsedMs={}", entryName,
                  targets.size(), reachable, unreachable, unstated, elapsedMs())));
}

// Removing every verdict still leaves a result in place, just an empty one.
void PortSweep::retainNodes(const std::set<std::string>& nodeIds) {
  if (!result_) {
    return;
  }
  std::erase_if(result_->verdicts, [&](const PortProbeVerdict& verdict) { return !nodeIds.contains(verdict.nodeId); });
}

// Does not cancel a running probe; raising the generation makes that sweep discard its outcome
// when it resumes.
void PortSweep::clear() {
  ++generation_;
  result_.reset();
}

std::vector<PortSweep::ProbeInfo> PortSweep::takeEntriesFor(const std::string& networkId) {
  std::vector<ProbeInfo> entries;
  // A request for another network leaves the result untouched for its own network.
  if (!result_ || networkId.empty() || result_->networkId != networkId) {
    return entries;
  }
  SweepResult taken = std::move(*result_);
  // Emptied before the age check, so an outdated result is dropped as well and not tested again.
  // An age of exactly 60,000 ms still passes.
  result_.reset();
  if (clock_.wallNowMs() - taken.atMs > kMaxHandOverAgeMs) {
    return entries;
  }
  for (const PortProbeVerdict& verdict : taken.verdicts) {
    ProbeInfo& info = entries.emplace_back();
    info.set_servicenodeid(verdict.nodeId);
    info.set_latency(static_cast<double>(verdict.latencyMs));
    // Milliseconds become whole seconds, rounded down: 1,999 gives 1.
    info.set_measureat(taken.atMs / 1000);
    info.set_port(verdict.port);
    info.set_state(verdict.reachable ? "reachable" : "unreachable");
  }
  return entries;
}

}  // namespace connection
