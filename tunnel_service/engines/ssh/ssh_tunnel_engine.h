#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tun/tun_driver.h"
#include "tunnel_service/config/network_settings.h"
#include "tunnel_service/config/online_tunnel_config.h"
#include "tunnel_service/engines/ssh/ssh_session_core.h"
#include "tunnel_service/engines/ssh/tunnel_network_config.h"
#include "tunnel_service/engines/ssh/tun_adapter_session.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/netcfg/interface_index.h"

namespace tunnelsvc {

// Brings the SSH layer-3 tunnel up and down for the orchestrator: the adapter,
// its network settings, bypass routes for the endpoint and the managers, and the
// SSH session. All public operations run on the orchestrator's worker thread.
class SshTunnelEngine {
 public:
  // The system facilities the engine works through; tests hand in fakes.
  struct System {
    platform::TunDriverLoader tunLoader = platform::loadLinuxTunDriver;
    TunnelNetworkConfigFactory makeNetworkConfig = makeSystemTunnelNetworkConfig;
    // Numeric addresses of an endpoint host, in the resolver's order; empty when unknown.
    std::function<std::vector<std::string>(const std::string& host)> resolveHost = resolveEndpointHost;
  };

  explicit SshTunnelEngine(LogSink logSink);
  SshTunnelEngine(LogSink logSink, System system);
  ~SshTunnelEngine();
  SshTunnelEngine(const SshTunnelEngine&) = delete;
  SshTunnelEngine& operator=(const SshTunnelEngine&) = delete;

  // Set once, before the first start.
  void setOnFailure(std::function<void(const std::string& reason)> onFailure);
  void setOnConnected(std::function<void()> onConnected);

  bool start(const SshSessionConfig& session, const NetworkSettings& network, const std::string& adapterName);
  bool start(const SshSessionConfig& session, const NetworkSettings& network, const std::wstring& adapterName);
  void stop();
  void shutdown();
  bool restartSession(const SshSessionConfig& session);
  bool reapplyNetwork(const SshSessionConfig& session, const NetworkSettings& network);
  // Takes a new manager list on the running tunnel: every listed manager the routes
  // capture gets its bypass route; the session is not touched.
  bool updateManagerIps(const SshSessionConfig& session);

  bool isRunning() const;
  // True while the adapter exists and its receive loop runs: traffic can enter
  // the tunnel. False also while the engine still holds an adapter that was
  // deleted under it, which only a new start mends.
  bool adapterUsable() const;
  bool tunnelInterfaceIndex(InterfaceIndex* out) const;
  std::string publicKey();
  std::uint64_t rxBytes() const;
  std::uint64_t txBytes() const;
  // Packets the outbound queue refused for want of room, since the engine was made.
  std::uint64_t outboundQueueDrops() const;

  // Host names resolve through the system resolver; a numeric address stands for itself.
  static std::vector<std::string> resolveEndpointHost(const std::string& host);
  // Whether `routes` (network, prefix length) cover the dotted IPv4 `address`.
  static bool routesCover(const std::vector<std::pair<std::string, unsigned>>& routes, const std::string& address);

 private:
  void log(const std::string& line) const;
  void rebuildManagerIps(const SshSessionConfig& session);
  bool installBypassRoutes(const std::vector<std::string>& endpointAddresses);
  bool startCore(const SshSessionConfig& session, const std::vector<std::string>& endpointAddresses);
  void foldCounters();
  void onCoreState(const std::string& state);
  void onCoreFailure(const std::string& text);
  void onAdapterReceiveFailed(std::uint32_t error);
  void closeAdapter();

  LogSink logSink_;
  System system_;
  std::function<void(const std::string&)> onFailure_;
  std::function<void()> onConnected_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failureReported_{false};
  std::vector<std::string> managerIps_;
  std::vector<std::string> managerBypasses_;
  std::vector<std::string> endpointBypasses_;
  std::vector<std::pair<std::string, unsigned>> routes_;
  std::unique_ptr<TunAdapterSession> tun_;
  std::unique_ptr<TunnelNetworkConfig> netcfg_;
  std::unique_ptr<SshSessionCore> core_;
  std::atomic<std::uint64_t> rxTotal_{0};
  std::atomic<std::uint64_t> txTotal_{0};
  std::atomic<bool> sessionActive_{false};
};

}  // namespace tunnelsvc
