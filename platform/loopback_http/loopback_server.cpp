/*
 * Runs a poll loop on one thread that owns the open connections. start() binds the socket and
 * launches run(), which waits for a wake, a new connection or traffic; acceptAll() admits
 * connections, serve() reads a request and sends its reply, and answer() puts the request to the
 * check. The first accepted request is queued to the context's event loop, and done refuses the
 * later ones. While the loop runs, connections, done and refused belong to its thread and need no
 * lock; close() reaches the loop through stopping and the wake descriptor.
 */
#include "platform/loopback_http/loopback_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

#include "platform/loopback_http/http_request_reader.h"
#include "platform/loopback_http/tcp_peer_uid.h"

namespace platform {

namespace {

// Splits before it decodes, so an encoded & or = stays inside its key or value. Empty pieces are
// skipped and a missing = gives an empty value: a=1&&b yields (a, 1) and (b, empty).
HttpParams parseParams(const std::string& text) {
  HttpParams out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string key = pair.substr(0, eq);
      const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
      out.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
    }
    start = end + 1;
  }
  return out;
}

using Clock = std::chrono::steady_clock;

// Beyond this many open connections in all, new ones are closed at once (file
// descriptors are finite); each user's own share is far smaller.
constexpr std::size_t kMaxConnections = 256;

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// The text is never empty, which lets serve() take an empty answer to mean that the request is
// still being read.
std::string responseText(const LoopbackReply& reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
  text += "Content-Type: " + reply.contentType + "\r\n";
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  return text + reply.body;
}

// Plain data without a destructor: whoever drops a record must close its fd, and moving one leaves
// the number in both copies.
struct Connection {
  int fd = -1;
  long long peer = -1;  // the peer's uid, -1 when unknown
  Clock::time_point deadline;
  std::string received;
  std::string answer;  // set once the request was read (or refused)
  std::size_t sent = 0;
};

}  // namespace

