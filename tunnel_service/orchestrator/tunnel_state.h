#pragma once

namespace tunnelsvc {

// The tunnel state is held and sent as one of these texts.
namespace tunnel_state {
inline constexpr const char* kIdle = "idle";
inline constexpr const char* kConnecting = "connecting";
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kReconnecting = "reconnecting";
inline constexpr const char* kStopping = "stopping";
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kFailed = "failed";
}  // namespace tunnel_state

}  // namespace tunnelsvc
