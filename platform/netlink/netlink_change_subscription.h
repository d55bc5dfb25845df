#pragma once

#include <functional>
#include <memory>

#include "platform/netlink/net_layer.h"

namespace platform {

// A NETLINK_ROUTE socket joined to the multicast groups of `kinds`, read on a thread
// of its own; an eventfd stops it. Returns null and sets `*err` on failure.
std::unique_ptr<ChangeSubscription> openChangeSubscription(unsigned kinds, std::function<void()> onChange,
                                                           int* err);

}  // namespace platform
