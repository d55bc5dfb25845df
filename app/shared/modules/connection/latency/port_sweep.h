// Sweeps the probe ports of the candidate nodes just before a connect or a
// switch and keeps the per-port verdicts once for the tunnel-open request.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/modules/connection/latency/round_prober.h"
#include "app/shared/modules/connection/probe/node_latency_types.h"

namespace connection {

enum class PortSweepEntry { connect, switchNode, switchNetwork };
const char* portSweepEntryName(PortSweepEntry entry);

struct PortSweepTarget {
  std::string nodeId;
  QString host;
  int port = 0;
  NodeProbeProtocol protocol = NodeProbeProtocol::udp;
  bool operator==(const PortSweepTarget&) const = default;
};

struct PortProbeVerdict {
  std::string nodeId;
  int port = 0;
  bool reachable = false;
  int latencyMs = 0;
  bool operator==(const PortProbeVerdict&) const = default;
};

struct SweepResult {
  std::string networkId;
  std::vector<PortProbeVerdict> verdicts;
  qint64 atMs = 0;  // wall clock, when the sweep finished
};

// Node id, U+001F, port in decimal.
std::string portKey(const std::string& nodeId, int port);
// Protocol of a node's probeProtocol text: "" and "udp" -> udp, "tcp" -> tcp.
NodeProbeProtocol probeProtocolOf(const std::string& text);

class PortSweep {
 public:
  using ServiceNodeInfo = manager::v25::client::ServiceNode::Info;
  using ProbeInfo = manager::v25::client::Connection::ProbeInfo;
  using LogSink = std::function<void(const QString& message)>;

  static constexpr std::chrono::milliseconds kHardTimeout{3000};
  static constexpr qint64 kMaxHandOverAgeMs = 60'000;

  // The default sink writes to the application log under "nodeLatency".
  explicit PortSweep(std::unique_ptr<RoundProber> prober = std::make_unique<NodeLatencyRoundProber>(),
                     kit::Clock& clock = kit::processClock(), LogSink log = {});
  PortSweep(const PortSweep&) = delete;
  PortSweep& operator=(const PortSweep&) = delete;

  static PortSweep& instance();

  // Never fails; replaces the result by a fresh sweep's verdicts or by none.
  kit::Task<void> sweep(PortSweepEntry entry, std::string networkId, std::vector<ServiceNodeInfo> nodes,
                        std::optional<NodeLatencyBypass> bypass = std::nullopt);
  static std::vector<PortSweepTarget> buildTargets(const std::vector<ServiceNodeInfo>& nodes);
  static std::vector<PortProbeVerdict> judge(const std::vector<PortSweepTarget>& targets,
                                             const NodeLatencyRound& round);
  void retainNodes(const std::set<std::string>& nodeIds);
  void clear();
  // The result as port entries, once, for its own network and while fresh.
  std::vector<ProbeInfo> takeEntriesFor(const std::string& networkId);

  const std::optional<SweepResult>& result() const { return result_; }
  std::uint64_t generation() const { return generation_; }

 private:
  static kit::Task<void> run(PortSweep* self, PortSweepEntry entry, std::string networkId,
                             std::vector<ServiceNodeInfo> nodes, std::optional<NodeLatencyBypass> bypass);

  std::unique_ptr<RoundProber> prober_;
  kit::Clock& clock_;
  LogSink log_;
  std::uint64_t generation_ = 0;
  std::optional<SweepResult> result_;
};

}  // namespace connection
