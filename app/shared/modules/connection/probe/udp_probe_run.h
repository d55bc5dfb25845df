// The UDP side of one node latency round on one socket: pooled (groups of a node,
// at most N in flight, resend at 1 s and settle at 1.5 s per group, a report per
// finished group) or windowed (every target launched in turn, one resend 1 s
// after the start, everything over when the window ends).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/modules/connection/probe/datagram_transport.h"
#include "app/shared/modules/connection/probe/node_latency_prober.h"
#include "app/shared/modules/connection/probe/probe_attempt.h"

namespace connection {

class UdpProbeRun : public std::enable_shared_from_this<UdpProbeRun> {
 public:
  struct Config {
    bool pooled = true;
    int maxInFlight = 16;
    std::chrono::microseconds stagger{0};
    std::optional<kit::Duration> window;  // windowed mode only
  };
  using Groups = std::vector<std::vector<NodeLatencyProber::Resolved>>;

  static std::shared_ptr<UdpProbeRun> create(NodeLatencyProber* prober, std::unique_ptr<DatagramSocket> socket,
                                             Groups groups, Config config, NodeLatencyProber::PartialFn onGroup);
  kit::Task<NodeLatencyRound> run();

 private:
  struct Pending {
    std::string key;
    QHostAddress address;
    quint16 port = 0;
    std::uint64_t sequence = 0;
    std::deque<YarvProbeAttempt> attempts;
    std::size_t group = 0;
    bool settled = false;
  };
  struct GroupState {
    std::vector<std::size_t> targets;
    std::size_t open = 0;
    bool inFlight = false;
    kit::Timer resend;
    kit::Timer settle;
  };

  UdpProbeRun(NodeLatencyProber* prober, std::unique_ptr<DatagramSocket> socket, Groups groups, Config config,
              NodeLatencyProber::PartialFn onGroup);
  static kit::Task<NodeLatencyRound> drive(std::shared_ptr<UdpProbeRun> self);
  void start();
  void scheduleNextLaunch();
  void launchGroup(std::size_t group);
  bool send(Pending& target);
  void resend(const std::vector<std::size_t>& targets);
  void settle(std::size_t index, std::optional<int> latency);
  void groupFinished(std::size_t group);
  void onDatagram(const QByteArray& data, const QHostAddress& from, quint16 port);
  void finish(bool streamError);

  NodeLatencyProber* prober_;
  std::unique_ptr<DatagramSocket> socket_;
  Groups groups_;
  Config config_;
  NodeLatencyProber::PartialFn onGroup_;
  std::vector<Pending> targets_;
  std::vector<GroupState> groupStates_;
  std::size_t nextGroup_ = 0;
  int inFlight_ = 0;
  bool initialLaunching_ = true;
  std::size_t initialLaunches_ = 0;
  kit::MonoTime launchStart_;
  NodeLatencyRound round_;
  std::set<std::string> failed_;
  kit::Timer launchTimer_;
  kit::Timer roundResend_;
  kit::Timer windowTimer_;
  std::uint64_t hookId_ = 0;
  bool finished_ = false;
  kit::Completer<NodeLatencyRound> done_;
};

}  // namespace connection
