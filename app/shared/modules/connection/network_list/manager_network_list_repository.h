// The network and node lists of the signed-in account, fetched through the user
// repository (the manager's call layer).
#pragma once

#include "app/shared/modules/connection/network_list/network_list_repository.h"

namespace app {
class UserRepository;
}

namespace connection {

class ManagerNetworkListRepository final : public NetworkListRepository {
 public:
  explicit ManagerNetworkListRepository(app::UserRepository& users) : users_(users) {}

  bool hasAccessToken() const override;
  int64_t apiGeneration() const override;
  kit::Task<ManagerAnswer<std::vector<NetworkInfo>>> getNetworkList(neterrors::CallContext context = {}) override;
  kit::Task<ManagerAnswer<std::vector<ServiceNodeInfo>>> getServiceNodeList(
      std::string networkId, int maxRetries, std::optional<kit::Duration> timeout,
      neterrors::CallContext context = {}) override;

 private:
  app::UserRepository& users_;
};

}  // namespace connection
