// What the platform VPN service asks of the manager's control stream: the online
// configuration of a connect or a node switch, the stream's end, and the
// port-health reporter's pauses and restarts. Production: the registered stream
// client; tests put a scripted stand-in here.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"

namespace yarv {

class VpnControlStream {
 public:
  using DataCallback = GrpcStreamClient::DataCallback;
  using ErrorCallback = GrpcStreamClient::ErrorCallback;
  using OptionalMessage = std::optional<ControlStreamMessage>;

  virtual ~VpnControlStream() = default;

  virtual kit::Task<OptionalMessage> clientNodeOnline(DataCallback onConfig, ErrorCallback onError, bool autoSelect,
                                                      bool isReconnect, std::string networkId,
                                                      std::string serviceNodeId, std::string userGroup) = 0;
  virtual kit::Task<OptionalMessage> switchClientNodeOnline(DataCallback onConfig, bool autoSelect,
                                                            std::string networkId, std::string serviceNodeId,
                                                            std::string userGroup, kit::Duration setupTimeout) = 0;
  virtual kit::Task<void> disposeStream() = 0;

  virtual std::string sshSessionPublicKey() const = 0;
  virtual void setSshSessionPublicKey(std::string key) = 0;
  // The running stream's user group and automatic choice; none without a stream.
  virtual std::optional<std::string> streamUserGroup() const = 0;
  virtual std::optional<bool> streamAutoSelect() const = 0;

  virtual void pausePortHealthReporting(bool preserveUnhealthy, const std::string& reason) = 0;
  virtual void resetPortHealthObservation(const std::string& reason) = 0;
  virtual void beginPortHealthConfigGeneration(const std::string& reason) = 0;
  virtual void recordSshSessionEstablished() = 0;
  virtual void recordSshEndpointFailure(const std::string& reason) = 0;
  // The port-health probe's verdict is unhealthy (false while it has none).
  virtual bool isUdpProbeUnhealthy() const { return false; }
};

// Over the stream client; a null client answers nothing and does nothing.
std::shared_ptr<VpnControlStream> controlStreamOver(std::shared_ptr<GrpcStreamClient> client);

}  // namespace yarv
