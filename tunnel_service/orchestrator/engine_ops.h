#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tunnel_service/config/network_settings.h"
#include "tunnel_service/config/online_tunnel_config.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/netcfg/interface_index.h"

// What the orchestrator calls on the two tunnel engines and the physical path
// monitor. The service runs the real ones (real_engines.h); tests run fakes.
// Every changing operation is called from the orchestrator's worker thread only.
namespace tunnelsvc {

class SshEngineOps {
 public:
  using FailureCallback = std::function<void(const std::string& reason)>;
  using ConnectedCallback = std::function<void()>;

  virtual ~SshEngineOps() = default;

  // Set once, before the worker starts; called on the engine's own threads.
  virtual void setCallbacks(FailureCallback onFailure, ConnectedCallback onConnected) = 0;

  virtual bool start(const SshSessionConfig& session, const NetworkSettings& network,
                     const std::string& adapterName) = 0;
  virtual void stop() = 0;
  virtual void shutdown() = 0;
  virtual bool restartSession(const SshSessionConfig& session) = 0;
  virtual bool reapplyNetwork(const SshSessionConfig& session, const NetworkSettings& network) = 0;
  // Bypass routes for a changed manager list; the session and adapter stay.
  virtual bool updateManagerIps(const SshSessionConfig& session) = 0;
  virtual bool isRunning() = 0;
  // True while the adapter still exists and its receive loop runs; false when it
  // was lost under a running engine (only a stop and a new start mend that).
  virtual bool adapterUsable() = 0;
  // True (and `ifIndex` set) while an adapter is open.
  virtual bool tunnelInterfaceIndex(InterfaceIndex* ifIndex) = 0;

  // Read from the pipe thread while the worker may be inside a long engine call:
  // these must return published values and never wait for tunnel work.
  virtual std::string publicKey() = 0;
  virtual std::uint64_t rxBytes() = 0;
  virtual std::uint64_t txBytes() = 0;
};

class WireGuardEngineOps {
 public:
  using FailureCallback = std::function<void(const std::string& reason)>;

  virtual ~WireGuardEngineOps() = default;

  // Set once, before the worker starts; called on the engine's own threads when
  // a running tunnel ends by itself.
  virtual void setFailureCallback(FailureCallback onFailure) { (void)onFailure; }

  virtual bool start(const WireGuardTunnelConfig& config, const std::string& adapterName, std::string* error) = 0;
  virtual void stop() = 0;
  virtual bool applyDriverUpdate(const WireGuardTunnelConfig& config, std::string* error) = 0;
  virtual bool applyNetworkUpdate(const WireGuardTunnelConfig& config, std::string* error) = 0;
  virtual bool isRunning() = 0;
  virtual bool isAdapterUp() = 0;
  // True (and `ifIndex` set) while an adapter is open.
  virtual bool tunnelInterfaceIndex(InterfaceIndex* ifIndex) = 0;
  virtual bool refreshAutoMtu() = 0;
  // Puts the bypass routes on the current physical path where the system's
  // table lacks them and lets the driver pick its source address anew; true
  // when all of it is in place.
  virtual bool followPhysicalPath() = 0;
  // True while a peer renewed for a new path waits for checkRenewedPeer calls.
  virtual bool renewedPeerWatched() = 0;
  // Called after such a renewal, then as each call asks: renews the peer once
  // more when it sends and nothing completes or comes back. Returns when to call
  // again; nullopt when no further call is wanted.
  virtual std::optional<std::chrono::milliseconds> checkRenewedPeer() = 0;

  // Read from the pipe thread: published counters, never waiting for the
  // engine's lock.
  virtual std::uint64_t rxBytes() = 0;
  virtual std::uint64_t txBytes() = 0;
};

// The part of a physical path snapshot the orchestrator acts on.
struct PathChange {
  std::string text;                 // "if=.. gw=.. mtu=.."
  std::uint64_t baselineEpoch = 0;  // the monitor's baseline epoch at detection
};

class PathMonitorOps {
 public:
  using ChangedCallback = std::function<void(const PathChange& change)>;

  virtual ~PathMonitorOps() = default;

  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void setTunnelInterface(InterfaceIndex ifIndex) = 0;
  virtual void clearTunnelInterface() = 0;
  virtual std::uint64_t baselineEpoch() = 0;
};

using PathMonitorFactory =
    std::function<std::unique_ptr<PathMonitorOps>(LogSink logSink, PathMonitorOps::ChangedCallback onChanged)>;

// Everything the orchestrator owns besides its own state.
struct OrchestratorEngines {
  std::unique_ptr<SshEngineOps> ssh;
  std::unique_ptr<WireGuardEngineOps> wireGuard;
  PathMonitorFactory makePathMonitor;  // may be empty: no path monitor
  // Puts the tunnel's DNS settings back where another program replaced them
  // since they were made; called after every apply that leaves a tunnel up.
  // May be empty.
  std::function<void()> refreshDns;
};

}  // namespace tunnelsvc
