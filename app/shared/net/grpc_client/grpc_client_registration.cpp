/*
 * Builds the GrpcClient on the first call and puts it in the locator along with the three parts it
 * depends on. The client comes last and takes what put returned for each part, not the caller's
 * pointer, so it works with the instances the locator holds.
 */
#include "app/shared/net/grpc_client/grpc_client_registration.h"

#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/net/grpc_client/history_endpoint_store.h"

namespace orbelan::net {

std::shared_ptr<GrpcClient> registerGrpcClient(kit::Locator& locator, GrpcClientParts parts) {
  // With a client already present the call ends here, and the parts passed in are ignored,
  // loadManagerConfig included.
  if (auto existing = locator.find<GrpcClient>()) {
    return existing;
  }
  // Parts registered before (a test's, or a shell's own) are used as they are.
  GrpcClientServices services;
  services.channels =
      locator.put<GrpcChannelFactory>(parts.channels ? parts.channels : std::make_shared<GrpcChannelFactory>(), {}, true);
  services.resolver =
      locator.put<Ipv4Resolver>(parts.resolver ? parts.resolver : std::make_shared<SystemIpv4Resolver>(), {}, true);
  services.store = locator.put<ManagerEndpointStore>(
      parts.store ? parts.store
                  : std::make_shared<HistoryEndpointStore>(std::make_shared<app::ConnectionHistoryManager>()),
      {}, true);
  services.loadManagerConfig = std::move(parts.loadManagerConfig);
  return locator.put<GrpcClient>(std::make_shared<GrpcClient>(std::move(services)), {}, true);
}

}  // namespace orbelan::net
