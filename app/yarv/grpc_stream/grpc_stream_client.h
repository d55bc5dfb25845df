// The application's one owner of the manager's tunnel control stream: opens it
// with a request built from the selection, the tunnel's keys and the latest probe
// results; completes the connect's setup wait; reacts to MFA demands, token
// refreshes, a missing token and time restrictions; forwards outage and recovery
// to the VPN service; and runs the hidden reconnect the resume and health paths ask for.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/clock.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/tunnel_config/wireguard_key_pair.h"
#include "app/shared/net/errors/call_failure.h"
#include "app/yarv/grpc_stream/control_stream_call.h"
#include "app/yarv/grpc_stream/resilient_grpc_stream.h"

namespace grpc {
class Channel;
}

namespace connection {
class VirtualNetwork;
class VpnService;
}

namespace yarv {

class PortHealthReporter;
struct PortHealthHost;

using ControlStream = ResilientGrpcStream<ControlStreamMessage>;
using ProbeInfo = manager::v25::client::Connection_ProbeInfo;

// What the client needs of the rest of the application; each unset member does
// nothing or gives the empty answer, except the tunnel model, which is required.
struct GrpcStreamClientDeps {
  // The tunnel model; an opening stores its user group there.
  std::shared_ptr<connection::VirtualNetwork> virtualNetwork;
  // A new channel to the manager (its dial addresses known), one per connect.
  std::function<kit::Task<std::shared_ptr<grpc::Channel>>()> newChannel;
  // The stored access token, "" when there is none.
  std::function<std::string()> accessToken;
  // Node latency entries of the network, then the port entries of its last sweep
  // (handed over once).
  std::function<std::vector<ProbeInfo>(const std::string& networkId)> nodeProbeEntries;
  std::function<std::vector<ProbeInfo>(const std::string& networkId)> takePortProbeEntries;
  // The node of the current online configuration, "" when there is none.
  std::function<std::string()> onlineConfigNodeId;
  std::function<std::shared_ptr<connection::VpnService>()> vpnService;
  std::function<kit::Task<void>()> userDisconnect;
  std::function<kit::Task<void>(QString code)> presentMfaGate;
  // True when a new token pair was obtained for this failure.
  std::function<kit::Task<bool>(neterrors::CallFailure failure)> refreshToken;
  // The port-health reporter's view of the tunnel and its way to the manager;
  // the client fills in the stream, token and VPN service parts.
  std::function<PortHealthHost()> portHealthHost;
  // Ping on the manager, bounded to 15 s; false when it failed or timed out.
  std::function<kit::Task<bool>()> ping;
  // A fresh X25519 pair; unset: generateWireGuardKeyPair.
  std::function<std::optional<connection::WireGuardKeyPair>()> newKeyPair;
  // Keeps the pair of a fetch (the tunnel model and the stored "grpcPubKey").
  std::function<void(const connection::WireGuardKeyPair&)> storeKeyPair;
  // The WireGuard public key the tunnel model holds, "" when none.
  std::function<std::string()> currentPublicKey;
  connection::ConnectionLog log;
};

class GrpcStreamClient {
 public:
  using DataCallback = ControlStream::DataCallback;
  using ErrorCallback = ControlStream::ErrorCallback;
  using SetupCompleter = kit::Completer<ControlStreamMessage>;

  explicit GrpcStreamClient(GrpcStreamClientDeps deps);
  ~GrpcStreamClient();
  GrpcStreamClient(const GrpcStreamClient&) = delete;
  GrpcStreamClient& operator=(const GrpcStreamClient&) = delete;

  // Opens the stream, or reopens it: the same wrapper when the identity and the
  // SSH session key are unchanged, else a new one. Completes after the first
  // connect. `setupCompleter` gets the first online configuration (not delivered),
  // or an empty message on a disconnect or a time restriction.
  kit::Task<void> initClientNodeOnlineStream(std::string wgPublicKey, std::string networkId, std::string userGroup,
                                             std::string serviceNodeId, bool autoSelect, DataCallback onData,
                                             ErrorCallback onError,
                                             std::optional<SetupCompleter> setupCompleter = std::nullopt);
  kit::Task<void> disposeStream();

