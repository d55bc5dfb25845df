// Thin adapters from the engine classes to the interfaces the orchestrator
// drives; no behaviour of their own.
#include "tunnel_service/orchestrator/real_engines.h"

#include <memory>
#include <utility>

#include "tunnel_service/engines/ssh/ssh_tunnel_engine.h"
#include "tunnel_service/engines/wireguard/wireguard_engine.h"
#include "tunnel_service/engines/wireguard/wireguard_engine_default_system.h"
#include "tunnel_service/netcfg/netcfg_backends.h"
#include "tunnel_service/netcfg/physical_path_monitor.h"

namespace tunnelsvc {
namespace {

// Owns its engine by value, so the engine lives exactly as long as the adapter the orchestrator
// holds.
class RealSshEngine final : public SshEngineOps {
 public:
  explicit RealSshEngine(const LogSink& logSink) : engine_(logSink) {}

  void setCallbacks(FailureCallback onFailure, ConnectedCallback onConnected) override {
    engine_.setOnFailure(std::move(onFailure));
    engine_.setOnConnected(std::move(onConnected));
  }
  bool start(const SshSessionConfig& session, const NetworkSettings& network,
             const std::string& adapterName) override {
    return engine_.start(session, network, adapterName);
  }
  // runStop() picks between these two: stop() for the reason "reconnect", shutdown() for any
  // other. Rebuilds and the switch to WireGuard use stop() as well.
  void stop() override { engine_.stop(); }
  void shutdown() override { engine_.shutdown(); }
  bool restartSession(const SshSessionConfig& session) override { return engine_.restartSession(session); }
  bool reapplyNetwork(const SshSessionConfig& session, const NetworkSettings& network) override {
    return engine_.reapplyNetwork(session, network);
  }
  // Called when the session and network settings are unchanged but the manager list differs. A
  // false result is only logged by the caller, and the tunnel stays up.
  bool updateManagerIps(const SshSessionConfig& session) override { return engine_.updateManagerIps(session); }
  bool isRunning() override { return engine_.isRunning(); }
  // Asked separately from isRunning() because an engine can still run after its adapter has gone.
  // runApplyConfig() needs both to be true before it considers keeping the tunnel; otherwise an
  // accepted configuration leads to a rebuild.
  bool adapterUsable() override { return engine_.adapterUsable(); }
  bool tunnelInterfaceIndex(InterfaceIndex* ifIndex) override { return engine_.tunnelInterfaceIndex(ifIndex); }
  std::string publicKey() override { return engine_.publicKey(); }
  std::uint64_t rxBytes() override { return engine_.rxBytes(); }
  std::uint64_t txBytes() override { return engine_.txBytes(); }

 private:
  SshTunnelEngine engine_;
};

class RealWireGuardEngine final : public WireGuardEngineOps {
 public:
  RealWireGuardEngine(const LogSink& logSink, WireGuardEngineSystem system) : engine_(logSink, std::move(system)) {}

