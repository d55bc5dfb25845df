// The channels the runner serves to the application on its side of the link:
// sleep and wake, the native confirmation box, traffic obfuscation, network usage
// and the DNS split.
#pragma once

#include "ui_engine/channels/binary_messenger.h"

class QWidget;

namespace runner {

// `dialogParent` centres the confirmation box; it may be hidden.
void registerRunnerChannels(uiengine::BinaryMessenger& messenger, QWidget* dialogParent);

}  // namespace runner
