// Node lists per network for 120 s, so a list shows at once while a fresh one loads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/network_list/network_models.h"

namespace connection {

class NetworkNodeMemoryCache {
 public:
  static constexpr kit::Duration kTtl = std::chrono::seconds(120);

  explicit NetworkNodeMemoryCache(ConnectionLog log = {}) : log_(std::move(log)) {}

  // A copy of a fresh entry's nodes; an entry 120 s old or older is dropped.
  std::optional<std::vector<ServiceNodeInfo>> getNetworkNodes(const std::string& networkId);
  // Whether a fresh entry is held, without logging or dropping anything.
  const std::vector<ServiceNodeInfo>* peekFresh(const std::string& networkId) const;
  void saveNetworkNodes(const std::string& networkId, std::vector<ServiceNodeInfo> nodes);
  std::vector<std::string> getCachedNetworkIds() const;
  void remove(const std::string& networkId) { entries_.erase(networkId); }
  void clearAllCache() { entries_.clear(); }

 private:
  struct CacheEntry {
    std::vector<ServiceNodeInfo> nodes;
    kit::MonoTime savedAt;
  };
  ConnectionLog log_;
  std::map<std::string, CacheEntry> entries_;
};

}  // namespace connection