  void setFailureCallback(FailureCallback onFailure) override { engine_.setOnFailure(std::move(onFailure)); }
  // On failure the text left in `error` matters to the caller: a cold start publishes it as the
  // failure code and falls back to "tunnelStartFailed" when it is empty.
  bool start(const WireGuardTunnelConfig& config, const std::string& adapterName, std::string* error) override {
    return engine_.start(config, adapterName, error);
  }
  void stop() override { engine_.stop(); }
  // The orchestrator takes this path when comparing fingerprints gives 1, and applyNetworkUpdate()
  // for other non-zero results. If either returns false, it stops the engine and goes on to a cold
  // start with the same configuration.
  bool applyDriverUpdate(const WireGuardTunnelConfig& config, std::string* error) override {
    return engine_.applyDriverUpdate(config, error);
  }
  bool applyNetworkUpdate(const WireGuardTunnelConfig& config, std::string* error) override {
    return engine_.applyNetworkUpdate(config, error);
  }
  bool isRunning() override { return engine_.isRunning(); }
  bool isAdapterUp() override { return engine_.isAdapterUp(); }
  // The engine gives the index as a 64-bit number, with 0 refused as no interface. Anything above
  // 0xFFFFFFFF is refused too, because cutting it to 32 bits could name another interface:
  // 0x100000007 would become 7. On false `*ifIndex` is left untouched, and the orchestrator then
  // does not call setTunnelInterface().
  bool tunnelInterfaceIndex(InterfaceIndex* ifIndex) override {
    const std::uint64_t index = engine_.adapterIfIndex();
    if (index == 0 || index > 0xFFFFFFFFull) return false;
    *ifIndex = static_cast<InterfaceIndex>(index);
    return true;
  }
  bool refreshAutoMtu() override { return engine_.refreshAutoMtu(); }
  bool followPhysicalPath() override { return engine_.followPhysicalPath(); }
  bool renewedPeerWatched() override { return engine_.renewedPeerWatched(); }
  std::optional<std::chrono::milliseconds> checkRenewedPeer() override { return engine_.checkRenewedPeer(); }
  std::uint64_t rxBytes() override { return engine_.rxBytes(); }
  std::uint64_t txBytes() override { return engine_.txBytes(); }

 private:
  WireGuardEngine engine_;
};

class RealPathMonitor final : public PathMonitorOps {
 public:
  // Translates the monitor's snapshot into the PathChange the orchestrator knows. The baseline
  // epoch travels with the text so that runPhysicalPathChanged() can compare it with
  // baselineEpoch() and skip a change seen against an older baseline.
  RealPathMonitor(const LogSink& logSink, ChangedCallback onChanged)
      : monitor_(logSink, [onChanged = std::move(onChanged)](PhysicalPathSnapshot snapshot) {
          // An empty callback drops the change. Moving the text out is fine here because the
          // snapshot was taken by value and its epoch is a separate member.
          if (onChanged) onChanged(PathChange{std::move(snapshot.text), snapshot.baselineEpoch});
        }) {}

  bool start() override { return monitor_.start(); }
  void stop() override { monitor_.stop(); }
  void setTunnelInterface(InterfaceIndex ifIndex) override { monitor_.setTunnelInterface(ifIndex); }
  void clearTunnelInterface() override { monitor_.clearTunnelInterface(); }
  std::uint64_t baselineEpoch() override { return monitor_.baselineEpoch(); }

 private:
  PhysicalPathMonitor monitor_;
};

}  // namespace

// RealWireGuardEngine is local to this source file, so code elsewhere gets one through this
// function, as an interface pointer.
std::unique_ptr<WireGuardEngineOps> makeRealWireGuardEngine(const LogSink& logSink, WireGuardEngineSystem system) {
  return std::make_unique<RealWireGuardEngine>(logSink, std::move(system));
}

// Both tunnel engines are built at once, while the path monitor and the DNS refresh are handed
// over as functions to be called later.
OrchestratorEngines makeRealEngines(const LogSink& logSink) {
  OrchestratorEngines engines;
  engines.ssh = std::make_unique<RealSshEngine>(logSink);
  engines.wireGuard = makeRealWireGuardEngine(logSink, defaultWireGuardEngineSystem(logSink));
  // The monitor has to wait for its change callback, which the caller supplies together with the
  // log sink.
  engines.makePathMonitor = [](LogSink sink, PathMonitorOps::ChangedCallback onChanged) {
    return std::unique_ptr<PathMonitorOps>(std::make_unique<RealPathMonitor>(sink, std::move(onChanged)));
  };
  // The DNS backend is looked up on each call instead of being captured, so a choice made after
  // this point is still honoured. With no backend chosen the refresh does nothing.
  engines.refreshDns = [] {
    if (auto dns = NetcfgBackends::chosenSystemDns()) dns->refresh();
  };
  return engines;
}

}  // namespace tunnelsvc
