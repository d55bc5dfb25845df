/*
 * Listens on a TCP port and runs a poll loop on one thread that accepts clients, sends each the
 * banner once its delay is over, and counts bytes and closes. The counters are atomics, so the
 * test thread reads them while the loop runs. With fullQueue no thread starts and the constructor
 * only clogs the listener. The destructor wakes the loop through a pipe and joins it before
 * closing the descriptors.
 */
#include "tests/support/probe/ssh_banner_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace testsupport {

SshBannerServer::SshBannerServer(Options options) : options_(std::move(options)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, options_.fullQueue ? 0 : 256) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  // Port 0 lets the kernel choose, so the real port has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
  if (options_.fullQueue) {
    // Fill the accept queue so that later SYNs are dropped and connects hang.
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, so that a filler that finds the queue full does not hang the constructor.
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(filler);
    }
    ::usleep(50000);
    return;
  }
  thread_ = std::thread([this] { run(); });
}

SshBannerServer::~SshBannerServer() {
  if (thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : fillers_) ::close(fd);
  for (int fd : {listenFd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

bool SshBannerServer::waitForCloses(int count, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The count is checked before the time, so closes already seen return true even with a zero
  // limit.
  while (closesSeen_.load() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void SshBannerServer::run() {
  struct Client {
    std::chrono::steady_clock::time_point bannerAt;
    bool bannerSent = false;
  };
  std::map<int, Client> clients;
  std::string banner;
  // Lines {"a"} with ending "\r\n" and raw "b" give "a\r\nb".
  for (const auto& line : options_.lines) banner += line + options_.ending;
  banner += options_.raw;
  for (;;) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    int timeoutMs = -1;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [fd, client] : clients) {
      fds.push_back({fd, POLLIN, 0});
      if (!client.bannerSent && !options_.silent) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(client.bannerAt - now).count();
        const int wait = static_cast<int>(std::max<long>(0, left));
        // The nearest banner sets the timeout: waits of 30 and 10 ms give 10. Overdue ones are
        // clamped to 0, since a negative timeout would make poll block indefinitely.
        timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
      }
    }
    ::poll(fds.data(), fds.size(), timeoutMs);
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        ++accepted_;
        if (options_.closeOnAccept) {
          ::close(fd);
        } else {
          clients[fd] = Client{std::chrono::steady_clock::now() + options_.delay};
          if (options_.sharedOpen) {
            const int open = ++*options_.sharedOpen;
            if (options_.sharedPeak) {
              int peak = options_.sharedPeak->load();
              // Several server threads may raise the peak at once. A failed exchange reloads
              // `peak`, so the loop ends when this value is stored or a higher one is already
              // there.
              while (open > peak && !options_.sharedPeak->compare_exchange_weak(peak, open)) {
              }
            }
          }
          maxOpen_ = std::max<int>(maxOpen_.load(), static_cast<int>(clients.size()));
        }
      }
    }
    // Entries 0 and 1 are the wake pipe and the listener. A client accepted in this round has no
    // entry yet and is read in the next one.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[512];
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        bytesReceived_ += static_cast<int>(n);
      } else if (n == 0 || (n < 0 && errno != EAGAIN)) {
        // recv returning 0 or a real error, such as a reset, counts as the client's close.
        ++closesSeen_;
        if (options_.sharedOpen) --*options_.sharedOpen;
        ::close(fds[i].fd);
        clients.erase(fds[i].fd);
      }
    }
    // Read the clock again after the poll, so that banners that fell due meanwhile, or have no
    // delay, go out in this round.
    const auto after = std::chrono::steady_clock::now();
    for (auto& [fd, client] : clients) {
      if (client.bannerSent || options_.silent || client.bannerAt > after) continue;
      // Marked before sending, so the banner is tried once. MSG_NOSIGNAL keeps a departed client
      // from killing the test with SIGPIPE.
      client.bannerSent = true;
      ::send(fd, banner.data(), banner.size(), MSG_NOSIGNAL);
    }
  }
  // Clients still connected at shutdown are closed without adding to closesSeen_.
  for (auto& [fd, client] : clients) ::close(fd);
}

}  // namespace testsupport
