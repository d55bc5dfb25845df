#include "runner/single_instance/handover_client.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "runner/single_instance/handover_frame.h"
#include "runner/single_instance/peer_credentials.h"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passed: the poll's revents, or 0.
short waitFor(int fd, short events, Clock::time_point deadline) {
  pollfd ready{fd, events, 0};
  int n = 0;
  do {
    n = ::poll(&ready, 1, millisecondsUntil(deadline));
  } while (n < 0 && errno == EINTR);
  return n > 0 ? ready.revents : 0;
}

// A non-blocking socket connected to `path`, or -1 with errno. An instance that
// does not accept and whose queue is full answers EAGAIN instead of holding us.
int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno == EINPROGRESS ? EAGAIN : errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const std::string& bytes, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (waitFor(fd, POLLOUT, deadline) == 0) {
        errno = ETIMEDOUT;
        return false;
      }
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string handOver(const std::string& socketPath, const std::string& link, const HandOverOptions& options) {
  std::string payload = link;
  if (payload.size() + 1 > kMaxHandOverLength) {
    std::fprintf(stderr, "The link is too long to hand over; raising the running window only\n");
    payload.clear();
  }

  const auto deadline = Clock::now() + options.retryFor;
  Fd socket;
  for (;;) {
    socket.fd = connectTo(socketPath);
    if (socket.fd >= 0) break;
    const int error = errno;
    // Refused or missing: the instance is still starting; a full queue: it is busy
    // or stopped. Anything else will not heal.
    if ((error != ECONNREFUSED && error != ENOENT && error != EAGAIN) || Clock::now() >= deadline) {
      return fmt::format("the running instance does not answer on {}: {}", socketPath,
                         error == EAGAIN ? "it takes no connections" : std::strerror(error));
    }
    std::this_thread::sleep_for(options.retryInterval);
  }

  const auto uid = peerUid(socket.fd);
  if (!uid || *uid != ::getuid()) {
    return fmt::format("{} belongs to another user; nothing handed over", socketPath);
  }
  // Closing the socket on any failure below tells the instance not to act on the
  // frame should it read it later (a stopped instance that resumes).
  const auto ackDeadline = Clock::now() + options.ackTimeout;
  if (!writeAll(socket.fd, encodeHandOverFrame(payload), ackDeadline)) {
    if (errno == ETIMEDOUT) return "the running instance did not take the hand-over in time";
    return fmt::format("cannot send to the running instance: {}", std::strerror(errno));
  }
  if (waitFor(socket.fd, POLLIN, ackDeadline) == 0) {
    return "the running instance did not acknowledge the hand-over in time";
  }
  char ack = 0;
  if (::recv(socket.fd, &ack, 1, MSG_DONTWAIT) != 1 || ack != kHandOverAck) {
    return "the running instance closed the hand-over without acknowledging it";
  }
  return {};
}

}  // namespace runner
