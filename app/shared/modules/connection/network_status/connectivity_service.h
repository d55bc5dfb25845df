// What the connectivity watch needs of the platform: a query of the current link
// kinds and a report of every change, delivered on the loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "platform/connectivity/link_kind.h"

namespace connection {

using LinkKind = platform::LinkKind;

class ConnectivityService {
 public:
  virtual ~ConnectivityService() = default;
  // The current kinds, or nothing when the query failed.
  virtual kit::Task<std::optional<std::vector<LinkKind>>> checkConnectivity() = 0;
  // Reports each changed list on the loop. An empty subscription when watching failed.
  virtual std::optional<kit::Subscription> onConnectivityChanged(
      std::function<void(const std::vector<LinkKind>&)> listener) = 0;
};

// The Linux service over rtnetlink; its thread posts to the Qt loop.
std::unique_ptr<ConnectivityService> makePlatformConnectivityService();

}  // namespace connection
