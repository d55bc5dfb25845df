// The network-list service as the service registry holds it: built from the user
// repository, VirtualNetwork, the node cache and the user model (whose device
// model answers this device's information) that are registered before it.
#pragma once

#include <memory>

#include "app/shared/modules/connection/network_list/manager_network_list_repository.h"
#include "app/shared/modules/connection/network_list/network_list_service.h"

namespace app {
class UserModel;
class UserRepository;
}  // namespace app

namespace connection {

class RegisteredNetworkListService {
 public:
  // Nothing while one of the four is not registered.
  static std::shared_ptr<RegisteredNetworkListService> fromLocator(ConnectionLog log = {});

  NetworkListService& service() { return *service_; }

 private:
  std::shared_ptr<app::UserRepository> users_;
  std::shared_ptr<VirtualNetwork> network_;
  std::shared_ptr<NetworkNodeMemoryCache> cache_;
  std::shared_ptr<app::UserModel> userModel_;
  std::unique_ptr<ManagerNetworkListRepository> repository_;
  std::unique_ptr<NetworkListService> service_;
};

}  // namespace connection
