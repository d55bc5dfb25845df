// The connectivity service of Linux: which kinds of link are usable now, from
// rtnetlink links and addresses, and a report on every change of that list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/connectivity/link_kind.h"
#include "platform/netlink/net_layer.h"

namespace platform {

class ConnectivitySource {
 public:
  virtual ~ConnectivitySource() = default;
  // The current kinds (one entry per kind, in interface order; [none] without
  // links), or nothing when the query failed.
  virtual std::optional<std::vector<LinkKind>> query() = 0;
  // Calls `onChange` on the subscription's thread whenever the list changes.
  // Null when the subscription cannot be made.
  virtual std::unique_ptr<ChangeSubscription> watch(std::function<void(std::vector<LinkKind>)> onChange) = 0;
};

// A link counts while it is up with carrier and holds an IPv4 address that is not
// link-local; loopback never counts.
std::unique_ptr<ConnectivitySource> makeNetlinkConnectivitySource(std::shared_ptr<NetLayer> layer,
                                                                  std::string sysfsNet = "/sys/class/net");

}  // namespace platform
