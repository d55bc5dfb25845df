/*
 * Ties the lifetime of four native channels to plug-in objects. Each constructor passes its
 * dependencies to a registration function, and each destructor clears the handler under the
 * matching channel name. The stored messenger reference is what the destructors work through, so
 * the messenger must outlive the plug-ins.
 */
#include "runner/channels/native_plugins.h"

#include "runner/native/dns_split/dns_split_channel.h"
#include "runner/native/network_usage/network_usage_channel.h"
#include "runner/native/traffic_obfuscation/traffic_obfuscation_channel.h"
#include "ui_engine/channels/event_channel.h"
#include "ui_engine/channels/method_channel.h"

namespace runner {

DnsSplitPlugin::DnsSplitPlugin(uiengine::BinaryMessenger& messenger, std::shared_ptr<dns::DnsSplitCommands> commands)
    : messenger_(messenger) {
  dns::registerDnsSplitChannel(messenger, std::move(commands));
}

// The name must be the one the registration used, or the old handler would stay in place.
DnsSplitPlugin::~DnsSplitPlugin() { uiengine::MethodChannel(messenger_, dns::kDnsSplitChannel).setMethodCallHandler({}); }

PowerEventsPlugin::PowerEventsPlugin(uiengine::BinaryMessenger& messenger, power::SleepWatchFactory makeWatch)
    : messenger_(messenger) {
  power::RegisterForPowerEvents(&messenger, std::move(makeWatch));
}

// This channel carries a stream of events, so a stream handler is cleared here instead of a
// method-call handler.
PowerEventsPlugin::~PowerEventsPlugin() {
  uiengine::EventChannel(messenger_, power::kPowerEventsChannel).setStreamHandler({});
}

// The counters are passed by reference and remain the caller's; the plug-in takes no ownership of
// them.
NetworkUsagePlugin::NetworkUsagePlugin(uiengine::BinaryMessenger& messenger, usage::NetworkUsageCounters& counters)
    : messenger_(messenger) {
  usage::registerNetworkUsageChannel(messenger, counters);
}

NetworkUsagePlugin::~NetworkUsagePlugin() {
  uiengine::MethodChannel(messenger_, usage::kNetworkUsageChannel).setMethodCallHandler({});
}

TrafficObfuscationPlugin::TrafficObfuscationPlugin(uiengine::BinaryMessenger& messenger,
                                                   std::shared_ptr<obfuscation::TrafficObfuscation> obfuscation)
    : messenger_(messenger) {
  obfuscation::registerTrafficObfuscationChannel(messenger, std::move(obfuscation));
}

TrafficObfuscationPlugin::~TrafficObfuscationPlugin() {
  uiengine::MethodChannel(messenger_, obfuscation::kTrafficObfuscationChannel).setMethodCallHandler({});
}

}  // namespace runner
