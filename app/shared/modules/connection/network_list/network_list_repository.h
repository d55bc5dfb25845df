// What the network-list service asks of the manager; the user repository answers
// for it in the application, a fake in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/modules/connection/network_list/network_models.h"
#include "app/shared/net/errors/call_context.h"

namespace connection {

struct ManagerFailure {
  std::string message;
  std::string code;
};

template <typename T>
struct ManagerAnswer {
  std::optional<T> value;  // empty on failure
  ManagerFailure failure;
};

class NetworkListRepository {
 public:
  virtual ~NetworkListRepository() = default;
  virtual bool hasAccessToken() const = 0;
  // Advances on logout and manager change.
  virtual int64_t apiGeneration() const = 0;
  virtual kit::Task<ManagerAnswer<std::vector<NetworkInfo>>> getNetworkList(neterrors::CallContext context = {}) = 0;
  virtual kit::Task<ManagerAnswer<std::vector<ServiceNodeInfo>>> getServiceNodeList(
      std::string networkId, int maxRetries, std::optional<kit::Duration> timeout,
      neterrors::CallContext context = {}) = 0;
};

}  // namespace connection
