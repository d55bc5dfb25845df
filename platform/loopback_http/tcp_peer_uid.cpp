/*
 * Finds out who owns the far end of a local connection by asking the kernel about the peer's
 * socket over a netlink diagnostics socket. Both addresses of the connection are read, swapped to
 * describe it from the peer's side, and sent as one request; the first reply carries the uid. A
 * step that fails gives none.
 */
#include "platform/loopback_http/tcp_peer_uid.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace platform {

std::optional<uid_t> loopbackPeerUid(int connectedFd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t length = sizeof local;
  if (::getsockname(connectedFd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) {
    return std::nullopt;
  }
  length = sizeof peer;
  if (::getpeername(connectedFd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return std::nullopt;
  // Bounds the wait for the reply to one second, so a missing one cannot hang the caller.
  const timeval limit{1, 0};
  ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  // The peer's own socket: its source is our peer's address, its destination ours.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag this asks for one matching socket, not a listing.
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0U;
  // With our port 40000 and the peer's 51000, the source is 51000 and the destination 40000. The
  // values are already in network byte order, as the request wants them.
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = local.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;

  std::optional<uid_t> uid;
  if (::sendto(diag, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = ::recv(diag, answer, sizeof answer, 0);
    if (got > 0) {
      auto left = static_cast<unsigned int>(got);
      for (auto* message = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(message, left);
           message = NLMSG_NEXT(message, left)) {
        // An error reply has another type and ends up here, leaving uid empty.
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          break;
        }
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        uid = found->idiag_uid;
        break;
      }
    }
  }
  ::close(diag);
  return uid;
}

}  // namespace platform
