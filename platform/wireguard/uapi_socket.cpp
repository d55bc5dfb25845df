/*
 * Carries control requests to an adapter's Unix socket and collects the answers. Each exchange
 * opens its own connection, sends the whole request, reads until the blank line and closes again,
 * so no state is kept between calls. One deadline covers sending and receiving together. uapiSet
 * also decodes the answer into a single errno, while uapiGet hands the raw text to its caller.
 */
#include "platform/wireguard/uapi_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

#include "platform/wireguard/uapi_codec.h"

namespace platform {
namespace {

constexpr int kIoTimeoutMs = 5000;
// The read-back holds every allowed IP of the configuration, one line of at most
// 30 bytes ("allowed_ip=255.255.255.255/32\n") each. A configuration arrives in
// one pipe frame of at most 1 MiB, where an allowed IP takes at least 10 bytes
// ("0.0.0.0/0,"): at most 104858 of them, about 3.1 MiB of answer. The bound
// leaves room above that and still stops a runaway peer.
constexpr std::size_t kMaxAnswer = 8u << 20;

class SocketFd {
 public:
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int connectTo(std::string_view adapterName, int* fdOut) {
  std::string path = uapiSocketPath(adapterName);
  if (path.empty()) return EINVAL;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps room for the terminating zero, which the zeroed addr already supplies. The
  // longest valid name gives 18 + 1 + 15 + 5 = 39 characters.
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    close(fd);
    return err;
  }
  *fdOut = fd;
  return 0;
}

// Takes a point in time, not a duration, so a poll interrupted by a signal resumes with only the
// time that is left.
int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, int(left.count()));
    // Also reached for a hang-up or socket error; the send or recv that follows reports which.
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

bool isValidAdapterName(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  for (char c : name) {
    // A '/' would let the name lead out of the socket folder; ':' is refused because Linux does
    // not allow it in interface names.
    if (c == '/' || c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == ':') return false;
  }
  return true;
}

std::string uapiSocketPath(std::string_view adapterName) {
  if (!isValidAdapterName(adapterName)) return {};
  std::string path(kWireGuardSocketDir);
  path += '/';
  path += adapterName;
  path += ".sock";
  return path;
}

bool uapiSocketAnswers(std::string_view adapterName) {
  int fd = -1;
  // A completed connect is enough, and nothing is sent. A socket file left behind without a
  // listener refuses the connection and so counts as no answer.
  if (connectTo(adapterName, &fd) != 0) return false;
  close(fd);
  return true;
}

int uapiExchange(std::string_view adapterName, std::string_view request, WipedText* answer) {
  int raw = -1;
  if (int err = connectTo(adapterName, &raw); err != 0) return err;
  SocketFd fd(raw);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (int err = waitFor(fd.get(), POLLOUT, deadline); err != 0) return err;
    // MSG_NOSIGNAL turns a closed peer into EPIPE where a SIGPIPE could end the process, and
    // MSG_DONTWAIT leaves the waiting to waitFor and its deadline.
    ssize_t n = send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    sent += std::size_t(n);
  }
  answer->wipeAndClear();
  std::array<char, 4096> buf{};
  int result = EPROTO;
  for (;;) {
    if (int err = waitFor(fd.get(), POLLIN, deadline); err != 0) {
      result = err;
      break;
    }
    ssize_t n = recv(fd.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result = errno;
      break;
    }
    if (n == 0) break;  // closed before the blank line: truncated
    answer->append(std::string_view(buf.data(), std::size_t(n)));
    std::string_view text = answer->view();
    // The tail of the collected text is tested, not the latest chunk, so a terminator split over
    // two reads is still found.
    if (text == "\n" || (text.size() >= 2 && text.substr(text.size() - 2) == "\n\n")) {
      result = 0;
      break;
    }
    if (text.size() > kMaxAnswer) {
      result = EMSGSIZE;
      break;
    }
  }
  // Every way out of the read loop is a break that leads here, as the buffer may hold the private
  // key of a get answer.
  wipeMemory(buf.data(), buf.size());
  return result;
}

int uapiSet(std::string_view adapterName, const WipedText& request) {
  WipedText answer;
  if (int err = uapiExchange(adapterName, request.view(), &answer); err != 0) return err;
  auto value = decodeUapiSetAnswer(answer.view());
  if (!value) return EPROTO;
  // The device may report its errno as a negative number: -22 is returned as 22.
  return *value < 0 ? -*value : *value;
}

int uapiGet(std::string_view adapterName, WipedText* answer) {
  return uapiExchange(adapterName, "get=1\n\n", answer);
}

}  // namespace platform
