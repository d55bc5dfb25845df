/*
 * Sends a state text as a single datagram to the notifier's address, over a socket opened for that
 * send alone; failures come back as a positive errno.
 */
#include "platform/systemd/notify_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/unix_socket/unique_fd.h"

namespace platform {

std::optional<std::string> notifySocketFromEnvironment() {
  const char* env = std::getenv(kNotifySocketEnv);
  if (env == nullptr || *env == '\0') {
    return std::nullopt;
  }
  return std::string(env);
}

int SystemdNotifier::send(const std::string& state) const {
  // Strictly shorter than sun_path, which leaves room for the NUL of a file path.
  if (address_.empty() || address_.size() >= sizeof(sockaddr_un::sun_path) ||
      (address_[0] != '/' && address_[0] != '@')) {
    return EINVAL;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, address_.data(), address_.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  if (address_[0] == '@') {
    addr.sun_path[0] = '\0';  // abstract namespace, no terminating NUL counted
  } else {
    // "/run/n" counts 6 bytes and its NUL, 7 in all; "@n" counts just 2.
    len += 1;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return errno;
  }
  ssize_t n = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&addr), len);
  if (n < 0) {
    return errno;
  }
  // A datagram cannot be continued, so a partial send counts as a failure.
  return static_cast<size_t>(n) == state.size() ? 0 : EMSGSIZE;
}

}  // namespace platform
