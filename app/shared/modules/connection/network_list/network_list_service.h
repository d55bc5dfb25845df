// The account's usable networks and each network's nodes, fetched from the
// manager; node-list requests with the same key share one fetch.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/network_list/network_list_repository.h"
#include "app/shared/modules/connection/network_list/network_node_memory_cache.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"

namespace connection {

enum class NetworkListLoadResult { success, failure, aborted };

struct NodeListOutcome {
  std::vector<ServiceNodeInfo> nodes;
  std::optional<std::string> error;  // the manager's message on failure
  bool ok() const { return !error.has_value(); }
};

// A network as the account sees it: the same id is offered once per user group.
struct LogicalNetworkIdentity {
  std::string networkId;
  std::string userGroup;
  friend bool operator==(const LogicalNetworkIdentity&, const LogicalNetworkIdentity&) = default;
};

// Where a switch goes from and to; a node switch keeps the network.
struct LogicalNetworkSwitchIdentity {
  LogicalNetworkIdentity from;
  LogicalNetworkIdentity to;
  bool changesNetwork() const { return !(from == to); }
};

// The first network with this id and, unless `userGroup` is none, this group.
std::optional<NetworkInfo> findLogicalNetwork(const std::vector<NetworkInfo>& networks, const std::string& networkId,
                                              const std::optional<std::string>& userGroup);

// Waits for this device's information before a network list is applied; its
// answer is not used here.
using DeviceInfoWait = std::function<kit::Task<void>()>;

class NetworkListService {
 public:
  NetworkListService(NetworkListRepository& repository, VirtualNetwork& network, NetworkNodeMemoryCache& cache,
                     ConnectionLog log, DeviceInfoWait deviceInfo = {})
      : repository_(repository),
        network_(network),
        cache_(cache),
        log_(std::move(log)),
        deviceInfo_(std::move(deviceInfo)) {}

  kit::Task<NetworkListLoadResult> getNetworkList(neterrors::CallContext context = {});
  // Silent requests (no error toast) and loud ones never share a fetch.
  kit::Task<NodeListOutcome> getServiceNodeList(std::string networkId, int maxRetries = 2,
                                                std::optional<kit::Duration> timeout = std::nullopt,
                                                neterrors::CallContext context = {});
  int64_t networkListRefreshedAtMs() const { return networkListRefreshedAtMs_; }
  int64_t serviceNodeListRefreshedAtMs(const std::string& networkId) const;

 private:
  // generation, network, retries, timeout ms or -1, silent
  using Key = std::tuple<int64_t, std::string, int, int64_t, bool>;

  kit::Task<NodeListOutcome> loadServiceNodeList(std::string networkId, int maxRetries,
                                                 std::optional<kit::Duration> timeout, neterrors::CallContext context);
  void applyNetworkList(const std::vector<NetworkInfo>& list);
  void syncCacheWithNetworkList(const std::vector<NetworkInfo>& list);

  NetworkListRepository& repository_;
  VirtualNetwork& network_;
  NetworkNodeMemoryCache& cache_;
  ConnectionLog log_;
  DeviceInfoWait deviceInfo_;
  int64_t networkListRefreshedAtMs_ = 0;
  std::map<std::string, int64_t> nodeListRefreshedAtMs_;
  std::map<Key, kit::SharedFuture<NodeListOutcome>> nodeListRequestsInFlight_;
};

}  // namespace connection
