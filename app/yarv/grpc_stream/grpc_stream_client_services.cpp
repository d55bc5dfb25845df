/*
 * Binds the control stream client's hooks to the application's live objects. One function fills a
 * struct of callbacks, which forward to singletons, to objects found through the locator, or to
 * the gRPC client passed in. Most lookups run when a hook is called, so a hook sees what is
 * registered at that moment, and those that use the network or controller fall back to a default
 * or do nothing when it is absent. The port health hook returns a second set of callbacks, through
 * which the reporter reads tunnel state and sends its reports over the same client.
 */
#include "app/yarv/grpc_stream/grpc_stream_client_services.h"

#include "app/kit/locator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/latency/port_sweep.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/net/grpc_client/channel_calls.h"
#include "app/shared/net/grpc_client/grpc_channel_factory.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "app/shared/net/repository/unary_call.h"
#include "app/yarv/grpc_stream/port_health_reporter.h"

namespace yarv {

// The hooks keep the client's plain address, so the client must outlive the returned struct and
// the callbacks copied from it. The channel factory is held by shared pointer instead. The virtual
// network is stored here once, while the hooks below look it up again on each call.
GrpcStreamClientDeps applicationStreamClientDeps(orbelan::net::GrpcClient& client,
                                                 std::shared_ptr<orbelan::net::GrpcChannelFactory> channels) {
  GrpcStreamClientDeps deps;
  // Registered before the client.
  deps.virtualNetwork = kit::Locator::instance().find<connection::VirtualNetwork>();
  orbelan::net::GrpcClient* grpcClient = &client;
  deps.newChannel = [grpcClient, channels]() -> kit::Task<std::shared_ptr<grpc::Channel>> {
    // Host, port, TLS flag and dial address are read after this wait, so the channel is built from
    // the values in place once it has finished.
    co_await grpcClient->ensureManagerDialAddresses();
    co_return channels->createChannel(grpcClient->host(), grpcClient->grpcPort(), grpcClient->useTls().value(),
                                      grpcClient->managerDialAddress());
  };
  deps.accessToken = [] { return app::UserLoginStorage::getAccessToken().toStdString(); };
  deps.nodeProbeEntries = [](const std::string& networkId) {
    return connection::NodeLatencyManager::instance().probeInfoSnapshotFor(networkId);
  };
  deps.takePortProbeEntries = [](const std::string& networkId) {
    return connection::PortSweep::instance().takeEntriesFor(networkId);
  };
  deps.onlineConfigNodeId = [] {
    auto network = kit::Locator::instance().find<connection::VirtualNetwork>();
    return network ? network->connectionResponse.value().onlineconfig().servicenodeid() : std::string();
  };
  deps.vpnService = [] { return kit::Locator::instance().find<connection::VpnService>(); };
  deps.userDisconnect = []() -> kit::Task<void> {
    if (auto controller = kit::Locator::instance().find<connection::VpnConnectionController>()) {
      co_await controller->userDisconnect();
    }
  };
  deps.presentMfaGate = [](QString code) -> kit::Task<void> {
    co_await app::MfaGatekeeper::instance().handleErrorCode(std::move(code));
  };
  deps.refreshToken = [grpcClient](neterrors::CallFailure failure) -> kit::Task<bool> {
    auto interceptor = app::TokenRefreshInterceptor::shared(*grpcClient);
    co_return co_await interceptor->handleTokenRefresh(std::move(failure));
  };
  deps.ping = [grpcClient]() -> kit::Task<bool> {
    auto context = std::make_shared<grpc::ClientContext>();
    // A gRPC deadline is a point in time, not a duration, so the 15 seconds start here. A peer
    // that stays silent past it yields a failed status and the hook returns false.
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(15));
    grpc::Status status = co_await orbelan::net::callPing(grpcClient->stub(), context);
    co_return status.ok();
  };
  // Without a registered network only the public key is kept, in login storage. The private key
  // goes to the network object alone.
  deps.storeKeyPair = [](const connection::WireGuardKeyPair& pair) {
    if (auto network = kit::Locator::instance().find<connection::VirtualNetwork>()) {
      network->clientPubKey = pair.publicKey;
      network->clientPrivateKey = pair.privateKey;
    }
    app::UserLoginStorage::setGrpcPubKey(QString::fromStdString(pair.publicKey));
  };
  deps.currentPublicKey = [] {
    auto network = kit::Locator::instance().find<connection::VirtualNetwork>();
    return network ? network->clientPubKey : std::string();
  };
  deps.portHealthHost = [grpcClient] {
    PortHealthHost host;
    // Reads the network afresh on each call, so the reporter follows a changed endpoint or
    // provider without being rebuilt.
    host.tunnel = [] {
      PortHealthTunnel tunnel;
      if (auto network = kit::Locator::instance().find<connection::VirtualNetwork>()) {
        tunnel.provider = network->tunnelProvider;
        tunnel.serviceVirtualIP = network->serviceVirtualIP.value();
        tunnel.probePort = network->probePort;
        tunnel.endpoint = network->endpoint;
      }
      return tunnel;
    };
    const auto controller = [] { return kit::Locator::instance().find<connection::VpnConnectionController>(); };
    host.updateUdpProbeLatency = [controller](int ms) {
      if (auto c = controller()) c->updateUdpProbeLatency(ms);
    };
    // Not through the retrying call path: the reporter retries on its own.
    host.sendReport = [grpcClient](PortReportRequest request, std::string token) -> kit::Task<PortReportOutcome> {
      auto outcome = co_await app::callUnary(grpcClient->stub(), &app::YarvAsync::ClientReport, std::move(request),
                                             app::CallOptions{std::chrono::milliseconds(3000), std::move(token)});
      // The message of a failed call is what classifyPortReportFailure later sorts into a log
      // label; success carries an empty one.
      co_return PortReportOutcome{outcome.ok(), outcome.ok() ? std::string() : outcome.status.error_message()};
    };
    return host;
  };
  return deps;
}

}  // namespace yarv
