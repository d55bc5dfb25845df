/*
 * Filters networks by encryption and tunnel type, and keeps one node list per network id, stamped
 * with the process clock when saved. A save replaces the whole entry and so restarts its age; both
 * reads compare that age with kTtl, but only the copying one removes what has expired. The map has
 * no lock, so calls must not overlap between threads.
 */
#include "app/shared/modules/connection/network_list/network_node_memory_cache.h"

#include <QString>

namespace connection {

bool isUsableNetwork(const NetworkInfo& network) {
  if (network.encryption() == "gm") return false;
  // Trimmed and lowercased first, so " SSH " counts as ssh; the encryption test above compares the
  // text exactly.
  const std::string type = QString::fromStdString(network.tunneltype()).trimmed().toLower().toStdString();
  return type == "wireguard" || type == "ssh" || type == "ssh-tun" || type == "sshtun";
}

std::optional<std::vector<ServiceNodeInfo>> NetworkNodeMemoryCache::getNetworkNodes(const std::string& networkId) {
  auto it = entries_.find(networkId);
  if (it == entries_.end()) return std::nullopt;
  // The limit is inclusive: an entry saved 119 s ago is served, one saved exactly 120 s ago is
  // erased.
  if (kit::processClock().now() - it->second.savedAt >= kTtl) {
    entries_.erase(it);
    return std::nullopt;
  }
  log_.info("从内存缓存获取节点: " + networkId + ", 节点数: " + std::to_string(it->second.nodes.size()),
            "Network serviceNodeList");
  return it->second.nodes;
}

const std::vector<ServiceNodeInfo>* NetworkNodeMemoryCache::peekFresh(const std::string& networkId) const {
  auto it = entries_.find(networkId);
  if (it == entries_.end() || kit::processClock().now() - it->second.savedAt >= kTtl) return nullptr;
  // Points into the map, so it is valid only until this entry is replaced, removed, cleared or
  // expired by getNetworkNodes.
  return &it->second.nodes;
}

void NetworkNodeMemoryCache::saveNetworkNodes(const std::string& networkId, std::vector<ServiceNodeInfo> nodes) {
  // Counted before the move below takes the list away.
  const size_t count = nodes.size();
  entries_[networkId] = CacheEntry{std::move(nodes), kit::processClock().now()};
  log_.info("网络节点已缓存: " + networkId + ", 节点数: " + std::to_string(count), "serviceNodeList");
  log_.info("当前内存缓存网络数量: " + std::to_string(entries_.size()), "serviceNodeList");
}

std::vector<std::string> NetworkNodeMemoryCache::getCachedNetworkIds() const {
  std::vector<std::string> ids;
  // Ages are not checked, so ids of expired entries that nobody has read since are listed too.
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

}  // namespace connection
