/*
 * Assembles the network-list service from four shared objects found in the locator and returns it
 * in a holder that shares their ownership. The repository is built first because the service is
 * given a reference to it.
 */
#include "app/shared/modules/connection/network_list/registered_network_list_service.h"

#include "app/kit/locator.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/network_list/device_info_wait.h"
#include "app/shared/net/device/device_model.h"
#include "app/shared/net/user_repository/user_repository.h"

namespace connection {

std::shared_ptr<RegisteredNetworkListService> RegisteredNetworkListService::fromLocator(ConnectionLog log) {
  auto& locator = kit::Locator::instance();
  auto entry = std::make_shared<RegisteredNetworkListService>();
  entry->users_ = locator.find<app::UserRepository>();
  entry->network_ = locator.find<VirtualNetwork>();
  entry->cache_ = locator.find<NetworkNodeMemoryCache>();
  entry->userModel_ = locator.find<app::UserModel>();
  // Tested before the pointers are dereferenced below; the partly filled entry is simply dropped.
  if (!entry->users_ || !entry->network_ || !entry->cache_ || !entry->userModel_) return nullptr;
  entry->repository_ = std::make_unique<ManagerNetworkListRepository>(*entry->users_);
  // The service receives plain references, not shared pointers, so this entry must own what they
  // refer to. Members are destroyed in reverse order of declaration: service_ goes first, then
  // repository_, then the shared objects.
  entry->service_ = std::make_unique<NetworkListService>(*entry->repository_, *entry->network_, *entry->cache_,
                                                         std::move(log),
                                                         currentDeviceInfoWait(app::attachDeviceModel(*entry->userModel_)));
  return entry;
}

}  // namespace connection
