/*
 * Runs one request and answer exchange at a time over a blocking rtnetlink socket. The constructor
 * opens and binds it and keeps any errno, which transact then returns. transact sends, then feeds
 * each received buffer to mnl_cb_run until the kernel's acknowledgement or the end of a dump.
 */
#include "platform/netlink/netlink_socket.h"

#include <libmnl/libmnl.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

struct CallbackContext {
  const std::function<void(const nlmsghdr*)>* onMessage;
};

int dataCallback(const nlmsghdr* message, void* data) {
  auto* context = static_cast<CallbackContext*>(data);
  if (context->onMessage && *context->onMessage) (*context->onMessage)(message);
  return MNL_CB_OK;
}

}  // namespace

NetlinkSocket::NetlinkSocket() {
  socket_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!socket_) {
    openError_ = errno ? errno : EIO;
    return;
  }
  if (mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
    openError_ = errno ? errno : EIO;
    mnl_socket_close(socket_);
    socket_ = nullptr;
    return;
  }
  portId_ = mnl_socket_get_portid(socket_);
}

NetlinkSocket::~NetlinkSocket() {
  if (socket_) mnl_socket_close(socket_);
}

// The request must ask for NLM_F_ACK or NLM_F_DUMP: without either, success may bring no closing
// message and the loop would block.
int NetlinkSocket::transact(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& onMessage) {
  if (!socket_) return openError_ ? openError_ : EBADF;
  const unsigned sequence = nextSequence_++;
  // mnl_cb_run rejects answers with another sequence number, so each request gets a fresh one.
  request->nlmsg_seq = sequence;
  request->nlmsg_pid = 0;
  if (mnl_socket_sendto(socket_, request, request->nlmsg_len) < 0) return errno ? errno : EIO;

  std::vector<char> buffer(32768);
  CallbackContext context{&onMessage};
  for (;;) {
    ssize_t received = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
    if (received < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    // Cleared so that a failure without an errno becomes EIO, not a stale value.
    errno = 0;
    int result = mnl_cb_run(buffer.data(), size_t(received), sequence, portId_, dataCallback, &context);
    if (result == MNL_CB_STOP) return 0;
    if (result < 0) return errno ? errno : EIO;
  }
}

}  // namespace platform
