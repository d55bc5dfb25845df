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

}  // namespace yarv
