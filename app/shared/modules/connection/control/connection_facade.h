// The thin object through which the VPN service and the stage watcher reach the
// tunnel plug-in: each operation forwards to the plug-in's channel unchanged.
#pragma once

#include <functional>
#include <string>

#include "app/kit/subscription.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"

namespace connection {

class ConnectionFacade {
 public:
  explicit ConnectionFacade(yarv::TunnelPluginChannel& plugin) : plugin_(plugin) {}

  QCoro::Task<yarv::TunnelCall<bool>> initialize(std::string serviceName) {
    return plugin_.initialize(std::move(serviceName));
  }
  kit::Subscription vpnStageStream(std::function<void(const yarv::VpnStage&)> listener) {
    return plugin_.vpnStageSnapshot(std::move(listener));
  }
  // "sshStart": a new SSH session, or a new configuration for the running one.
  QCoro::Task<yarv::TunnelCall<bool>> connectSsh(yarv::SshStartArguments arguments) {
    return plugin_.startSshTunnel(std::move(arguments));
  }
  QCoro::Task<yarv::TunnelCall<bool>> sshStreamState(int64_t generation, std::string state) {
    return plugin_.sshStreamState(generation, std::move(state));
  }

  // "wgApplyConfig" with the generation of this apply.
  QCoro::Task<yarv::TunnelCall<bool>> applyWireGuardUnified(yarv::WireGuardApplyArguments arguments,
                                                            int64_t generation) {
    arguments.generation = generation;
    return plugin_.applyWireGuardConfig(std::move(arguments));
  }
  // "sshStop": stops the tunnel service's tunnel, whichever the provider.
  QCoro::Task<yarv::TunnelCall<bool>> stopSsh(std::string reason) { return plugin_.sshStop(std::move(reason)); }
  QCoro::Task<yarv::TunnelCall<uiengine::ValueMap>> sshGetState() { return plugin_.sshGetState(); }
  QCoro::Task<yarv::TunnelCall<std::optional<std::string>>> sshGetPublicKey() { return plugin_.sshGetPublicKey(); }
  QCoro::Task<yarv::TunnelCall<bool>> startTrafficCounter() { return plugin_.startTrafficCounter(); }
  QCoro::Task<yarv::TunnelCall<bool>> stopTrafficCounter() { return plugin_.stopTrafficCounter(); }

  yarv::TunnelPluginChannel& plugin() { return plugin_; }

 private:
  yarv::TunnelPluginChannel& plugin_;
};

}  // namespace connection
