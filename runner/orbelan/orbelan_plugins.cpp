/*
 * Registers the tunnel plug-in with a starter built from the default service command and a process
 * record file in the runtime folder, whose location is read when this function runs.
 */
#include "runner/orbelan/orbelan_plugins.h"

#include <memory>

#include "plugins/tunnel/service_starter.h"
#include "plugins/tunnel/tunnel_plugin.h"
#include "runner/native/runtime_folder/runtime_folder.h"

namespace runner {

void registerOrbelanPlugins(uiengine::PluginRegistry& registry) {
  tunnelplugin::registerTunnelPlugin(
      registry.registrarFor(tunnelplugin::kTunnelPluginName),
      {.starter = std::make_shared<tunnelplugin::ProgramServiceStarter>(tunnelplugin::defaultServiceCommand(),
                                                                        runtimeFolder() + "/tunnel-service.pids")});
}

}  // namespace runner
