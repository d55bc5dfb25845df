// The runner's native operations as plug-ins on the registry: each serves its
// channel for as long as the registry keeps it, and stops serving when destroyed.
#pragma once

#include <memory>

#include "runner/native/dns_split/dns_split_commands.h"
#include "runner/native/network_usage/network_usage_counters.h"
#include "runner/native/power_events/power_event_stream_handler.h"
#include "runner/native/traffic_obfuscation/traffic_obfuscation.h"
#include "ui_engine/channels/plugin_registry.h"

namespace runner {

class DnsSplitPlugin final : public uiengine::Plugin {
 public:
  DnsSplitPlugin(uiengine::BinaryMessenger& messenger, std::shared_ptr<dns::DnsSplitCommands> commands);
  ~DnsSplitPlugin() override;

 private:
  uiengine::BinaryMessenger& messenger_;
};

class PowerEventsPlugin final : public uiengine::Plugin {
 public:
  PowerEventsPlugin(uiengine::BinaryMessenger& messenger, power::SleepWatchFactory makeWatch);
  // Ends a running stream (its cleanup runs).
  ~PowerEventsPlugin() override;

 private:
  uiengine::BinaryMessenger& messenger_;
};

class NetworkUsagePlugin final : public uiengine::Plugin {
 public:
  NetworkUsagePlugin(uiengine::BinaryMessenger& messenger, usage::NetworkUsageCounters& counters);
  ~NetworkUsagePlugin() override;

 private:
  uiengine::BinaryMessenger& messenger_;
};

class TrafficObfuscationPlugin final : public uiengine::Plugin {
 public:
  TrafficObfuscationPlugin(uiengine::BinaryMessenger& messenger,
                           std::shared_ptr<obfuscation::TrafficObfuscation> obfuscation);
  ~TrafficObfuscationPlugin() override;

 private:
  uiengine::BinaryMessenger& messenger_;
};

}  // namespace runner
