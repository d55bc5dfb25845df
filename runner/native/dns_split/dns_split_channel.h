// The "DNS_split_commands" channel: runDNSSetCommand, removeDnsRule and
// repairDnsComponents, one at a time in arrival order, never blocking the loop.
#pragma once

#include <memory>

#include "runner/native/dns_split/dns_split_commands.h"
#include "ui_engine/channels/binary_messenger.h"

namespace runner::dns {

inline constexpr const char* kDnsSplitChannel = "DNS_split_commands";

// Serves the channel on `messenger` until it is destroyed or the handler is replaced.
void registerDnsSplitChannel(uiengine::BinaryMessenger& messenger, std::shared_ptr<DnsSplitCommands> commands);

}  // namespace runner::dns
