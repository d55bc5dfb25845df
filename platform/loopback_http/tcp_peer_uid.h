// Which local user holds the other end of a TCP connection over loopback: the owner
// of the peer's socket, as the kernel's socket diagnostics report it.
#pragma once

#include <sys/types.h>

#include <optional>

namespace platform {

// None when the peer's socket is gone already or the kernel does not say.
std::optional<uid_t> loopbackPeerUid(int connectedFd);

}  // namespace platform
