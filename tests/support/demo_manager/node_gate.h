#pragma once

// The demo's node gate on this machine: a WireGuard client key becomes the
// wireguard-go peer in the nodes' namespace (`wg set`, run without a shell), an
// SSH client key goes into the file the SSH node reads at each sign-in.

#include "tests/support/demo_manager/demo_world.h"

namespace demo {

NodeGate machineNodeGate(const NodeSide& nodes);

}  // namespace demo
