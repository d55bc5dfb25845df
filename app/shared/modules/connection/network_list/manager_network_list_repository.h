// The network and node lists fetched from the manager through the call layer, for
// the signed-in account ("authorization" carries the stored access token).
#pragma once

#include "app/shared/modules/connection/network_list/network_list_repository.h"
#include "app/shared/net/repository/base_repository.h"

namespace connection {

class ManagerNetworkListRepository final : public NetworkListRepository, private app::BaseRepository {
 public:
  explicit ManagerNetworkListRepository(orbelan::net::GrpcClient& client) : app::BaseRepository(client) {}

  bool hasAccessToken() const override;
  int64_t apiGeneration() const override;
  kit::Task<ManagerAnswer<std::vector<NetworkInfo>>> getNetworkList() override;
  kit::Task<ManagerAnswer<std::vector<ServiceNodeInfo>>> getServiceNodeList(
      std::string networkId, int maxRetries, std::optional<kit::Duration> timeout) override;
};

}  // namespace connection
