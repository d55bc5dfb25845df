/*
 * Reads the uid the kernel keeps for a connected socket's peer; a failed or short answer gives
 * none.
 */
#include "runner/single_instance/peer_credentials.h"

#include <sys/socket.h>

namespace runner {

std::optional<uid_t> peerUid(int socketFd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace runner
