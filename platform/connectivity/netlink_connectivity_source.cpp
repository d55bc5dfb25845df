/*
 * Builds the list of usable link kinds by joining the link and address tables of the NetLayer, and
 * turns its change notices into reports of a changed list. Each notice runs the whole query again
 * and compares the result with the last one.
 */
#include <algorithm>
#include <mutex>

#include "platform/connectivity/connectivity_source.h"

namespace platform {

namespace {

class NetlinkConnectivitySource final : public ConnectivitySource {
 public:
  NetlinkConnectivitySource(std::shared_ptr<NetLayer> layer, std::string sysfsNet)
      : layer_(std::move(layer)), sysfsNet_(std::move(sysfsNet)) {}

  std::optional<std::vector<LinkKind>> query() override {
    std::vector<LinkInfo> links;
    std::vector<AddressRow> addresses;
    if (layer_->listLinks(&links) != 0 || layer_->listAddresses(&addresses) != 0) return std::nullopt;
    std::vector<LinkKind> kinds;
    for (const auto& link : links) {
      if (link.type == LinkType::Loopback || !link.operUp) continue;
      const bool addressed = std::any_of(addresses.begin(), addresses.end(), [&](const AddressRow& row) {
        return row.ifIndex == link.index && !(row.address[0] == 169 && row.address[1] == 254);
      });
      if (!addressed) continue;
      const LinkKind kind = classifyLink(sysfsNet_, link.name);
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    if (kinds.empty()) kinds.push_back(LinkKind::none);
    return kinds;
  }

  std::unique_ptr<ChangeSubscription> watch(std::function<void(std::vector<LinkKind>)> onChange) override {
    auto last = std::make_shared<std::pair<std::mutex, std::optional<std::vector<LinkKind>>>>();
    // The baseline for the first comparison. If this query fails it stays empty, and the first
    // later query that works is reported.
    last->second = query();
    int err = 0;
    // The callback holds a bare this pointer, so the source must outlive the subscription.
    return layer_->subscribe(
        kInterfaceChanges,
        [this, last, onChange] {
          auto now = query();
          // A failed query reports nothing and keeps the last list for the next comparison.
          if (!now) return;
          {
            std::lock_guard lock(last->first);
            if (last->second == now) return;  // an equal list is not reported again
            last->second = now;
          }
          // Called with the mutex released, so a slow receiver does not hold it.
          onChange(*now);
        },
        &err);
  }

 private:
  std::shared_ptr<NetLayer> layer_;
  std::string sysfsNet_;
};

}  // namespace

std::unique_ptr<ConnectivitySource> makeNetlinkConnectivitySource(std::shared_ptr<NetLayer> layer,
                                                                  std::string sysfsNet) {
  return std::make_unique<NetlinkConnectivitySource>(std::move(layer), std::move(sysfsNet));
}

}  // namespace platform
