// Watches the connected tunnel's data plane with the tunnel UDP probe and tells
// the manager when the node's endpoint port stops working: raises the unhealthy
// overlay, has the VPN service stop the tunnel so the report travels over the
// ordinary network, sends ClientReport and hands over to the service, retrying a
// failed report with back-off. A healthy verdict clears all of it again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/probe/tunnel_udp_probe_client.h"
#include "app/shared/modules/connection/tunnel_config/online_config.h"

namespace yarv {

using PortReportRequest = manager::v25::client::Connection_ReportReq;

// What the manager answered to one report: ok, or the error text of the failure.
struct PortReportOutcome {
  bool ok = false;
  std::string error;
};

// The current tunnel as the reporter reads it.
struct PortHealthTunnel {
  connection::TunnelProvider provider = connection::TunnelProvider::wireGuard;
  std::string serviceVirtualIP;
  std::int64_t probePort = 0;
  std::string endpoint;  // "host:port" of the online configuration's service endpoint
};

// The reporter's way into the stream client and the VPN service. Unset members do
// nothing or answer empty/false.
struct PortHealthHost {
  std::function<PortHealthTunnel()> tunnel;
  std::function<double()> tunnelRxBytes;
  std::function<void(int ms)> updateUdpProbeLatency;
  std::function<std::string()> networkId;         // of the control stream, "" without one
  std::function<std::string()> selectedServerId;  // may be "Auto"
  std::function<std::string()> accessToken;       // "" when none is stored
  std::function<std::vector<manager::v25::client::Connection_ProbeInfo>(const std::string& networkId)> nodeProbeEntries;
  std::function<bool()> hasConnectionUnhealthyState;
  std::function<kit::Task<bool>()> prepareUnhealthyPortReport;
  std::function<kit::Task<void>()> handleUnhealthyPortReported;
  std::function<void(bool resumePendingConfig)> cancelUnhealthyPortReport;
  std::function<kit::Task<void>()> requestHiddenReconnect;
  // Sends ClientReport with a 3 s deadline and "authorization" = `token`.
  std::function<kit::Task<PortReportOutcome>(PortReportRequest request, std::string token)> sendReport;
  // The probe's UDP seam; none is the real one.
  connection::DatagramTransport* transport = nullptr;
  connection::ConnectionLog log;
};

// The kind of a failed report, from its error text.
std::string classifyPortReportFailure(const std::string& error);
// The port after the last ':' of "host:port", none when there is no usable one.
std::optional<std::int64_t> endpointPort(const std::string& endpoint);

class PortHealthReporter {
 public:
  static constexpr kit::Duration kSshSettle{10000};

  PortHealthReporter(PortHealthHost host, connection::DatagramTransport& transport);
  explicit PortHealthReporter(PortHealthHost host);
  ~PortHealthReporter();
  PortHealthReporter(const PortHealthReporter&) = delete;
  PortHealthReporter& operator=(const PortHealthReporter&) = delete;

  void resetObservationWindow(const std::string& reason);
  void stop(bool keepProbe = false, bool preserveUnhealthy = false);
  void beginBackendConfigGeneration(const std::string& reason);
  void recordSshSessionEstablished();
  void recordSshEndpointFailure(const std::string& reason);

  static int reportRetryDelayMsForAttempt(int attempt);

  std::optional<bool> probeHealthy() const { return probeHealthy_; }
  bool unhealthyActive() const { return unhealthyActive_; }
  bool reportingEnabled() const { return reportingEnabled_; }
  int reportRetryAttempt() const { return reportRetryAttempt_; }
  bool retryPending() const { return retryTimer_.isActive(); }
  std::int64_t backendConfigGeneration() const { return backendConfigGeneration_; }
  connection::TunnelUdpProbeClient& probe() { return probe_; }

 private:
  struct Target {
    std::string networkId;
    std::string serviceNodeId;
    std::int64_t port = 0;
    bool operator==(const Target&) const = default;
  };

  PortHealthTunnel tunnel() const;
  bool isSsh() const { return tunnel().provider == connection::TunnelProvider::ssh; }
  double rxBytes() const { return host_.tunnelRxBytes ? host_.tunnelRxBytes() : 0.0; }
  void cancelHostReport(bool resume) const;
  void startProbeForConfig(const std::string& reason);
  void onVerdict(bool healthy);
  void handleHealthy();
  void raiseOverlay();
  kit::Task<void> handleUnhealthy();
  kit::Task<bool> runReportAttempt();
  kit::Task<bool> sendReport(std::string networkId, std::int64_t port, std::string serviceNodeId);
  void scheduleRetry();
  void scheduleSshEndpointReport();
  void cancelPendingSshReport(const std::string& reason);
  void info(const std::string& text) const { host_.log.info(text, "vpn.port"); }
  void warning(const std::string& text) const { host_.log.warning(text, "vpn.port"); }

  PortHealthHost host_;
  connection::TunnelUdpProbeClient probe_;
  std::optional<Target> target_;
  bool unhealthyActive_ = false;
  std::optional<bool> probeHealthy_;
  kit::Timer retryTimer_;
  int reportRetryAttempt_ = 0;
  bool reportInFlight_ = false;
  bool reportQueued_ = false;
  bool reportingEnabled_ = false;
  std::uint64_t reportEpoch_ = 0;
  std::uint64_t unhealthyEpisode_ = 0;
  std::int64_t backendConfigGeneration_ = 0;
  std::optional<std::int64_t> activeConfigGeneration_;
  std::optional<double> rxBaseline_;
  kit::Timer sshReportTimer_;
  bool sshEndpointFailure_ = false;
  std::string sshFailureReason_;
  // Continuations check it: the reporter may go while a report runs.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
