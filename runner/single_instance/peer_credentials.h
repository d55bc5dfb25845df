// Who is at the other end of a connected Unix socket (SO_PEERCRED).
#pragma once

#include <optional>
#include <sys/types.h>

namespace runner {

std::optional<uid_t> peerUid(int socketFd);

}  // namespace runner
