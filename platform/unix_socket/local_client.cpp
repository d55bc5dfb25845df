/*
 * Connects to a Unix stream socket as a client and moves bytes over the connection. The connect
 * runs while the socket still blocks, so that a send time-out can apply to it, and the descriptor
 * becomes non-blocking only afterwards. Reads and writes then make one transfer per call, repeat
 * it only after a signal, and return failures as negative errno values.
 */
#include "platform/unix_socket/local_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

UniqueFd connectLocal(const std::string& path, std::chrono::milliseconds limit, int* err) {
  sockaddr_un addr{};
  // The strict bound keeps one zero byte after the path in the cleared address.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *err = ENAMETOOLONG;
    return {};
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *err = errno;
    return {};
  }
  // A blocking connect waits while the listener's backlog is full; the send
  // time-out bounds that wait.
  timeval tv{};
  // Splits the limit into whole seconds and the rest: 1500 ms becomes 1 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    *err = errno == EINPROGRESS ? ETIMEDOUT : errno;
    return {};
  }
  // A zero value removes the time-out, which was meant for the connect alone.
  timeval none{};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    *err = errno;
    return {};
  }
  return fd;
}

bool nothingListens(int err) { return err == ENOENT || err == ECONNREFUSED || err == ENOTDIR; }

long readSome(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

long writeSome(int fd, const iovec* parts, int count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

}  // namespace platform
