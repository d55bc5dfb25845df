/*
 * Forwards what the VPN service asks of the control stream to a shared GrpcStreamClient and gives
 * neutral answers when there is no client. controlStreamOver wraps the client in an adapter that
 * callers see just through the VpnControlStream interface; the adapter shares ownership, so the
 * client lives at least as long as the adapter. It keeps no other state: the stream's identity is
 * read from the client at each call.
 */
#include "app/yarv/vpn/vpn_control_stream.h"

namespace yarv {

namespace {

class ClientControlStream final : public VpnControlStream {
 public:
  explicit ClientControlStream(std::shared_ptr<GrpcStreamClient> client) : client_(std::move(client)) {}

  kit::Task<OptionalMessage> clientNodeOnline(DataCallback onConfig, ErrorCallback onError, bool autoSelect,
                                              bool isReconnect, std::string networkId, std::string serviceNodeId,
                                              std::string userGroup) override {
    // Without a client the task ends with no message, and neither callback is called.
    if (!client_) co_return std::nullopt;
    // The callbacks and strings came by value, so they belong to this coroutine's frame and can be
    // moved on without touching the caller's objects.
    co_return co_await client_->clientNodeOnline(std::move(onConfig), std::move(onError), autoSelect, isReconnect,
                                                 std::move(networkId), std::move(serviceNodeId), std::move(userGroup));
  }
  kit::Task<OptionalMessage> switchClientNodeOnline(DataCallback onConfig, bool autoSelect, std::string networkId,
                                                    std::string serviceNodeId, std::string userGroup,
                                                    kit::Duration setupTimeout) override {
    if (!client_) co_return std::nullopt;
    co_return co_await client_->switchClientNodeOnline(std::move(onConfig), autoSelect, std::move(networkId),
                                                       std::move(serviceNodeId), std::move(userGroup), setupTimeout);
  }
  kit::Task<void> disposeStream() override {
    // With no client the task simply completes, so a caller can await it without testing first.
    if (client_) co_await client_->disposeStream();
  }
  std::string sshSessionPublicKey() const override { return client_ ? client_->sshSessionPublicKey() : std::string(); }
  void setSshSessionPublicKey(std::string key) override {
    if (client_) client_->setSshSessionPublicKey(std::move(key));
  }
  std::optional<std::string> streamUserGroup() const override {
    // None covers both a missing client and a client without a stream, which keeps these cases
    // apart from a running stream whose group is an empty string.
    if (!client_ || !client_->stream()) return std::nullopt;
    return client_->stream()->identity().userGroup;
  }
  std::optional<bool> streamAutoSelect() const override {
    // A caller must test for a value before reading the choice: an optional that holds false still
    // counts as true in a condition.
    if (!client_ || !client_->stream()) return std::nullopt;
    return client_->stream()->identity().autoSelect;
  }
  void pausePortHealthReporting(bool preserveUnhealthy, const std::string& reason) override {
    if (client_) client_->pausePortHealthReporting(preserveUnhealthy, reason);
  }
  void resetPortHealthObservation(const std::string& reason) override {
    if (client_) client_->resetPortHealthObservation(reason);
  }
  void beginPortHealthConfigGeneration(const std::string& reason) override {
    if (client_) client_->beginPortHealthConfigGeneration(reason);
  }
  void recordSshSessionEstablished() override {
    if (client_) client_->recordSshSessionEstablished();
  }
  void recordSshEndpointFailure(const std::string& reason) override {
    if (client_) client_->recordSshEndpointFailure(reason);
  }
  bool isUdpProbeUnhealthy() const override { return client_ && client_->isUdpProbeUnhealthy(); }

 private:
  std::shared_ptr<GrpcStreamClient> client_;
};

}  // namespace

std::shared_ptr<VpnControlStream> controlStreamOver(std::shared_ptr<GrpcStreamClient> client) {
  return std::make_shared<ClientControlStream>(std::move(client));
}

}  // namespace yarv
