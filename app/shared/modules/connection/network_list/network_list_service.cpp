/*
 * Loads networks and nodes through the repository and spreads the results: networks go to the
 * shared VirtualNetwork list, nodes to the memory cache, and both get a refresh time. A network
 * load also prunes cached nodes of networks no longer listed. Node loads run through an in-flight
 * map, so equal requests made while one is running wait for its outcome instead of fetching again.
 */
#include "app/shared/modules/connection/network_list/network_list_service.h"

#include <set>

#include "app/shared/common/app_config_channel/app_config_channel.h"

namespace connection {

// Without a group the first network with the id wins, whichever group it has. An empty group
// string is not the same: it matches only a network whose group is empty.
std::optional<NetworkInfo> findLogicalNetwork(const std::vector<NetworkInfo>& networks, const std::string& networkId,
                                              const std::optional<std::string>& userGroup) {
  for (const auto& n : networks)
    if (n.id() == networkId && (!userGroup || n.usergroup() == *userGroup)) return n;
  return std::nullopt;
}

kit::Task<NetworkListLoadResult> NetworkListService::getNetworkList(neterrors::CallContext context) {
  if (!repository_.hasAccessToken()) co_return NetworkListLoadResult::aborted;
  auto fetch = repository_.getNetworkList(std::move(context));
  ManagerAnswer<std::vector<NetworkInfo>> answer = co_await fetch;
  // The wait is optional and sits between fetch and publication, so observers of the list are
  // notified only after it ends. It also runs when the fetch failed.
  if (deviceInfo_) {
    auto deviceInfo = deviceInfo_();
    co_await deviceInfo;
  }
  app::AppConfigChannel::isDmg();
  if (!answer.value) {
    const auto& f = answer.failure;
    // Failures are told apart by message text. An aborted call returns before the error log and
    // leaves the current list alone.
    if (f.message.find("aborted") != std::string::npos) co_return NetworkListLoadResult::aborted;
    log_.error("Error in get network list: " + f.message + "-" + f.code);
    // Only this failure empties the published list; others keep the previous networks. The node
    // cache and refresh time stay as they were in either case.
    if (f.message.find("does not exist") != std::string::npos) network_.networkList.assign({});
    co_return NetworkListLoadResult::failure;
  }
  std::vector<NetworkInfo> usable;
  for (auto& n : *answer.value)
    if (isUsableNetwork(n)) usable.push_back(std::move(n));
  log_.fileOnly("Visible network count checked", "network.count");
  applyNetworkList(usable);
  // Gets the filtered list, so a network that is no longer usable loses its cached nodes too.
  syncCacheWithNetworkList(usable);
  co_return NetworkListLoadResult::success;
}

void NetworkListService::applyNetworkList(const std::vector<NetworkInfo>& list) {
  if (sameMessageList(network_.networkList.value(), list))
    log_.info("网络列表内容未变化，跳过通知", "serviceNodeList");
  else
    network_.networkList.assign(list);
  // Moves forward even when the list is unchanged, as it records the last successful load and not
  // the last change.
  networkListRefreshedAtMs_ = kit::processClock().wallNowMs();
}

void NetworkListService::syncCacheWithNetworkList(const std::vector<NetworkInfo>& list) {
  const auto cached = cache_.getCachedNetworkIds();
  log_.info("开始同步缓存: 当前网络" + std::to_string(list.size()) + "个, 缓存网络" + std::to_string(cached.size()) + "个",
            "serviceNodeList");
  // One id can be listed for several user groups; the set merges them, and cached nodes stay while
  // at least one group still lists the network.
  std::set<std::string> listed;
  for (const auto& n : list) listed.insert(n.id());
  for (const auto& id : cached) {
    if (listed.count(id) != 0) continue;
    cache_.remove(id);
    log_.info("移除不存在的网络缓存: " + id, "serviceNodeList");
  }
  log_.info("缓存同步完成，剩余缓存网络: " + std::to_string(cache_.getCachedNetworkIds().size()) + "个",
            "serviceNodeList");
}

// Returns 0 for a network whose nodes have not been loaded successfully.
int64_t NetworkListService::serviceNodeListRefreshedAtMs(const std::string& networkId) const {
  auto it = nodeListRefreshedAtMs_.find(networkId);
  return it == nodeListRefreshedAtMs_.end() ? 0 : it->second;
}

kit::Task<NodeListOutcome> NetworkListService::getServiceNodeList(std::string networkId, int maxRetries,
                                                                 std::optional<kit::Duration> timeout,
                                                                 neterrors::CallContext context) {
  // Built before networkId and context are moved from below. The generation keeps a request made
  // after logout from joining a fetch started before it. With no timeout the fourth part is -1, as
  // in (7, "n1", 2, -1, false).
  const Key key{repository_.apiGeneration(), networkId, maxRetries, timeout ? timeout->count() : -1, context.silent};
  if (auto running = nodeListRequestsInFlight_.find(key); running != nodeListRequestsInFlight_.end()) {
    // Holds its own copy of the future, because the request that owns the map entry erases it
    // before completing.
    auto joined = running->second;
    NodeListOutcome shared = co_await joined;
    co_return shared;
  }
  kit::Completer<NodeListOutcome> completer;
  // Registered before the load starts, so equal requests arriving during the wait find it.
  nodeListRequestsInFlight_.emplace(key, completer.future());
  auto load = loadServiceNodeList(std::move(networkId), maxRetries, timeout, std::move(context));
  NodeListOutcome outcome = co_await load;
  // Erased before completion, so a waiter that asks again on resuming starts a new fetch instead
  // of joining the finished one.
  nodeListRequestsInFlight_.erase(key);
  completer.complete(outcome);
  co_return outcome;
}

kit::Task<NodeListOutcome> NetworkListService::loadServiceNodeList(std::string networkId, int maxRetries,
                                                                  std::optional<kit::Duration> timeout,
                                                                  neterrors::CallContext context) {
  if (const auto* cached = cache_.peekFresh(networkId); cached != nullptr && !cached->empty())
    log_.info("使用缓存的节点列表: " + networkId + ", 节点数: " + std::to_string(cached->size()), "serviceNodeList");
  // Fetched even with a fresh cache: callers that want the cached list read it themselves.
  auto fetch = repository_.getServiceNodeList(networkId, maxRetries, timeout, std::move(context));
  ManagerAnswer<std::vector<ServiceNodeInfo>> answer = co_await fetch;
  if (!answer.value) {
    const auto& f = answer.failure;
    if (f.message.find("aborted") == std::string::npos)
      log_.error("Error in get service node list: " + f.message + "-" + f.code);
    // An aborted call is returned as an error as well, only without a log line. Cached nodes and
    // the refresh time are kept.
    co_return NodeListOutcome{{}, f.message};
  }
  log_.fileOnly("Service node count checked", "serviceNode.count");
  nodeListRefreshedAtMs_[networkId] = kit::processClock().wallNowMs();
  // Must come before the move in the return below, which takes the nodes out of the answer.
  cache_.saveNetworkNodes(networkId, *answer.value);
  co_return NodeListOutcome{std::move(*answer.value), std::nullopt};
}

}  // namespace connection
