// How the plug-in's method calls become requests of the tunnel service and how
// the service's replies and events become answers and stage codes. Pure: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "tunnel_service/ipc/message.h"
#include "ui_engine/codec/platform_error.h"
#include "ui_engine/codec/value.h"

namespace tunnelplugin {

// Codes of the errors the plug-in makes up itself (the service's own codes
// pass through unchanged).
inline constexpr const char* kInvalidArgumentCode = "invalidArgument";
inline constexpr const char* kNotInstalledCode = yarv::kTunnelServiceNotInstalledCode;
inline constexpr const char* kAccessDeniedCode = "tunnelServiceAccessDenied";
inline constexpr const char* kUntrustedCode = "tunnelServiceUntrusted";
inline constexpr const char* kStartFailedCode = "tunnelServiceStartFailed";
inline constexpr const char* kUnreachableCode = "tunnelServiceUnreachable";
inline constexpr const char* kConnectionLostCode = "tunnelServiceConnectionLost";

using Request = std::variant<tunnelsvc::Message, uiengine::PlatformError>;

// "applyConfig" for "wireguard" (the arguments of "wgApplyConfig") or "ssh"
// (those of "sshStart"): "generation" and "provider" first, then the known keys
// as text fields, the private key as the blob. Keys the service does not read
// are left out; a value that the message cannot carry is refused.
Request applyConfigRequest(std::string_view provider, const uiengine::Value& arguments);

// The generation of an "applyConfig" request, when it holds a usable one.
std::optional<std::uint64_t> requestGeneration(const tunnelsvc::Message& request);

// "streamState" from the arguments of "sshStreamState".
Request streamStateRequest(const uiengine::Value& arguments);

// "stop"; an empty reason leaves the field out (the service then says "ipc").
tunnelsvc::Message stopRequest(std::optional<std::string> reason);

// Stops for these reasons end the service once the tunnel is down.
bool stopEndsService(const std::optional<std::string>& reason);

tunnelsvc::Message plainRequest(const char* type);
tunnelsvc::Message logPathRequest(const std::string& path);
tunnelsvc::Message loggingEnabledRequest(bool enabled);

bool isOk(const tunnelsvc::Message& reply);
// A refused request as the platform error the caller sees: the service's code.
uiengine::PlatformError refusalOf(const tunnelsvc::Message& reply, std::string_view request);

// The "getState" reply as the map the application reads:
// {state, generation (integer), needsRestart (boolean), lastError (when given)}.
uiengine::Value stateAnswer(const tunnelsvc::Message& reply);
// What a service that has just started would answer.
uiengine::Value freshStateAnswer();

// The stage code of a tunnel state; nothing for a state the table lacks.
std::optional<std::string> stageCodeOf(std::string_view state);

}  // namespace tunnelplugin
