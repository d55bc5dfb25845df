#pragma once

#include <string>
#include <string_view>

#include "platform/wireguard/wiped_text.h"

namespace platform {

// Folder of the control sockets; shared by every network namespace.
inline constexpr std::string_view kWireGuardSocketDir = "/var/run/wireguard";

// True for a name that can be an interface name and a socket file name:
// 1 to 15 characters, none of '/', NUL or whitespace, not "." or "..".
bool isValidAdapterName(std::string_view name);

// Control socket path of an adapter; empty for an invalid name.
std::string uapiSocketPath(std::string_view adapterName);

// True when something answers on the adapter's control socket.
bool uapiSocketAnswers(std::string_view adapterName);

// Sends one request and reads the answer up to its terminating blank line.
// Returns 0 or an errno value (connect, I/O, timeout, EPROTO for a truncated answer).
int uapiExchange(std::string_view adapterName, std::string_view request, WipedText* answer);

// "set=1": sends the request and returns the device's errno (0 = applied), or
// the transport's errno when the exchange itself failed.
int uapiSet(std::string_view adapterName, const WipedText& request);

// "get=1": the raw answer (which includes the private key) into `answer`.
int uapiGet(std::string_view adapterName, WipedText* answer);

}  // namespace platform
