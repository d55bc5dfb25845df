// Names of the tunnel plug-in's channels, shared by the application and the
// native plug-in: one namespace prefix, then the channel's own last component.
#pragma once

#include <string>

namespace yarv {

inline constexpr const char* kTunnelPluginChannelPrefix = "io.orbelan.tunnel_plugin";

inline std::string tunnelPluginChannelName(const char* lastComponent) {
  return std::string(kTunnelPluginChannelPrefix) + "/" + lastComponent;
}

inline std::string wgcontrolChannelName() { return tunnelPluginChannelName("wgcontrol"); }
inline std::string tunnelLogChannelName() { return tunnelPluginChannelName("log"); }
inline std::string wgstageChannelName() { return tunnelPluginChannelName("wgstage"); }
inline std::string grpcStreamChannelName() { return tunnelPluginChannelName("grpc_stream"); }

// The error code of a call the plug-in cannot make because no tunnel service is
// installed; its message says how to install one.
inline constexpr const char* kTunnelServiceNotInstalledCode = "tunnelServiceNotInstalled";

}  // namespace yarv
