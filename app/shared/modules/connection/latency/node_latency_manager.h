// The one owner of the latency figures of the selected network's nodes: rounds
// on a timer (30 s, 3 s while a node menu is open), one observable sample per
// node, the miss-driven node-list refresh, the probe info for the manager, and
// priming another network just before a switch. Never probes through the tunnel:
// bypassTunnel while connected, nothing while a connect or disconnect runs.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/common/logging/log_level.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/modules/connection/latency/miss_refresh_ladder.h"
#include "app/shared/modules/connection/latency/node_latency_sample.h"
#include "app/shared/modules/connection/latency/node_probe_info.h"
#include "app/shared/modules/connection/latency/node_sample_book.h"
#include "app/shared/modules/connection/latency/round_prober.h"
#include "ui_engine/codec/value.h"

namespace connection {

enum class NodeLatencyProbeMode { direct, bypassTunnel, suspended };
const char* probeModeName(NodeLatencyProbeMode mode);

// For callers that probe on their own (the sweep before a switch).
struct NodeLatencyProbeContext {
  std::optional<NodeLatencyBypass> bypass;
  bool allowed = false;
};

class NodeLatencyManager {
 public:
  using ServiceNodeInfo = manager::v25::client::ServiceNode::Info;
  using ProbeInfo = manager::v25::client::Connection::ProbeInfo;
  using RefreshNodes = MissRefreshLadder::RefreshNodes;
  // Level (none: inferred from the words), tag (may be empty), message.
  using LogSink = std::function<void(std::optional<app::LogLevel> level, const QString& tag, const QString& message)>;

  static constexpr kit::Duration kTickInterval{30'000};
  static constexpr kit::Duration kWatchedTickInterval{3'000};
  static constexpr kit::Duration kDefaultWindow{1'500};
  static constexpr kit::Duration kWaitLimit{2'300};

  // The default sink writes to the application log.
  explicit NodeLatencyManager(std::unique_ptr<RoundProber> prober = std::make_unique<NodeLatencyRoundProber>(),
                              kit::Clock& clock = kit::processClock(), LogSink log = {});
  ~NodeLatencyManager();
  NodeLatencyManager(const NodeLatencyManager&) = delete;
  NodeLatencyManager& operator=(const NodeLatencyManager&) = delete;

  // Made on first use; lives until the process ends.
  static NodeLatencyManager& instance();

  // Replaces the targets by those of the selected network's node list.
  void updateNodes(const std::vector<ServiceNodeInfo>& nodes, const std::string& networkId);
  // Starts a round or joins the running one; with `supersede` the running
  // round is cancelled and its results are never applied.
  kit::SharedFuture<void> probeNow(const std::string& reason, bool supersede = false,
                                   kit::Duration window = kDefaultWindow);
  // Makes sure a round for the current targets finished; waits at most 2.3 s.
  kit::Task<void> ensureRoundForCurrentTargets();
  // Measures another network's nodes once, for the probe info of a switch.
  kit::Task<void> primeNetwork(std::string networkId, std::vector<ServiceNodeInfo> nodes);
  void setProbeMode(NodeLatencyProbeMode mode, const std::string& reason, const QString& bypassAddress);
  // Forgets every measurement (the computer's connectivity changed).
  void invalidateSamples();
  void addWatcher(const std::string& key);
  void removeWatcher(const std::string& key);
  bool hasWatcher(const std::string& key) const { return watchers_.count(key) != 0; }
  void setRefreshNodes(RefreshNodes refresh) { ladder_.setRefreshNodes(std::move(refresh)); }

  const NodeLatencySample& sampleFor(const std::string& nodeId) const { return book_.sampleFor(nodeId); }
  bool canRefreshNodesFor(const std::string& networkId) const;
  bool hasCompletedRoundFor(const std::string& networkId) const;
  std::vector<ProbeInfo> probeInfoSnapshotFor(const std::string& networkId) const;
  uiengine::ValueList probeInfoChannelPayloadFor(const std::string& networkId) const;
  std::vector<NodeProbeInfoEntry> probeInfoEntriesFor(const std::string& networkId) const;
  NodeLatencyProbeContext probeContext() const;
  kit::ObservableMap<std::string, NodeLatencySample>& samples() { return book_.samples; }

  // State, for the connection controller and for diagnostics.
  NodeLatencyProbeMode mode() const { return mode_; }
  bool bypassUnavailable() const { return bypassUnavailable_; }
  bool probingAllowed() const;
  bool roundRunning() const { return roundRunning_; }
  std::optional<kit::Duration> timerInterval() const;
  const std::string& networkId() const { return networkId_; }
  const std::vector<NodeLatencyTarget>& targets() const { return targets_; }
  const NodeSampleBook& book() const { return book_; }
  const std::set<std::string>& answeredNodes() const { return answeredNodes_; }
  const std::optional<PrimedProbe>& primed() const { return primed_; }
  std::optional<qint64> lastRoundAtMs() const { return lastRoundAtMs_; }
  const std::string& lastProbeReason() const { return lastProbeReason_; }
  int allFailRounds() const { return allFailRounds_; }
  const MissRefreshLadder& ladder() const { return ladder_; }

 private:
  static kit::Task<void> runRound(NodeLatencyManager* self, std::shared_ptr<bool> alive, std::uint64_t sequence,
                                  kit::Completer<void> done);
  static kit::Task<void> runPrime(NodeLatencyManager* self, std::shared_ptr<bool> alive, std::string networkId,
                                  std::vector<ServiceNodeInfo> nodes);
  static kit::Task<void> runEnsure(NodeLatencyManager* self, std::shared_ptr<bool> alive);

  bool isLatest(std::uint64_t sequence, std::uint64_t epoch) const {
    return roundSequence_ == sequence && epoch_ == epoch;
  }
  std::optional<NodeLatencyBypass> roundBypass() const;
  NodeSampleBook::NodeResultContext resultContext(kit::MonoTime roundStart) const;
  void applyRound(const NodeLatencyRound& nodes, kit::MonoTime roundStart, const std::set<std::string>& earlySettled);
  void handleBypassUnavailable();
  void rescheduleTimer();
  void setTargets(std::vector<NodeLatencyTarget> targets);
  void log(const std::string& message);

  std::unique_ptr<RoundProber> prober_;
  kit::Clock& clock_;
  LogSink log_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::vector<NodeLatencyTarget> targets_;  // node-keyed, node-list order
  std::vector<std::string> targetNodes_;    // distinct node ids, in target order
  std::set<std::string> targetNodeSet_;
  std::string networkId_;
  NodeSampleBook book_;
  std::set<std::string> answeredNodes_;  // answered once and not gone missing since
  std::set<std::string> watchers_;

  NodeLatencyProbeMode mode_ = NodeLatencyProbeMode::direct;
  QString bypassAddress_;
  bool bypassUnavailable_ = false;

  bool roundRunning_ = false;
  std::optional<kit::SharedFuture<void>> currentRound_;
  kit::Duration roundWindow_{0};
  std::uint64_t roundSequence_ = 0;
  std::int64_t versionAtRoundStart_ = -1;
  std::int64_t targetsVersion_ = 0;
  std::int64_t completedVersion_ = -1;
  std::uint64_t epoch_ = 0;
  int allFailRounds_ = 0;
  std::optional<qint64> lastRoundAtMs_;
  std::optional<PrimedProbe> primed_;
  std::uint64_t primeSerial_ = 0;
  int primesRunning_ = 0;
  std::string lastProbeReason_;

  MissRefreshLadder ladder_;
  kit::Timer timer_;
  std::optional<kit::Duration> timerInterval_;
};

}  // namespace connection