std::optional<std::string> paramValue(const HttpParams& params, const std::string& key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return std::nullopt;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
  // Unequal lengths settle the result up front, yet the loop still runs, so its length depends on
  // the shorter text and not on where the two differ.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

struct LoopbackServer::Impl {
  Check check;
  Accepted accepted;
  QPointer<QObject> target;
  LoopbackLimits limits;
  int listenFd = -1;
  int wakeFd = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  bool done = false;  // an answer was accepted (server thread only)
  int refused = 0;
  int port = 0;
  std::vector<Connection> connections;

  // Also cleans up after a start() that fails halfway. close() sets listenFd to -1 once it has
  // closed it, so it is not closed twice.
  ~Impl() {
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void run();
  void acceptAll(Clock::time_point now);
  void dropClosed(long long peer);
  // False once the connection is finished with.
  bool serve(Connection& connection, short events);
  LoopbackReply answer(const HttpRequestHead& head);
};

LoopbackReply LoopbackServer::Impl::answer(const HttpRequestHead& head) {
  static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  // These get the default 400 without meeting the check and without using up the refusal budget.
  if (done || std::none_of(std::begin(kMethods), std::end(kMethods), [&](const char* m) { return head.method == m; })) {
    return LoopbackReply{};
  }
  LoopbackRequest request;
  request.method = head.method;
  const std::size_t q = head.target.find('?');
  // The query is cut off before decoding, so an encoded ? stays part of the path. A plus sign is
  // kept here but becomes a space in the parameters.
  request.path = httplib::detail::decode_url(head.target.substr(0, q), false);
  if (q != std::string::npos) request.query = parseParams(head.target.substr(q + 1));
  request.body = head.body;
  if (request.method == "POST" &&
      (head.contentType.empty() || head.contentType.find("application/x-www-form-urlencoded") == 0)) {
    request.form = parseParams(head.body);
  }
  // Every request meets the check: what it refuses counts against the budget, so
  // no number of wrong answers keeps the right one out.
  LoopbackReply reply = check(request);
  if (!reply.accepted) {
    // Only the status changes, after the check has decided: with a limit of 64, the 64th refusal
    // keeps the check's status and the 65th gets 429.
    if (++refused > limits.maxRequests) reply.status = 429;
    return reply;
  }
  done = true;
  if (target) {
    // The lambda holds its own copies, so a request already queued can still be delivered after
    // close(), provided the context is alive.
    QMetaObject::invokeMethod(
        target.data(),
        [target = target, accepted = accepted, request = std::move(request)]() mutable {
          if (target) accepted(std::move(request));
        },
        Qt::QueuedConnection);
  }
  return reply;
}

void LoopbackServer::Impl::dropClosed(long long peer) {
  // The loop's last look may predate the peer's latest closes: look again, so that
  // connections it already ended do not count against its new one.
  std::erase_if(connections, [&](Connection& c) {
    if (c.peer != peer) return false;
    // A peer that has shut its sending side may have left bytes to read, so serve() takes them
    // first and decides whether the connection is over.
    pollfd ended{c.fd, POLLRDHUP, 0};
    if (::poll(&ended, 1, 0) != 1 || serve(c, POLLIN)) return false;
    ::close(c.fd);
    return true;
  });
}

void LoopbackServer::Impl::acceptAll(Clock::time_point now) {
  // At most 64 are taken per wake, so that a burst of connects cannot starve the open connections;
  // poll reports the rest again.
  for (int round = 0; round < 64; ++round) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const bool loopback = peer.sin_family == AF_INET && (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
    const std::optional<uid_t> uid = loopback ? loopbackPeerUid(fd) : std::nullopt;
    // Peers whose uid is unknown share the key -1, and so one quota.
    const long long key = uid ? static_cast<long long>(*uid) : -1;
    if (loopback) dropClosed(key);
    const auto held = std::count_if(connections.begin(), connections.end(), [&](const Connection& c) { return c.peer == key; });
    if (!loopback || connections.size() >= kMaxConnections || held >= limits.connectionsPerPeer) {
      ::close(fd);
      continue;
    }
    connections.push_back(Connection{fd, key, now + limits.requestDeadline, {}, {}, 0});
  }
}

bool LoopbackServer::Impl::serve(Connection& connection, short events) {
  if (connection.answer.empty()) {
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
    // Reading goes on only while received is shorter than cap, so recv is asked for at least one
    // byte; with a zero length its result 0 would pass for the peer's close.
    const std::size_t cap = kMaxRequestHeadBytes + limits.maxBodyBytes + 1;
    char buffer[16 * 1024];
    const ssize_t got = ::recv(connection.fd, buffer, std::min(sizeof buffer, cap - connection.received.size()), 0);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    connection.received.append(buffer, static_cast<std::size_t>(got));
    const HttpRequestRead read = readHttpRequest(connection.received, limits.maxBodyBytes);
    if (read.state == HttpRequestRead::State::NeedMore) {
      if (connection.received.size() < cap) return true;
      connection.answer = responseText(LoopbackReply{});
    } else {
      connection.answer = responseText(read.state == HttpRequestRead::State::Done ? answer(read.request) : LoopbackReply{});
    }
    connection.received.clear();
  }
  // A fresh answer is sent at once, without another poll. If the socket buffer fills up, sent
  // keeps the position and run() waits for POLLOUT.
  while (connection.sent < connection.answer.size()) {
    const ssize_t n = ::send(connection.fd, connection.answer.data() + connection.sent,
                             connection.answer.size() - connection.sent, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    connection.sent += static_cast<std::size_t>(n);
  }
  ::shutdown(connection.fd, SHUT_WR);
  return false;
}

void LoopbackServer::Impl::run() {
  std::vector<pollfd> watched;
  while (!stopping.load()) {
    watched.clear();
    // The order matters: slot 0 is the wake, slot 1 the listener, and connection i is looked up at
    // i + 2 below.
    watched.push_back({wakeFd, POLLIN, 0});
    watched.push_back({listenFd, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (const Connection& c : connections) {
      watched.push_back({c.fd, static_cast<short>(c.answer.empty() ? POLLIN : POLLOUT), 0});
      next = std::min(next, c.deadline);
    }
    int wait = -1;
    if (next != Clock::time_point::max()) {
      // The cast rounds down, so 1 is added: 2.7 ms left becomes 3, and poll does not time out
      // just short of the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
      wait = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) break;
    if (stopping.load()) break;
    const Clock::time_point now = Clock::now();
    // Connections first: the ones just accepted have no events yet.
    std::vector<Connection> kept;
    kept.reserve(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const bool alive = c.deadline > now && serve(c, watched[i + 2].revents);
      if (alive) {
        kept.push_back(std::move(c));
      } else {
        ::close(c.fd);
      }
    }
    connections = std::move(kept);
    if (watched[1].revents & POLLIN) acceptAll(now);
  }
  for (const Connection& c : connections) ::close(c.fd);
  connections.clear();
}

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() { close(); }

std::optional<int> LoopbackServer::start(Check check, Accepted accepted, QObject* context, LoopbackLimits limits) {
  close();
  auto impl = std::make_shared<Impl>();
  impl->check = std::move(check);
  impl->accepted = std::move(accepted);
  impl->target = context;
  impl->limits = limits;
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  impl->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->listenFd < 0 || impl->wakeFd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listenFd, 128) != 0 ||
      ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  impl->port = ntohs(address.sin_port);
  // The thread only borrows the Impl: close() joins it before letting go of the owning pointer.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  impl_ = std::move(impl);
  return impl_->port;
}

// The flag is set before the wake so that the loop sees it on waking, and the listener is closed
// only after the join, when no poll can be using it. Must not be called from the check, as the
// server thread would then join itself.
void LoopbackServer::close() {
  if (!impl_) return;
  std::shared_ptr<Impl> impl = std::move(impl_);
  impl->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = ::write(impl->wakeFd, &one, sizeof one);
  // The loop never blocks but in poll, which the wake ends: the join is short.
  if (impl->thread.joinable()) impl->thread.join();
  ::close(impl->listenFd);  // nothing listens from here on
  impl->listenFd = -1;
}

bool LoopbackServer::listening() const { return impl_ != nullptr; }

int LoopbackServer::port() const { return impl_ ? impl_->port : 0; }

}  // namespace platform
