/*
 * Turns kernel route and link notifications into plain `onChange` calls. openChangeSubscription
 * builds a non-blocking netlink socket and an eventfd, hands both to the subscription object and
 * starts its reader thread. That thread polls both descriptors and runs the callback itself; the
 * destructor writes to the eventfd, joins the thread and then closes both.
 */
#include "platform/netlink/netlink_change_subscription.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

class NetlinkChangeSubscription final : public ChangeSubscription {
 public:
  NetlinkChangeSubscription(mnl_socket* socket, int stopFd, std::function<void()> onChange)
      : socket_(socket), stopFd_(stopFd), onChange_(std::move(onChange)) {}

  // Wakes the poll through the eventfd and joins before closing, so the reader does not poll a
  // closed descriptor. With no thread started, only the closing remains. Must not run on the
  // reader thread, for instance from inside `onChange`, since a thread cannot join itself.
  ~NetlinkChangeSubscription() override {
    if (reader_.joinable()) {
      std::uint64_t one = 1;
      (void)!write(stopFd_, &one, sizeof one);
      reader_.join();
    }
    close(stopFd_);
    mnl_socket_close(socket_);
  }

  // Starts the reader; 0 or an errno value.
  int start() {
    try {
      reader_ = std::thread([this] { readLoop(); });
    } catch (const std::system_error& error) {
      return error.code().value() ? error.code().value() : EAGAIN;
    }
    return 0;
  }

 private:
  void readLoop() {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    pollfd fds[2] = {{mnl_socket_get_fd(socket_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop wins over pending notifications: no callback starts once the eventfd is seen.
      if (fds[1].revents) return;
      if (!fds[0].revents) continue;
      ssize_t n = recv(mnl_socket_get_fd(socket_), buffer.data(), buffer.size(), MSG_DONTWAIT);
      // An overrun (ENOBUFS) lost notifications: that is a change too.
      if (n > 0 || (n < 0 && errno == ENOBUFS)) {
        // One call per datagram, which may hold several changes; its content is not passed on.
        if (onChange_) onChange_();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return;
      }
    }
  }

  mnl_socket* socket_;
  int stopFd_;
  std::function<void()> onChange_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<ChangeSubscription> openChangeSubscription(unsigned kinds, std::function<void()> onChange,
                                                           int* err) {
  unsigned groups = 0;
  if (kinds & kRouteChanges) groups |= RTMGRP_IPV4_ROUTE;
  if (kinds & kInterfaceChanges) groups |= RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  mnl_socket* socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (!socket) {
    *err = errno ? errno : EIO;
    return nullptr;
  }
  if (mnl_socket_bind(socket, groups, MNL_SOCKET_AUTOPID) < 0) {
    *err = errno ? errno : EIO;
    mnl_socket_close(socket);
    return nullptr;
  }
  int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    *err = errno;
    mnl_socket_close(socket);
    return nullptr;
  }
  auto subscription = std::make_unique<NetlinkChangeSubscription>(socket, stopFd, std::move(onChange));
  // The subscription owns both descriptors by now, so a failed start closes them as it goes out of
  // scope.
  if (int startError = subscription->start()) {
    *err = startError;
    return nullptr;
  }
  *err = 0;
  return subscription;
}

}  // namespace platform
