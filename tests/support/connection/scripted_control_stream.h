// The control stream as the platform VPN service sees it: each fetch or switch
// answers what the test queued (none when nothing is), optionally after the test
// releases it; pushes reach the session's callback; port-health calls are recorded
// as events. Header only: its users link the VPN service library.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/modules/connection/tunnel_config/wireguard_key_pair.h"
#include "app/yarv/vpn/vpn_control_stream.h"

namespace testsupport {

class ScriptedControlStream final : public yarv::VpnControlStream {
 public:
  struct Fetch {
    bool autoSelect;
    bool isReconnect;
    std::string networkId;
    std::string nodeId;
    std::string group;
    std::string sshKey;
  };

  explicit ScriptedControlStream(std::shared_ptr<connection::VirtualNetwork> network) : network_(std::move(network)) {}

  kit::Task<OptionalMessage> clientNodeOnline(DataCallback onConfig, ErrorCallback, bool autoSelect, bool isReconnect,
                                              std::string networkId, std::string serviceNodeId,
                                              std::string userGroup) override {
    fetches.push_back({autoSelect, isReconnect, networkId, serviceNodeId, userGroup, sshKey});
    auto pair = connection::generateWireGuardKeyPair();
    network_->clientPubKey = pair->publicKey;
    network_->clientPrivateKey = pair->privateKey;
    session = std::move(onConfig);
    co_return co_await answer();
  }
  kit::Task<OptionalMessage> switchClientNodeOnline(DataCallback onConfig, bool autoSelect, std::string networkId,
                                                    std::string serviceNodeId, std::string userGroup,
                                                    kit::Duration setupTimeout) override {
    switches.push_back({autoSelect, true, networkId, serviceNodeId, userGroup, sshKey});
    switchTimeouts.push_back(setupTimeout);
    session = std::move(onConfig);
    co_return co_await answer();
  }
  kit::Task<void> disposeStream() override {
    events.push_back("dispose");
    co_return;
  }
  std::string sshSessionPublicKey() const override { return sshKey; }
  void setSshSessionPublicKey(std::string key) override { sshKey = std::move(key); }
  std::optional<std::string> streamUserGroup() const override { return std::nullopt; }
  std::optional<bool> streamAutoSelect() const override { return std::nullopt; }
  void pausePortHealthReporting(bool keep, const std::string& reason) override {
    events.push_back("pause:" + reason + (keep ? ":keep" : ""));
    if (failNextPause) {
      const std::string text = *failNextPause;
      failNextPause.reset();
      throw std::runtime_error(text);
    }
  }
  void resetPortHealthObservation(const std::string& reason) override { events.push_back("reset:" + reason); }
  void beginPortHealthConfigGeneration(const std::string& reason) override {
    events.push_back("generation:" + reason);
    if (onGeneration) onGeneration();
  }
  void recordSshSessionEstablished() override { events.push_back("sshEstablished"); }
  void recordSshEndpointFailure(const std::string& reason) override { events.push_back("sshEndpointFailure:" + reason); }
  bool isUdpProbeUnhealthy() const override { return udpProbeUnhealthy; }

  // Pushes a message on the session's stream.
  void push(const yarv::ControlStreamMessage& message) {
    if (session) session(message);
  }
  bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

  std::deque<OptionalMessage> answers;
  bool holdNext = false;
  std::optional<kit::Completer<void>> held;
  std::vector<Fetch> fetches;
  std::vector<Fetch> switches;
  std::vector<kit::Duration> switchTimeouts;
  std::vector<std::string> events;
  std::string sshKey;
  DataCallback session;
  // The probe's verdict as the reporter would give it.
  bool udpProbeUnhealthy = false;
  // Runs where the reporter would start a new configuration generation (it then
  // cancels a pending report).
  std::function<void()> onGeneration;
  // The next pause throws this text.
  std::optional<std::string> failNextPause;

 private:
  kit::Task<OptionalMessage> answer() {
    if (holdNext) {
      holdNext = false;
      held.emplace();
      auto wait = held->future();
      co_await wait;
    }
    if (answers.empty()) co_return std::nullopt;
    OptionalMessage next = answers.front();
    answers.pop_front();
    co_return next;
  }

  std::shared_ptr<connection::VirtualNetwork> network_;
};

}  // namespace testsupport
