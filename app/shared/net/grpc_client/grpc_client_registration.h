#pragma once

// Puts the one manager channel into the service locator, with what it is made of,
// so repositories and services find it by type. Registrations are permanent: the
// channel lives as long as the process.

#include "app/kit/locator.h"
#include "app/shared/net/grpc_client/grpc_client.h"

#include <memory>

namespace orbelan::net {

// Unset parts take their production form: the system's TLS roots, the system
// resolver, and the connection history of the key-value store.
struct GrpcClientParts {
  std::shared_ptr<GrpcChannelFactory> channels;
  std::shared_ptr<Ipv4Resolver> resolver;
  std::shared_ptr<ManagerEndpointStore> store;
  std::function<kit::Task<void>(std::string managerAddress)> loadManagerConfig;
};

// Registers GrpcClient, GrpcChannelFactory, Ipv4Resolver and ManagerEndpointStore;
// when a GrpcClient is already registered, that one is returned and nothing changes.
std::shared_ptr<GrpcClient> registerGrpcClient(kit::Locator& locator = kit::Locator::instance(),
                                               GrpcClientParts parts = {});

}  // namespace orbelan::net
