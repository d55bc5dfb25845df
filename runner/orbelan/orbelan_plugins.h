// The plug-ins the orbelan program adds to the runner's own channels.
#pragma once

#include "ui_engine/channels/plugin_registry.h"

namespace runner {

// The tunnel plug-in, with a starter for a root session where nothing listens on
// the service's socket; what it starts is recorded in the runner's runtime folder.
void registerOrbelanPlugins(uiengine::PluginRegistry& registry);

}  // namespace runner
