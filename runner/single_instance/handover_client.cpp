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

// -1 with errno when nobody listens (yet).
int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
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
    // Refused or missing: the instance is still starting. Anything else will not heal.
    if ((error != ECONNREFUSED && error != ENOENT) || Clock::now() >= deadline) {
      return fmt::format("the running instance does not answer on {}: {}", socketPath, std::strerror(error));
    }
    std::this_thread::sleep_for(options.retryInterval);
  }

  const auto uid = peerUid(socket.fd);
  if (!uid || *uid != ::getuid()) {
    return fmt::format("{} belongs to another user; nothing handed over", socketPath);
  }
  if (!writeAll(socket.fd, encodeHandOverFrame(payload))) {
    return fmt::format("cannot send to the running instance: {}", std::strerror(errno));
  }

  pollfd waitFor{socket.fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&waitFor, 1, static_cast<int>(options.ackTimeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return "the running instance did not acknowledge the hand-over in time";
  char ack = 0;
  if (ready < 0 || ::recv(socket.fd, &ack, 1, 0) != 1 || ack != kHandOverAck) {
    return "the running instance closed the hand-over without acknowledging it";
  }
  return {};
}

}  // namespace runner
