// The tunnel plug-in on the runner's side: serves the application's four
// tunnel channels ("wgcontrol", "log", "wgstage", "grpc_stream") over one
// connection to the tunnel service's socket.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/kit/clock.h"
#include "plugins/tunnel/service_starter.h"
#include "ui_engine/channels/plugin_registry.h"

namespace tunnelplugin {

inline constexpr const char* kTunnelPluginName = "tunnel_plugin";

// "wgApplyConfig" answers false when its tunnel neither came up nor failed by then.
inline constexpr std::chrono::seconds kApplyAnswerLimit{15};
// Every other request of the tunnel service.
inline constexpr std::chrono::seconds kRequestAnswerLimit{15};
// Between "startTrafficCounter" and "stopTrafficCounter": one sample per interval.
inline constexpr std::chrono::seconds kTrafficInterval{1};

struct TunnelPluginOptions {
  std::string socketPath;                   // empty: $ORBELAN_TUNNEL_SOCKET, else the default
  std::shared_ptr<ServiceStarter> starter;  // used only by root, when nothing listens
  std::function<bool()> callerIsRoot;       // empty: the effective uid is 0
  kit::Clock* clock = nullptr;              // empty: the process clock
};

// Sets the channels up on the registrar's messenger; the registry keeps the
// plug-in for the rest of the run.
void registerTunnelPlugin(uiengine::PluginRegistrar& registrar, TunnelPluginOptions options = {});

}  // namespace tunnelplugin
