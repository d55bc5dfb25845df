// The application's side of the tunnel plug-in's "wgcontrol" method channel, and
// the one shared instance of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/kit/subscription.h"
#include "app/yarv/tunnel_plugin/vpn_stage.h"
#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/event_channel.h"
#include "ui_engine/channels/method_channel.h"
#include "ui_engine/codec/platform_error.h"

namespace yarv {

// An answer of the native side, or the platform error it raised (a missing plug-in
// is an error with the channel layer's code).
template <typename T>
struct TunnelCall {
  T value{};
  std::optional<uiengine::PlatformError> error;
  bool ok() const { return !error.has_value(); }
};

struct SshStartArguments {
  std::string clientPrivateKey;  // empty: the tunnel service uses its own session key
  std::string clientVirtualIp;
  std::vector<std::string> dnsServers;
  std::string endpoint;  // "host:port"
  int64_t generation = 0;
  std::string hostKey;
  std::vector<std::string> managerIps;
  std::vector<std::string> proxyCidrs;
  std::string serviceVirtualIp;
};

// The "wgApplyConfig" arguments; the keep-alive is not the caller's to choose.
struct WireGuardApplyArguments {
  std::vector<std::string> allowedIps;
  std::string clientAddress;  // with its prefix length
  std::vector<std::string> dnsServers;
  std::string endpointIp;
  int64_t endpointPort = 0;
  int64_t generation = 0;
  std::vector<std::string> managerIps;
  int64_t mtu = 1280;
  std::string peerPublicKey;
  std::vector<uint8_t> privateKey;  // the 32 raw key bytes; wiped with the arguments' owner
  std::string serviceVirtualIp;
};

inline constexpr int32_t kTunnelMtu = 1280;
inline constexpr int32_t kPersistentKeepalive = 15;

// The relayed control-stream events of "grpc_stream": each event as a map with
// text keys (anything but a map reads as an empty map).
class GrpcEventStream {
 public:
  struct Handlers {
    std::function<void(const uiengine::ValueMap& event)> onEvent;
    std::function<void(const uiengine::PlatformError& error)> onError;
  };
  explicit GrpcEventStream(uiengine::BinaryMessenger& messenger) : messenger_(&messenger) {}
  // Each listen is a new subscription; the channel keeps only the newest one.
  kit::Subscription listen(Handlers handlers) const;
  static uiengine::ValueMap eventMap(const uiengine::Value& event);

 private:
  uiengine::BinaryMessenger* messenger_;
};

class TunnelPluginChannel {
 public:
  explicit TunnelPluginChannel(uiengine::BinaryMessenger* messenger);
  ~TunnelPluginChannel();

  // "initialize" with the tunnel's service name as both description and service
  // name; the native side answers nothing (value true once it answered).
  QCoro::Task<TunnelCall<bool>> initialize(std::string serviceName);
  // The native stages from the "wgstage" event channel, each code read as stage()
  // reads it. Every listener shares one listen on the channel (the channel layer
  // keeps only the newest listen per side); it ends with the last listener.
  kit::Subscription vpnStageSnapshot(std::function<void(const VpnStage&)> listener);

  QCoro::Task<TunnelCall<bool>> stopVpn(bool preserveConnectionIntent = false);
  QCoro::Task<TunnelCall<bool>> sshStop(std::string reason);
  QCoro::Task<TunnelCall<bool>> startSshTunnel(SshStartArguments arguments);
  QCoro::Task<TunnelCall<bool>> sshStreamState(int64_t generation, std::string state);
  QCoro::Task<TunnelCall<VpnStage>> stage();
  QCoro::Task<TunnelCall<bool>> stopTrafficCounter();
  QCoro::Task<TunnelCall<bool>> startTrafficCounter();
  // "wgApplyConfig"; true when the tunnel service took the configuration.
  QCoro::Task<TunnelCall<bool>> applyWireGuardConfig(WireGuardApplyArguments arguments);
  // The tunnel service's state map; empty when the answer is null.
  QCoro::Task<TunnelCall<uiengine::ValueMap>> sshGetState();
  // The SSH session's public key; none when the answer is null.
  QCoro::Task<TunnelCall<std::optional<std::string>>> sshGetPublicKey();
  // A copy of a map answer; anything else is an empty map.
  QCoro::Task<TunnelCall<uiengine::ValueMap>> getState();
  // Nothing to ask on this platform: completes with none.
  QCoro::Task<TunnelCall<std::optional<std::string>>> getLastStartError();
  // None when there is no engine to listen on.
  std::optional<GrpcEventStream> grpcStream() const;
  // Nothing is pending on this platform; the native side is not asked.
  bool clearPendingGrpcEvents() const { return false; }
  int drainPendingGrpcEvents() const { return 0; }

  // The "sshStart" argument map, keys in the order the native side reads them.
  static uiengine::ValueMap sshStartMap(const SshStartArguments& arguments);
  // The "wgApplyConfig" argument map, keys in the order the native side reads them.
  static uiengine::ValueMap wireGuardApplyMap(const WireGuardApplyArguments& arguments);

 private:
  QCoro::Task<uiengine::MethodResult> send(std::string method, uiengine::Value arguments);

  struct StageBroadcast;

  uiengine::BinaryMessenger* messenger_;
  std::shared_ptr<StageBroadcast> stages_;
};

// The one TunnelPluginChannel of the process, over the messenger the runner set.
class TunnelPlugin {
 public:
  // The engine's messenger; set before the first registerWith().
  static void useMessenger(uiengine::BinaryMessenger* messenger);
  // Creates the channel when none exists yet.
  static TunnelPluginChannel& registerWith();
  static TunnelPluginChannel& instance() { return registerWith(); }

 private:
  static uiengine::BinaryMessenger*& messenger();
  static std::unique_ptr<TunnelPluginChannel>& slot();
};

}  // namespace yarv
