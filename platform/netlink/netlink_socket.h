#pragma once

#include <linux/netlink.h>

#include <functional>

struct mnl_socket;

namespace platform {

// One rtnetlink socket in the calling thread's network namespace, for request and
// answer exchanges.
class NetlinkSocket {
 public:
  NetlinkSocket();
  ~NetlinkSocket();
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;

  // 0 when the socket is usable, else the errno of opening it.
  int openError() const { return openError_; }

  // Sends the request and reads every answer until the acknowledgement or the end of
  // the dump. `onMessage` sees each data message. Returns 0 or a positive errno.
  int transact(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& onMessage = {});

 private:
  mnl_socket* socket_ = nullptr;
  unsigned portId_ = 0;
  unsigned nextSequence_ = 1;
  int openError_ = 0;
};

}  // namespace platform
