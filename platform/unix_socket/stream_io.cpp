/*
 * Moves whole buffers over a stream socket, hiding short transfers, EINTR and full or empty socket
 * buffers from the caller. Both transfers try the socket first and go to waitReady only when it
 * would block, so a stop request is noticed only at that point.
 */
#include "platform/unix_socket/stream_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

// Waits until `fd` is ready for `events`; returns 0, ECANCELED or an errno.
int waitReady(int fd, short events, int stopFd) {
  for (;;) {
    // A negative stopFd leaves the second entry out of the poll, so the wait cannot be stopped.
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    int n = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // Stop is checked before the socket, so it wins when both are ready.
    if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      return ECANCELED;
    }
    if (fds[0].revents != 0) {
      return 0;  // ready, or an error/hang-up that the next call reports
    }
  }
}

}  // namespace

int readExact(int fd, void* buffer, size_t size, int stopFd) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      return ECONNRESET;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return errno;
    }
    if (int err = waitReady(fd, POLLIN, stopFd); err != 0) {
      return err;
    }
  }
  return 0;
}

int writeAll(int fd, const iovec* parts, int count, int stopFd) {
  // A private copy, because the entries are advanced below while the caller's array is const.
  std::vector<iovec> rest(parts, parts + count);
  size_t first = 0;
  while (first < rest.size()) {
    // Without this skip, a tail of empty buffers would make sendmsg return 0 and the loop would
    // never end.
    if (rest[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = rest.data() + first;
    msg.msg_iovlen = rest.size() - first;
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return errno;
      }
      if (int err = waitReady(fd, POLLOUT, stopFd); err != 0) {
        return err;
      }
      continue;
    }
    auto moved = static_cast<size_t>(n);
    // Takes the sent bytes off the front: with buffers of 4 and 10 bytes and 6 sent, the first is
    // finished and the second keeps 8, starting 2 bytes further on.
    while (moved > 0 && first < rest.size()) {
      size_t take = moved < rest[first].iov_len ? moved : rest[first].iov_len;
      rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + take;
      rest[first].iov_len -= take;
      moved -= take;
      if (rest[first].iov_len == 0) {
        ++first;
      }
    }
  }
  return 0;
}

}  // namespace platform
