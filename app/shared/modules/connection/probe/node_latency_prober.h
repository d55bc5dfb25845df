// Measures the nodes of a network over UDP (echoed probe packets) and TCP (SSH
// banner), pooled by node with partial reports, or in one 1.5 s round. In bypass
// mode the probes leave through a physical interface instead of the tunnel.
#pragma once

#include <QHostAddress>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/common/logging/log_level.h"
#include "app/shared/modules/connection/probe/datagram_transport.h"
#include "app/shared/modules/connection/probe/node_latency_types.h"
#include "app/shared/modules/connection/probe/ssh_banner_probe.h"
#include "platform/probe_socket/interface_list.h"
#include "platform/probe_socket/tcp_stream.h"

namespace connection {

// Measures how fast a list of targets answers over UDP and TCP and hands the result back through
// an awaitable task. A bypass round uses one interface other than the tunnel and keeps to it by
// name while it yields latencies; after a fruitless round the next usable one gets its turn.
// cancel() outdates the rounds begun before it, while starting a round leaves earlier ones
// running. The coroutines reach the prober through a plain pointer and read its members after they
// resume, so it must outlive the returned tasks, and the transport must outlive the prober.
class NodeLatencyProber {
 public:
  using TcpProbe = std::function<kit::Task<SshBannerResult>(QHostAddress address, int port, SshBannerOptions options)>;
  using InterfaceLister = std::function<std::optional<std::vector<platform::InterfaceAddresses>>(std::string* error)>;
  // level, tag (may be empty), message; unset, lines go to the application log (logUtil()).
  using LogSink = std::function<void(app::LogLevel level, const std::string& tag, const std::string& message)>;
  using PartialFn = std::function<void(const NodeLatencyRound&)>;

  // Used by pooled rounds; a single round sets its limit to the number of its UDP targets.
  static constexpr int kUdpGroupsInFlight = 16;
  static constexpr int kTcpWorkers = 6;
  // Applies to single rounds: with 48 TCP probes open, the next launch waits until one ends.
  static constexpr int kTcpInFlight = 48;

  explicit NodeLatencyProber(DatagramTransport& transport = qtDatagramTransport(), TcpProbe tcpProbe = {},
                             InterfaceLister lister = {}, LogSink log = {});
  ~NodeLatencyProber();
  NodeLatencyProber(const NodeLatencyProber&) = delete;
  NodeLatencyProber& operator=(const NodeLatencyProber&) = delete;

  // An empty onPartial is allowed and only turns the partial reports off.
  kit::Task<NodeLatencyRound> probePooled(std::vector<NodeLatencyTarget> targets,
                                          std::optional<NodeLatencyBypass> bypass, PartialFn onPartial);
  kit::Task<NodeLatencyRound> probeRound(std::vector<NodeLatencyTarget> targets,
                                         std::optional<NodeLatencyBypass> bypass);
  void cancel();

  // Strict dotted decimal ("010" is ten); no octal, hex or short forms.
  static std::optional<QHostAddress> parseNumericIpv4(const QString& text);
  // Pause between launches: 500 ms / n, at most 20 ms, in whole microseconds.
  static std::chrono::microseconds stagger(std::size_t launches);

  // Reads the remembered name and the rotation without changing them, so repeated calls with the
  // same listing give the same interface.
  std::optional<platform::InterfaceAddresses> pickBypassInterface(const NodeLatencyBypass& bypass);
  const std::optional<std::string>& bypassInterfaceName() const { return bypassInterfaceName_; }
  int bypassRotation() const { return bypassRotation_; }

  // A target that passed the checks, with its parsed address, so the host text is parsed once per
  // round.
  struct Resolved {
    NodeLatencyTarget target;
    QHostAddress address;
  };
  struct Shared;

 private:
  struct Setup;
  static kit::Task<NodeLatencyRound> runPooled(NodeLatencyProber* self, std::vector<NodeLatencyTarget> targets,
                                               std::optional<NodeLatencyBypass> bypass, PartialFn onPartial);
  static kit::Task<NodeLatencyRound> runRound(NodeLatencyProber* self, std::vector<NodeLatencyTarget> targets,
                                              std::optional<NodeLatencyBypass> bypass);
  static kit::Task<NodeLatencyRound> runTcpPool(NodeLatencyProber* self, std::vector<std::vector<Resolved>> groups,
                                                std::optional<platform::TcpSource> source, std::uint64_t generation,
                                                PartialFn onPartial);
  static kit::Task<NodeLatencyRound> runTcpTargets(NodeLatencyProber* self, std::vector<Resolved> targets,
                                                   std::optional<platform::InterfaceAddresses> iface,
                                                   kit::Duration window);
  static kit::Task<NodeLatencyRound> runUdpTargets(NodeLatencyProber* self, std::vector<Resolved> targets,
                                                   std::optional<platform::InterfaceAddresses> iface,
                                                   kit::Duration window);

  void writeLog(app::LogLevel level, const std::string& tag, const std::string& message);
  std::optional<QHostAddress> pickSourceAddress(const platform::InterfaceAddresses& iface);
  bool bindToInterface(DatagramSocket& socket, const platform::InterfaceAddresses& iface);
  void rememberAndReview(const platform::InterfaceAddresses& iface, bool measured);
  kit::Task<SshBannerResult> runTcpProbe(const QHostAddress& address, int port,
                                         const std::optional<platform::TcpSource>& source, kit::Duration limit,
                                         const kit::CancelToken& stop);
  // The counter belongs to the prober, not to a run, so overlapping runs do not get the same
  // number.
  std::uint64_t takeSequence() { return nextSequence_++; }

  friend class UdpProbeRun;

  DatagramTransport* transport_;
  TcpProbe tcpProbe_;
  // Must stay declared after tcpProbe_, because it is initialised from it, and before the
  // constructor body puts the built-in probe into an empty tcpProbe_.
  bool tcpProbeIsDefault_;
  InterfaceLister lister_;
  LogSink log_;
  std::uint64_t nextSequence_ = 1;
  std::uint64_t generation_ = 0;
  std::uint64_t nextHookId_ = 0;
  // Stop actions of the parts in progress. The ids let a finished part remove its own entry while
  // others stay registered.
  std::map<std::uint64_t, std::function<void()>> cancelHooks_;
  // Empty until a bypass round has yielded a latency, and again after one that yielded none.
  std::optional<std::string> bypassInterfaceName_;
  int bypassRotation_ = 0;
};

}  // namespace connection
