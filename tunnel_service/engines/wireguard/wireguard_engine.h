#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wireguard/wireguard_module.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"
#include "tunnel_service/engines/wireguard/wireguard_api.h"
#include "tunnel_service/engines/wireguard/wireguard_config_request.h"
#include "tunnel_service/engines/wireguard/wireguard_engine_system.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {

// Brings one WireGuard tunnel up and down: the adapter, its bypass routes, the
// driver configuration and the adapter's network settings. Every public
// operation holds the engine's lock for its whole duration, except the counter
// queries, which never wait for it.
class WireGuardEngine {
 public:
  explicit WireGuardEngine(LogSink logSink);
  WireGuardEngine(LogSink logSink, WireGuardEngineSystem system);
  ~WireGuardEngine();
  WireGuardEngine(const WireGuardEngine&) = delete;
  WireGuardEngine& operator=(const WireGuardEngine&) = delete;

  // Told (on a thread of the adapter library) when a running adapter ends by
  // itself; set once, before the first start.
  void setOnFailure(std::function<void(const std::string& reason)> onFailure);

  // Creates and configures the adapter `adapterName`; on failure everything
  // the start did is undone and the reason goes into `error` (when given).
  bool start(const WireGuardTunnelConfig& config, const std::string& adapterName, std::string* error);
  void stop();
  // In-place updates of a running tunnel: a new peer configuration, or new
  // network settings. A failure leaves the adapter open.
  bool applyDriverUpdate(const WireGuardTunnelConfig& config, std::string* error);
  bool applyNetworkUpdate(const WireGuardTunnelConfig& config, std::string* error);

  bool isRunning();
  bool isAdapterUp();
  // Interface identifier of the open adapter; 0 when none.
  std::uint64_t adapterIfIndex();

  // Bytes carried by this adapter so far. Read fresh when the engine is idle,
  // otherwise the last published value: these never wait for a start.
  std::uint64_t rxBytes();
  std::uint64_t txBytes();

  // Follows the physical MTU when the configuration asks for an automatic one;
  // true only when the MTU was changed.
  bool refreshAutoMtu();
  // After a change of the physical path: moves the bypass routes to the current
  // path when the system's table does not hold them there (it drops them with
  // their link), and gives the driver the endpoint again so that it chooses its
  // source address anew. True when all of that is in place afterwards.
  bool followPhysicalPath();
  // True while a peer renewed for a new path waits for checkRenewedPeer calls.
  bool renewedPeerWatched();
  // Called kRenewalCheckInterval after such a renewal, then as each call asks.
  // A peer that sends without completing a handshake, or without data coming
  // back over the handshake it completed, is renewed once more after a random
  // pause. Returns when to call again; nullopt once the watch has ended.
  std::optional<std::chrono::milliseconds> checkRenewedPeer();

  static constexpr std::chrono::milliseconds kRenewalCheckInterval{2000};

 private:
  using Lock = std::unique_lock<std::mutex>;

  bool applyDriverConfig(const WireGuardTunnelConfig& config, std::string* error);
  bool syncBypassRoutes(const WireGuardTunnelConfig& config);
  bool bypassRoutesInPlace(const std::vector<std::string>& targets);
  bool holdEndpointOffTunnel(const std::string& endpoint);
  bool resendEndpoint();
  bool renewPeer();
  bool restartCountersAndSyncBypass(const WireGuardTunnelConfig& config, std::string* error);
  void reportCoverage(const WireGuardTunnelConfig& config);
  void closeAdapter();
  bool readDriverCounters(std::uint64_t* rx, std::uint64_t* tx);
  bool readPeerActivity(WireGuardPeerActivity* activity);
  std::optional<std::chrono::milliseconds> judgeRenewedPeer(const WireGuardPeerActivity& now);
  bool stopConflictingService(const std::string& name);
  bool createAdapterClearingConflict(const std::string& name, std::string* error);
  void addCountersToBases();
  void publishCounters(bool readDriver);
  void log(const std::string& line) const;

  LogSink logSink_;
  std::function<void(const std::string&)> onFailure_;
  WireGuardEngineSystem system_;
  WireGuardApi api_;
  platform::WireGuardAdapterHandle adapter_ = 0;
  std::uint64_t adapterIfIndex_ = 0;
  std::unique_ptr<WireGuardNetworkConfigurator> netcfg_;
  std::vector<std::string> installedBypass_;
  // The endpoint whose packets are dropped while it has no bypass route; empty when none.
  std::string noPathDropTarget_;
  // The peer of the driver configuration in force (public values only).
  bool hasPeer_ = false;
  WireGuardKey peerPublicKey_{};
  InetSocketAddress peerEndpoint_;
  std::uint16_t peerKeepalive_ = 0;
  std::vector<Ipv4Prefix> peerAllowedIps_;
  // Watch over a peer renewed for a new path. A renewed peer starts from zero
  // counts and no handshake, so the first check already compares.
  struct RenewalWatch {
    int checksLeft = 0;    // comparisons left; 0 and no renewal due: nothing watched
    int renewalsLeft = 0;  // renewals of its own the watch may still make
    bool renewalDue = false;
    WireGuardPeerActivity last;
  };
  RenewalWatch renewalWatch_;
  bool autoMtu_ = false;
  std::atomic<std::uint64_t> rxBase_{0};
  std::atomic<std::uint64_t> txBase_{0};
  // Totals as last read under the lock, for readers that cannot wait.
  std::atomic<std::uint64_t> rxPublished_{0};
  std::atomic<std::uint64_t> txPublished_{0};
  std::mutex engineLock_;
};

}  // namespace tunnelsvc
