// The "traffic_obfuscation" channel: startObfuscation and stopObfuscation.
#pragma once

#include <memory>

#include "runner/native/traffic_obfuscation/traffic_obfuscation.h"
#include "ui_engine/channels/binary_messenger.h"

namespace runner::obfuscation {

// The application's side must open the channel under this same name.
inline constexpr const char* kTrafficObfuscationChannel = "traffic_obfuscation";

void registerTrafficObfuscationChannel(uiengine::BinaryMessenger& messenger,
                                       std::shared_ptr<TrafficObfuscation> obfuscation);

}  // namespace runner::obfuscation
