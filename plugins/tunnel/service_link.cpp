/*
 * Hands out one connection to the tunnel service, starting the service when nothing listens and
 * the caller is root. connect() returns the open connection or goes through establish(), which
 * first waits out a retiring connection and the process behind the last one, then connects, if
 * need be after a start. adopt() checks the peer, wires the handlers and sends the remembered log
 * settings. Failures come back as PlatformError values with a code.
 */
#include "plugins/tunnel/service_link.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/process_tracker/process_tracker.h"
#include "platform/unix_socket/local_client.h"
#include "platform/unix_socket/local_endpoint.h"
#include "platform/unix_socket/peer_credentials.h"
#include "plugins/tunnel/service_requests.h"

namespace tunnelplugin {
namespace {

using uiengine::PlatformError;
using uiengine::Value;

constexpr std::chrono::milliseconds kConnectLimit{2000};

PlatformError failure(const char* code, std::string message) { return PlatformError{code, std::move(message), Value()}; }

// The wait before the next look at something that is expected soon.
std::chrono::milliseconds nextStep(kit::MonoTime since, kit::MonoTime now) {
  return now - since < ServiceLink::kQuickSpan ? ServiceLink::kQuickStep : ServiceLink::kPollStep;
}

PlatformError notInstalled(const std::string& path) {
  return failure(kNotInstalledCode,
                 fmt::format("The tunnel service is not installed: nothing listens on {}. Install it once as root "
                             "with \"tunnelsvc --install\", then add this user to the group orbelan "
                             "(usermod -aG orbelan USER) and log in again.",
                             path));
}

}  // namespace

ServiceLink::ServiceLink(ServiceLinkOptions options) : options_(std::move(options)) {
  if (options_.socketPath.empty()) options_.socketPath = platform::tunnelSocketPath();
}

ServiceLink::~ServiceLink() { shutdown(); }

kit::Clock& ServiceLink::clock() const { return options_.clock != nullptr ? *options_.clock : kit::processClock(); }

std::shared_ptr<ServiceConnection> ServiceLink::current() const {
  return connection_ && connection_->isOpen() ? connection_ : nullptr;
}

// Only marks the connection: it stays usable through current() until the next connect() waits for
// it to end. keep() takes the mark back.
void ServiceLink::retire() { retiring_ = true; }
void ServiceLink::keep() { retiring_ = false; }

void ServiceLink::shutdown() {
  // The handlers are removed before the close, so an end from this side neither calls onLost_ nor
  // sets endedPid_, and no callback reaches a link being destroyed. Requests still waiting get
  // their empty reply.
  if (auto connection = std::exchange(connection_, nullptr)) {
    connection->setClosedHandler(nullptr);
    connection->setEventHandler(nullptr);
    connection->close();
  }
}

// An argument left out keeps the earlier value. Values are remembered even without a connection,
// and adopt() sends them on the next one.
void ServiceLink::setLogging(std::optional<bool> enabled, std::optional<std::string> path) {
  if (enabled) loggingEnabled_ = enabled;
  if (path) logPath_ = path;
  if (auto connection = current()) {
    if (enabled) connection->send(loggingEnabledRequest(*enabled));
    if (path) connection->send(logPathRequest(*path));
  }
}

void ServiceLink::sendLogSettings(ServiceConnection& connection) const {
  // Switched on first: the service drops what it logs while logging is off,
  // and keeps what it logs before it has a folder.
  if (loggingEnabled_) connection.send(loggingEnabledRequest(*loggingEnabled_));
  if (logPath_) connection.send(logPathRequest(*logPath_));
}

QCoro::Task<ServiceLink::Connected> ServiceLink::connect() {
  if (auto open = current(); open && !retiring_) co_return open;
  auto joined = connecting_.run([this] { return establish(); });
  Connected result = co_await joined;
  co_return result;
}

QCoro::Task<ServiceLink::Connected> ServiceLink::establish() {
  kit::Clock& time = clock();
  // A service told to end keeps its connection until the tunnel is down; the
  // new connection must reach the next service, not the one that is going.
  if (retiring_) {
    // If the service closes in time, the closed handler clears connection_ and records its pid,
    // which leads into the wait below. After kRetireWait the connection is cut from this side
    // instead.
    const kit::MonoTime since = time.now();
    const kit::MonoTime deadline = since + kRetireWait;
    while (current() && time.now() < deadline) {
      auto step = time.delay(nextStep(since, time.now()));
      co_await step;
    }
    if (current()) shutdown();
    retiring_ = false;
  }
  // 0 means there is no process to wait for; process 1 does not end while the system runs, so
  // waiting for it would just use up the whole limit.
  if (endedPid_ > 1) {
    // Until that process is gone its socket may still take connects that it never serves.
    const kit::MonoTime since = time.now();
    const kit::MonoTime deadline = since + kStartWait;
    while (!platform::processEnded(endedPid_) && time.now() < deadline) {
      auto step = time.delay(nextStep(since, time.now()));
      co_await step;
    }
    // Cleared after a timeout too, so a process that lingers delays one attempt and not the
    // following ones.
    endedPid_ = 0;
  }

  int err = 0;
  platform::UniqueFd fd = platform::connectLocal(options_.socketPath, kConnectLimit, &err);
  if (fd.valid()) co_return adopt(std::move(fd));
  // A start is tried only when nothing listens; any other error means that starting would not
  // help, and is reported as it is.
  if (!platform::nothingListens(err)) {
    if (err == EACCES || err == EPERM) {
      co_return failure(kAccessDeniedCode,
                        fmt::format("This user may not use the tunnel service at {}: add the user to the group "
                                    "orbelan (usermod -aG orbelan USER) and log in again.",
                                    options_.socketPath));
    }
    co_return failure(kUnreachableCode,
                      fmt::format("cannot connect to the tunnel service at {}: {}", options_.socketPath,
                                  std::strerror(err)));
  }
  const bool root = options_.callerIsRoot ? options_.callerIsRoot() : ::geteuid() == 0;
  if (!root || !options_.starter) co_return notInstalled(options_.socketPath);
  if (const std::string why = options_.starter->start(); !why.empty()) {
    co_return failure(kStartFailedCode, fmt::format("cannot start the tunnel service: {}", why));
  }
  // A successful start does not mean the socket is ready, so connecting is retried. The deadline
  // is checked before each step, so the last round may run past it by one step and one
  // kConnectLimit.
  const kit::MonoTime started = time.now();
  const kit::MonoTime deadline = started + kStartWait;
  while (time.now() < deadline) {
    auto step = time.delay(nextStep(started, time.now()));
    co_await step;
    fd = platform::connectLocal(options_.socketPath, kConnectLimit, &err);
    if (fd.valid()) co_return adopt(std::move(fd));
    // Another kind of error ends the wait early, with the same kStartFailedCode as a timeout.
    if (!platform::nothingListens(err)) break;
  }
  co_return failure(kStartFailedCode,
                    fmt::format("the tunnel service did not answer on {} within {} s", options_.socketPath,
                                kStartWait.count() / 1000));
}

// The check comes before anything is written. On a refusal `fd` goes out of scope here, which
// closes the socket.
ServiceLink::Connected ServiceLink::adopt(platform::UniqueFd fd) {
  // Keys travel on this connection: only a service run by root may have them.
  int err = 0;
  auto peer = platform::readPeerCredentials(fd.get(), &err);
  if (!peer) {
    return failure(kUnreachableCode, fmt::format("cannot check the tunnel service: {}", std::strerror(err)));
  }
  if (peer->uid != 0) {
    return failure(kUntrustedCode, fmt::format("refusing the tunnel service at {}: it runs as uid {}, not root",
                                               options_.socketPath, peer->uid));
  }
  auto connection = ServiceConnection::open(std::move(fd), peer->pid);
  connection->setEventHandler([this](const tunnelsvc::Message& event) {
    if (onEvent_) onEvent_(event);
  });
  // The pid is kept so that the next establish() can wait for that process to go. onLost_ runs
  // last, when the link's state is already cleared, so it finds no current connection.
  connection->setClosedHandler([this, pid = peer->pid] {
    endedPid_ = pid;
    retiring_ = false;
    connection_.reset();
    if (onLost_) onLost_();
  });
  // Stored before the settings are sent: a failed write ends the connection at once, and the
  // closed handler must find it here to clear it. The connection returned may therefore already be
  // closed.
  connection_ = connection;
  sendLogSettings(*connection);
  return connection;
}

}  // namespace tunnelplugin
