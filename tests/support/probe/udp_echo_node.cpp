/*
 * Receives probe datagrams on one thread, checks and counts each, applies the configured faults
 * and queues the echo until its delay has passed. The same poll loop waits for new datagrams, due
 * replies and the wake pipe, so a delayed echo does not hold up receiving. The mutex guards the
 * attempts, nonces and violations that the test reads from its own thread.
 */
#include "tests/support/probe/udp_echo_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <deque>

namespace testsupport {

namespace {
// Returns the descriptor, or -1 with nothing left open. Port 0 picks a free port, and `bound`,
// which may be null, receives the actual one.
int bindUdp(const std::string& address, std::uint16_t port, std::uint16_t* bound) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (bound) *bound = ntohs(addr.sin_port);
  return fd;
}
}  // namespace

UdpEchoNode::UdpEchoNode(Options options) : options_(std::move(options)) {
  fd_ = bindUdp(options_.address, options_.port, &port_);
  if (fd_ < 0) return;
  if (options_.replyFromOtherPort) otherFd_ = bindUdp(options_.address, 0, nullptr);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd_);
    // Makes ok() false and keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

UdpEchoNode::~UdpEchoNode() {
  if (thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : {fd_, otherFd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

std::map<std::uint64_t, int> UdpEchoNode::attemptsBySequence() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::vector<std::string> UdpEchoNode::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

void UdpEchoNode::check(const std::string& packet, std::uint64_t* sequence) {
  std::lock_guard lock(mutex_);
  // The early return keeps the fixed offsets below in range. Such a packet counts as no attempt
  // and leaves `*sequence` as the caller set it.
  if (packet.size() != 37) {
    violations_.push_back("length " + std::to_string(packet.size()));
    return;
  }
  if (packet.compare(0, 4, "YARV") != 0) violations_.push_back("magic");
  if (packet[4] != 1) violations_.push_back("version");
  std::uint64_t seq = 0;
  for (int i = 5; i < 13; ++i) seq = (seq << 8) | static_cast<unsigned char>(packet[i]);
  // The nonce is the 16 bytes at 13 to 28; insert() reports false when the set already holds it.
  if (!nonces_.insert(packet.substr(13, 16)).second) violations_.push_back("repeated nonce");
  *sequence = seq;
  ++attempts_[seq];
}

void UdpEchoNode::run() {
  struct Reply {
    std::chrono::steady_clock::time_point due;
    std::string data;
    sockaddr_in to;
  };
  std::deque<Reply> queue;
  int seen = 0;
  for (;;) {
    int timeoutMs = -1;
    if (!queue.empty()) {
      // All replies get the same delay and join at the back, so the front one is due first.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().due -
                                                                              std::chrono::steady_clock::now());
      timeoutMs = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
    // Replies still queued at shutdown are dropped.
    if (fds[1].revents) return;
    while (!queue.empty() && queue.front().due <= std::chrono::steady_clock::now()) {
      const Reply& r = queue.front();
      const int out = options_.replyFromOtherPort && otherFd_ >= 0 ? otherFd_ : fd_;
      const int copies = options_.duplicate ? 2 : 1;
      for (int i = 0; i < copies; ++i)
        ::sendto(out, r.data.data(), r.data.size(), 0, reinterpret_cast<const sockaddr*>(&r.to), sizeof r.to);
      // Counts answered datagrams, so a duplicated reply adds 1.
      ++echoed_;
      queue.pop_front();
    }
    if (!(fds[0].revents & POLLIN)) continue;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    ++received_;
    std::string data(buffer, static_cast<std::size_t>(n));
    std::uint64_t sequence = 0;
    // Check before any drop, so that attempts and violations include datagrams that get no echo.
    check(data, &sequence);
    ++seen;
    // `seen` already includes this datagram: with dropFirst 2, the first two are dropped and the
    // third is echoed.
    if (paused_ || options_.dropAll || seen <= options_.dropFirst) continue;
    if (options_.echoOnlyAttempt > 0) {
      std::lock_guard lock(mutex_);
      // check() has already counted this attempt. With echoOnlyAttempt 2, the first and third
      // sends of a sequence get nothing and the second is echoed.
      if (attempts_[sequence] != options_.echoOnlyAttempt) continue;
    }
    // Flips the lowest bit, so 0x41 becomes 0x40 and the length stays the same.
    if (options_.flipByte >= 0 && options_.flipByte < static_cast<int>(data.size())) data[options_.flipByte] ^= 0x01;
    if (options_.wrongLength > 0) data.append(static_cast<std::size_t>(options_.wrongLength), 'x');
    if (options_.wrongLength < 0 && !data.empty()) data.resize(data.size() - 1);
    // Even with no delay the reply goes through the queue: the next poll gets a timeout of 0 and
    // the echo is sent right after it.
    queue.push_back({std::chrono::steady_clock::now() + options_.delay, std::move(data), from});
  }
}

}  // namespace testsupport
