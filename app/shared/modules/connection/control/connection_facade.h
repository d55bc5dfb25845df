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
    return plugin_.startWindowsSsh(std::move(arguments));
  }
  QCoro::Task<yarv::TunnelCall<bool>> sshStreamState(int64_t generation, std::string state) {
    return plugin_.sshStreamState(generation, std::move(state));
  }

  yarv::TunnelPluginChannel& plugin() { return plugin_; }

 private:
  yarv::TunnelPluginChannel& plugin_;
};

}  // namespace connection
