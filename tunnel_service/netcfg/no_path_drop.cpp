// Drop routes that keep a bypass target off the tunnel while the physical path is gone.
#include <fmt/format.h>

#include "tunnel_service/netcfg/ipv4_text.h"
#include "tunnel_service/netcfg/network_configurator.h"

namespace tunnelsvc {

namespace {

// Loses to every other route to the same host.
constexpr std::uint32_t kNoPathDropMetric = 0xFFFFFFFF;

// Adding and removing both build the row here, so the `==` search through `noPathDrops_` finds
// what was recorded. No interface is set on it.
platform::RouteRow noPathDropRow(const platform::Ipv4Bytes& target) {
  platform::RouteRow row;
  row.destination = target;
  row.prefixLength = 32;
  row.metric = kNoPathDropMetric;
  return row;
}

}  // namespace

// Within a routing table a /32 wins over a wider route whatever the metrics, so the drop beats a
// tunnel default route; against another /32 to the same host its metric, the largest 32-bit value,
// makes it lose.
bool NetworkConfigurator::addNoPathDrop(const std::string& target) {
  auto address = parseDottedIpv4(target);
  if (!address) {
    log("netcfg: bad bypass ip " + target);
    return false;
  }
  const platform::RouteRow row = noPathDropRow(*address);
  int err = backends_.net->addUnreachableRoute(row);
  if (err != 0 && !platform::isAlreadyExistsError(err)) {
    log(fmt::format("netcfg: no-path drop for {} err={}", target, unsigned(err)));
    return false;
  }
  // A repeated call finds our own row already present; returning here keeps the first record with
  // its `ours` flag and avoids a duplicate.
  for (const auto& recorded : noPathDrops_)
    if (recorded.row == row) return true;
  noPathDrops_.push_back(InstalledRoute{row, err == 0});
  if (err == 0) log("netcfg: no-path drop added for " + target);
  return true;
}

void NetworkConfigurator::removeNoPathDrop(const std::string& target) {
  auto address = parseDottedIpv4(target);
  if (!address) return;
  const platform::RouteRow row = noPathDropRow(*address);
  for (auto it = noPathDrops_.begin(); it != noPathDrops_.end(); ++it) {
    if (!(it->row == row)) continue;
    if (it->ours) {
      int err = backends_.net->deleteUnreachableRoute(row);
      if (err && !platform::isNotFoundError(err))
        log(fmt::format("netcfg: delete no-path drop err={}", unsigned(err)));
    }
    // The record goes even when the deletion failed. Returning right after `erase` matters because
    // `it` is no longer valid.
    noPathDrops_.erase(it);
    return;
  }
}

void NetworkConfigurator::removeNoPathDrops() {
  // Rows that were found already present are forgotten without being deleted.
  for (auto it = noPathDrops_.rbegin(); it != noPathDrops_.rend(); ++it) {
    if (!it->ours) continue;
    int err = backends_.net->deleteUnreachableRoute(it->row);
    if (err && !platform::isNotFoundError(err))
      log(fmt::format("netcfg: delete no-path drop err={}", unsigned(err)));
  }
  noPathDrops_.clear();
}

}  // namespace tunnelsvc
