#include "tests/support/test_manager/loopback_proxy.h"

#include "tests/support/test_manager/answers_under_way.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace testmanager {
namespace {

// From 1 MiB waiting in one direction, the loop stops asking for more from that sender, and TCP
// slows it down. The size is checked before a read of up to 64 KiB, so a buffer can end somewhat
// above this.
constexpr size_t kMaxBuffered = 1 << 20;
using Steady = std::chrono::steady_clock;
// A dropped connection first passes on what the server already wrote: until the
// server has been quiet this long (or the grace ends), then it closes.
constexpr auto kDropQuiet = std::chrono::milliseconds(50);
constexpr auto kDropGrace = std::chrono::milliseconds(1000);

bool makeAddress(const std::string& host, uint16_t port, sockaddr_in& address) {
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Accepts dotted IPv4 text only; a name such as "localhost" fails.
  return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

int listenOn(const std::string& host, uint16_t port, uint16_t* boundPort, std::string* error) {
  sockaddr_in address{};
  if (!makeAddress(host, port, address)) {
    *error = "not an IPv4 address: " + host;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int one = 1;
  // Lets a stopped proxy come back on the same port while old connections linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    *error = "listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  // With port 0 the system has chosen one; this reads back which.
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *boundPort = ntohs(address.sin_port);
  return fd;
}

void resetAndClose(int fd) {
  if (fd < 0) return;
  // Lingering for zero seconds makes close send a reset, so the peer sees an error instead of an
  // orderly end.
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

}  // namespace

struct LoopbackProxy::Connection {
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Balances `holdInBlackhole` on whatever path the connection ends. Copying is deleted because a
  // copy would subtract a second time.
  ~Connection() {
    if (countedAsBlackhole) blackholeConnectionClosed();
  }
  void holdInBlackhole() {
    countedAsBlackhole = true;
    blackholeConnectionOpened();
  }

  bool countedAsBlackhole = false;
  int client = -1;
  int upstream = -1;  // -1 for a connection that is never answered
  // 0 while there is no server side, which also keeps such a connection out of drops by port.
  uint16_t upstreamLocalPort = 0;
  std::string toUpstream;
  std::string toClient;
  bool clientEof = false;
  bool upstreamEof = false;
  bool dead = false;
  bool dropping = false;
  Steady::time_point dropStarted;
  Steady::time_point lastUpstreamData;
};

LoopbackProxy::~LoopbackProxy() { stop(); }

bool LoopbackProxy::start(const std::vector<std::string>& hosts, uint16_t port, uint16_t upstreamPort,
                          Mode mode, std::string* error) {
  stop();
  std::string why;
  // All hosts must share one port. With port 0 the first host gets a free one, say 40001, and the
  // others must then bind 40001 too. If one of them cannot, all are closed and a new port is
  // tried, up to 20 times.
  for (int attempt = 0; attempt < 20 && listeners_.empty(); ++attempt) {
    uint16_t chosen = port;
    std::vector<int> fds;
    for (const auto& host : hosts) {
      uint16_t bound = 0;
      const int fd = listenOn(host, chosen, &bound, &why);
      if (fd < 0) break;
      chosen = bound;
      fds.push_back(fd);
    }
    // An empty host list also matches here, leaves `listeners_` empty and ends in the "no host"
    // error.
    if (fds.size() == hosts.size()) {
      listeners_ = fds;
      port_ = chosen;
      break;
    }
    for (int fd : fds) close(fd);
    if (port != 0) break;  // a chosen port that is taken stays taken
  }
  if (listeners_.empty()) {
    if (error != nullptr) *error = why.empty() ? "no host to listen on" : why;
    return false;
  }
  listenerAddresses_.clear();
  for (const auto& host : hosts) {
    listenerAddresses_.push_back(host + ":" + std::to_string(port_));
  }
  upstreamPort_ = upstreamPort;
  mode_ = mode;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void LoopbackProxy::stop() {
  if (thread_.joinable()) {
    // The order matters: clear the flag, wake the loop, join it, and only then close the
    // descriptors it polls.
    running_ = false;
    wake();
    thread_.join();
  }
  for (int fd : listeners_) close(fd);
  listeners_.clear();
  if (wakeFd_ >= 0) {
    close(wakeFd_);
    wakeFd_ = -1;
  }
  std::lock_guard lock(mutex_);
  // Requests left over from this run must not hit connections of the next one.
  dropRequests_.clear();
  dropAllRequested_ = false;
  publicAddressByUpstreamPort_.clear();
}

void LoopbackProxy::wake() {
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
}

void LoopbackProxy::dropByUpstreamPort(uint16_t upstreamLocalPort) {
  {
    std::lock_guard lock(mutex_);
    // Only queued: the call returns before the connection is closed, which the loop does after
    // passing on what the server has written.
    dropRequests_.push_back(upstreamLocalPort);
  }
  wake();
}

void LoopbackProxy::dropAll() {
  {
    std::lock_guard lock(mutex_);
    dropAllRequested_ = true;
  }
  wake();
}

std::string LoopbackProxy::publicAddressOf(uint16_t upstreamLocalPort) const {
  std::lock_guard lock(mutex_);
  const auto it = publicAddressByUpstreamPort_.find(upstreamLocalPort);
  return it == publicAddressByUpstreamPort_.end() ? std::string() : it->second;
}

void LoopbackProxy::run() {
  std::vector<std::unique_ptr<Connection>> connections;
  // Resets the client, closes the server side and marks the entry dead. The entry stays in the
  // list until the next round's cleanup, so indexes remain valid during a pass.
  auto kill = [&](Connection& c) {
    resetAndClose(c.client);
    if (c.upstream >= 0) close(c.upstream);
    c.client = c.upstream = -1;
    c.dead = true;
  };

  while (running_) {
    // Commands from other threads.
    std::vector<uint16_t> drops;
    bool dropEverything = false;
    {
      std::lock_guard lock(mutex_);
      // Swapping takes the whole batch at once and keeps the lock short.
      drops.swap(dropRequests_);
      dropEverything = dropAllRequested_;
      dropAllRequested_ = false;
    }
    const auto now = Steady::now();
    for (auto& c : connections) {
      if (dropEverything) {
        // Unlike a drop by port, this is immediate: buffered bytes are lost and the client sees a
        // reset.
        kill(*c);
      } else if (!c->dropping && c->upstreamLocalPort != 0 &&
                 std::find(drops.begin(), drops.end(), c->upstreamLocalPort) != drops.end()) {
        c->dropping = true;
        // Both clocks start at the request, so the quiet time is measured from here even if the
        // server has been silent for long.
        c->dropStarted = c->lastUpstreamData = now;
        // Client bytes not yet sent on are discarded; only the server's side is still delivered.
        c->toUpstream.clear();
      }
    }
    bool anyDropping = false;
    for (auto& c : connections) {
      if (c->dead || !c->dropping) continue;
      const bool quiet = c->upstreamEof || now - c->lastUpstreamData >= kDropQuiet;
      // If the server last wrote 30 ms after the request, the close comes at about 80 ms, once the
      // client has taken everything. After 1000 ms it comes regardless.
      if ((c->toClient.empty() && quiet) || now - c->dropStarted >= kDropGrace) {
        // An end without goodbye: the client sees its transport close mid-call.
        shutdown(c->client, SHUT_RDWR);
        close(c->client);
        close(c->upstream);
        c->client = c->upstream = -1;
        c->dead = true;
      } else {
        anyDropping = true;
      }
    }

    // A direction whose reader ended is closed towards the writer once flushed.
    for (auto& c : connections) {
      if (c->dead) continue;
      // Closes only the sending half, so a client that has finished its request can still receive
      // the rest of the answer.
      if (c->clientEof && c->toUpstream.empty() && c->upstream >= 0) shutdown(c->upstream, SHUT_WR);
      if (c->upstreamEof && c->toClient.empty()) shutdown(c->client, SHUT_WR);
      if ((c->clientEof && c->upstreamEof && c->toClient.empty() && c->toUpstream.empty()) ||
          (c->upstream < 0 && c->clientEof)) {
        kill(*c);
      }
    }
    {
      std::lock_guard lock(mutex_);
      for (auto& c : connections) {
        // Dead entries must leave the map before they leave the list, as the list is what supplies
        // their ports.
        if (c->dead) publicAddressByUpstreamPort_.erase(c->upstreamLocalPort);
      }
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const auto& c) { return c->dead; }),
                      connections.end());
    connectionCount_ = connections.size();

    std::vector<pollfd> fds;
    // The layout is fixed: slot 0 is the wake descriptor, then one slot per listener, then two per
    // connection in list order. The index arithmetic further down relies on it.
    fds.push_back({wakeFd_, POLLIN, 0});
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    const size_t firstConnection = fds.size();
    for (auto& c : connections) {
      short clientEvents = 0;
      // A side that has ended stays readable, so asking for input on it would make poll return at
      // once, round after round.
      if (!c->clientEof && !c->dropping && c->toUpstream.size() < kMaxBuffered) clientEvents |= POLLIN;
      if (!c->toClient.empty()) clientEvents |= POLLOUT;
      fds.push_back({c->client, clientEvents, 0});
      short upstreamEvents = 0;
      if (c->upstream >= 0) {
        if (!c->upstreamEof && c->toClient.size() < kMaxBuffered) upstreamEvents |= POLLIN;
        if (!c->toUpstream.empty()) upstreamEvents |= POLLOUT;
      }
      // poll ignores a descriptor of -1, so an unanswered connection still fills both its slots
      // and the pairs stay aligned.
      fds.push_back({c->upstream, upstreamEvents, 0});
    }
    // Silence raises no event, so a pending drop needs the short 10 ms timeout to notice that the
    // server has gone quiet.
    if (poll(fds.data(), fds.size(), anyDropping ? 10 : 1000) < 0 && errno != EINTR) {
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      (void)!read(wakeFd_, &value, sizeof value);
    }

    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (!(fds[1 + i].revents & POLLIN)) continue;
      // Takes every waiting client; the listener is non-blocking, so accept fails once none is
      // left.
      while (true) {
        const int client = accept4(listeners_[i], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) break;
        auto c = std::make_unique<Connection>();
        c->client = client;
        if (mode_ == Mode::forward) {
          const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in address{};
          makeAddress("127.0.0.1", upstreamPort_, address);
          // This socket is still blocking, so connect gives its final result here; it becomes
          // non-blocking afterwards for the copy loop. If the server cannot be reached, the client
          // is reset.
          if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (upstream >= 0) close(upstream);
            resetAndClose(client);
            continue;
          }
          fcntl(upstream, F_SETFL, fcntl(upstream, F_GETFL) | O_NONBLOCK);
          const int one = 1;
          setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          socklen_t length = sizeof address;
          getsockname(upstream, reinterpret_cast<sockaddr*>(&address), &length);
          c->upstream = upstream;
          // The server sees this number as its peer's port, which is how its side can name the
          // connection.
          c->upstreamLocalPort = ntohs(address.sin_port);
          std::lock_guard lock(mutex_);
          publicAddressByUpstreamPort_[c->upstreamLocalPort] = listenerAddresses_[i];
        } else {
          c->holdInBlackhole();
        }
        connections.push_back(std::move(c));
      }
    }

    char buffer[64 * 1024];
    // Connections accepted in this round have no poll slots yet. With two listeners and two older
    // connections there are 7 slots; a third would need slots 7 and 8, so the loop stops before
    // it.
    for (size_t k = 0; k < connections.size() && firstConnection + 2 * k + 1 < fds.size(); ++k) {
      Connection& c = *connections[k];
      const pollfd& cf = fds[firstConnection + 2 * k];
      const pollfd& uf = fds[firstConnection + 2 * k + 1];
      if (c.dead) continue;
      // client -> upstream (or nowhere for an unanswered connection)
      if (!c.dropping && (cf.revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = recv(c.client, buffer, sizeof buffer, 0);
        if (n > 0) {
          // Without a server side the bytes are read and thrown away, so the client can go on
          // sending and simply gets no answer.
          if (c.upstream >= 0) c.toUpstream.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          // Zero bytes is an orderly end and leaves the other direction open; a real error ends
          // the whole connection.
          c.clientEof = true;
          if (n < 0) {
            kill(c);
            continue;
          }
        }
      }
      if (c.upstream >= 0 && (uf.revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = recv(c.upstream, buffer, sizeof buffer, 0);
        if (n > 0) {
          c.toClient.append(buffer, static_cast<size_t>(n));
          c.lastUpstreamData = Steady::now();
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          c.upstreamEof = true;
          if (n < 0) {
            kill(c);
            continue;
          }
        }
      }
      if (!c.toUpstream.empty() && c.upstream >= 0) {
        // Tried at once, without waiting for POLLOUT. A partial send removes what went out, and
        // the rest waits for the next round. MSG_NOSIGNAL turns a write to a closed peer into an
        // error instead of a SIGPIPE that would end the process.
        const ssize_t n = send(c.upstream, c.toUpstream.data(), c.toUpstream.size(), MSG_NOSIGNAL);
        if (n > 0) c.toUpstream.erase(0, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) kill(c);
      }
      if (!c.dead && !c.toClient.empty()) {
        const ssize_t n = send(c.client, c.toClient.data(), c.toClient.size(), MSG_NOSIGNAL);
        if (n > 0) c.toClient.erase(0, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) kill(c);
      }
    }
  }

  // Clients still connected when the loop ends are reset.
  for (auto& c : connections) kill(*c);
  connectionCount_ = 0;
}

}  // namespace testmanager