  // ---- the online configuration of a connect or a node switch
  static constexpr kit::Duration kSetupTimeout{30'000};
  using OptionalMessage = std::optional<ControlStreamMessage>;
  // Ping (first fetch only), a fresh key pair, then the stream's first online
  // configuration; none when any of it failed or the answer has no endpoint or
  // time stamp.
  kit::Task<OptionalMessage> clientNodeOnline(DataCallback onConfig, ErrorCallback onError, bool autoSelect,
                                              bool isReconnect, std::string networkId, std::string serviceNodeId,
                                              std::string userGroup);
  kit::Task<OptionalMessage> getClientNodeOnlineConfig(DataCallback onConfig, ErrorCallback onError, bool autoSelect,
                                                       bool isReconnect, std::string networkId,
                                                       std::string serviceNodeId, std::string userGroup);
  // The first online configuration of the stream, or an empty message when the
  // setup did not succeed in `setupTimeout`; whichever comes first wins.
  kit::Task<ControlStreamMessage> initAndWaitForSetup(std::string wgPublicKey, std::string networkId,
                                                      std::string userGroup, std::string serviceNodeId,
                                                      bool autoSelect, DataCallback onConfig, ErrorCallback onError,
                                                      bool isReconnect, kit::Duration setupTimeout = kSetupTimeout);
  // Logs what a failed fetch means; "true" for an aborted call, else "false".
  std::string handleOnlineConfigError(const std::string& error);
  // The same key, another node: none unless the answer has a configuration.
  kit::Task<OptionalMessage> switchClientNodeOnline(DataCallback onConfig, bool autoSelect, std::string networkId,
                                                    std::string serviceNodeId, std::string userGroup,
                                                    kit::Duration setupTimeout = kSetupTimeout);
  // Reconnects quietly when the stream has been silent: the VPN service hears of
  // no outage, only of the recovery at the next message.
  kit::Task<void> requestGrpcStreamReconnectNow();
  kit::Task<void> requestGrpcStreamReconnectBurstNow();

  // Set before a stream for an SSH network is opened; cleared by a user stop.
  void setSshSessionPublicKey(std::string key) { sshSessionPublicKey_ = std::move(key); }
  const std::string& sshSessionPublicKey() const { return sshSessionPublicKey_; }

  // Port health, forwarded to the reporter (made on first use).
  void resetPortHealthObservation(const std::string& reason);
  // Stops reporting until the next observation window; `preserveUnhealthy` keeps
  // the overlay and the report target, `keepProbe` the probe.
  void pausePortHealthReporting(bool preserveUnhealthy, const std::string& reason, bool keepProbe = false);
  void beginPortHealthConfigGeneration(const std::string& reason);
  void recordSshSessionEstablished();
  void recordSshEndpointFailure(const std::string& reason);
  // The probe's latest verdict; none before one after a reset.
  std::optional<bool> isPortProbeHealthy() const;
  // The probe concluded that the tunnel is unhealthy; false while it has no verdict.
  bool isUdpProbeUnhealthy() const;
  PortHealthReporter& portHealthReporter();

  // The node the tunnel runs to: the online configuration's, else the stream's;
  // never "Auto", "" when neither names one.
  std::string selectedServerId() const;

  std::shared_ptr<ControlStream> stream() const { return stream_; }
  bool hasConnectionUnhealthyState() const;

 private:
  struct Setup;

  kit::SharedFuture<void> enqueue(std::string label, std::function<kit::Task<void>()> operation);
  static kit::Task<void> runTurn(GrpcStreamClient* self, kit::SharedFuture<void> previous,
                                 kit::Completer<void> turnDone, kit::Completer<void> caller, std::string label,
                                 std::function<kit::Task<void>()> operation);
  kit::Task<void> open(StreamIdentity identity, std::shared_ptr<Setup> setup);
  kit::Task<void> dispose();
  kit::Task<ControlStream::StreamPtr> startStream(StreamIdentity identity, ControlStream::ChannelPtr channel);
  void handleData(const std::shared_ptr<Setup>& setup, const ControlStreamMessage& message);
  kit::Task<void> handleError(std::shared_ptr<Setup> setup, std::exception_ptr error, std::string stack);
  kit::Task<void> handleDone(std::shared_ptr<Setup> setup);
  // Every connect's wait for its first configuration ends now, empty.
  void endSetupWaits();
  void streamOutage(std::exception_ptr error);
  void streamRecovered();
  std::shared_ptr<connection::VpnService> vpnService() const;
  static kit::Task<void> expireSetup(GrpcStreamClient* self, std::weak_ptr<bool> alive, SetupCompleter setup);

  GrpcStreamClientDeps deps_;
  std::unique_ptr<PortHealthReporter> reporter_;
  std::shared_ptr<ControlStream> stream_;
  std::string sshSessionPublicKey_;
  std::string streamSshPublicKey_;
  bool hiddenReconnectPending_ = false;
  // The set-up waits of the connects under way, by a number of their own.
  std::map<std::uint64_t, SetupCompleter> setupWaits_;
  std::uint64_t lastSetupWait_ = 0;
  kit::SharedFuture<void> tail_{nullptr};
  // Handlers given to the stream check it: the stream may outlive the client.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yarv
