/*
 * Carries IP packets between a TUN adapter and an SSH session, and keeps the session's own
 * connection out of the routes that feed the adapter. Outbound packets go from the adapter's
 * receive callback into the core's queue; inbound ones come back through the core's packet
 * callbacks to the adapter. Bringing the tunnel up runs adapter, bypass routes, network settings,
 * then session, and taking it down ends the session first because its callbacks write into the
 * adapter. A restart swaps only the session. The stopping_ flag mutes failure reports while a
 * session is being ended on purpose.
 */
#include "tunnel_service/engines/ssh/ssh_tunnel_engine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include <fmt/format.h>

namespace tunnelsvc {
namespace {

constexpr const char* kTunnelType = "Orbelan";

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool isDottedIpv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

}  // namespace

SshTunnelEngine::SshTunnelEngine(LogSink logSink) : SshTunnelEngine(std::move(logSink), System{}) {}

SshTunnelEngine::SshTunnelEngine(LogSink logSink, System system)
    : logSink_(std::move(logSink)), system_(std::move(system)), core_(std::make_unique<SshSessionCore>()) {}

// The callbacks given to the adapter and the core capture this, so both are shut down while the
// other members still exist.
SshTunnelEngine::~SshTunnelEngine() {
  shutdown();
  core_.reset();
}

std::uint64_t SshTunnelEngine::outboundQueueDrops() const { return core_->queueDrops(); }

void SshTunnelEngine::log(const std::string& line) const {
  if (logSink_) logSink_(line);
}

// The handler is later called from callbacks of the session and the adapter without a lock, so
// replacing it while a tunnel runs would be a data race.
void SshTunnelEngine::setOnFailure(std::function<void(const std::string&)> onFailure) {
  onFailure_ = std::move(onFailure);
}

void SshTunnelEngine::setOnConnected(std::function<void()> onConnected) { onConnected_ = std::move(onConnected); }

// Returns an empty list for an empty host or a failed lookup. The first occurrence of each address
// keeps its place, because the session tries the addresses in this order.
std::vector<std::string> SshTunnelEngine::resolveEndpointHost(const std::string& host) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return {};
  std::vector<std::string> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = ai->ai_family == AF_INET6
                           ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && inet_ntop(ai->ai_family, addr, text, sizeof text))
      if (!contains(out, text)) out.emplace_back(text);
  }
  freeaddrinfo(list);
  return out;
}

bool SshTunnelEngine::routesCover(const std::vector<std::pair<std::string, unsigned>>& routes,
                                  const std::string& address) {
  in_addr target{};
  if (inet_pton(AF_INET, address.c_str(), &target) != 1) return false;
  const std::uint32_t host = ntohl(target.s_addr);
  for (const auto& [network, prefix] : routes) {
    // Prefix 0 matches before its network text is parsed.
    if (prefix == 0) return true;
    if (prefix > 32) continue;
    in_addr net{};
    if (inet_pton(AF_INET, network.c_str(), &net) != 1) continue;
    // Prefix 32 has its own case because shifting a 32-bit value by 32 is undefined in C++.
    const std::uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
    if ((host & mask) == (ntohl(net.s_addr) & mask)) return true;
  }
  return false;
}

void SshTunnelEngine::rebuildManagerIps(const SshSessionConfig& session) {
  managerIps_.clear();
  for (const auto& ip : session.managerIps)
    if (!ip.empty() && !contains(managerIps_, ip)) managerIps_.push_back(ip);
}

// Without a bypass, a covered endpoint address would send the SSH connection into the very tunnel
// it carries. Addresses already recorded or not covered by routes_ are skipped, so repeated calls
// add only what is new; routes_ must therefore hold the intended routes before the call. With no
// network config or no interface index there is nothing to install and the result is true.
bool SshTunnelEngine::installBypassRoutes(const std::vector<std::string>& endpointAddresses) {
  if (!netcfg_) return true;
  std::uint64_t ifIndex = 0;
  if (!tun_ || !tun_->ifIndex(&ifIndex)) return true;
  const auto tunnel = InterfaceIndex(ifIndex);
  for (const auto& address : endpointAddresses) {
    if (contains(endpointBypasses_, address) || !routesCover(routes_, address)) continue;
    if (!netcfg_->addBypassRoute(address, tunnel)) {
      log("ssh engine: endpoint bypass install failed endpoint=" + address);
      return false;
    }
    endpointBypasses_.push_back(address);
    log("ssh engine: endpoint=" + address + " captured by tunnel routes, bypass installed");
  }
  for (const auto& address : managerIps_) {
    if (contains(managerBypasses_, address) || !routesCover(routes_, address)) continue;
    // A manager that fails is only logged, unlike an endpoint, since the tunnel can run without
    // it. It is recorded only on success, so the next call tries it again.
    if (netcfg_->addBypassRoute(address, tunnel)) {
      managerBypasses_.push_back(address);
      log("ssh engine: manager " + address + " captured by tunnel routes, bypass installed");
    } else {
      log("ssh engine: manager bypass install failed ip=" + address);
    }
  }
  return true;
}

bool SshTunnelEngine::start(const SshSessionConfig& session, const NetworkSettings& network,
                            const std::wstring& adapterName) {
  std::string narrow;
  // Each character outside ASCII becomes one underscore: "tün0" turns into "t_n0".
  for (wchar_t c : adapterName) narrow.push_back(c < 0x80 ? char(c) : '_');
  return start(session, network, narrow);
}

// Refuses while an adapter session is open. Any later failure closes what was opened, so a false
// result from those steps leaves no adapter held and start can be called again.
bool SshTunnelEngine::start(const SshSessionConfig& session, const NetworkSettings& network,
                            const std::string& adapterName) {
  if (isRunning()) {
    log("ssh engine: already started");
    return false;
  }
  if (tun_) {
    // A binding left from an adapter whose receive loop died: its session may
    // still write into it, so the session ends before the binding goes.
    stopping_.store(true);
    foldCounters();
    core_->stop();
    closeAdapter();
  }
  stopping_.store(false);
  tun_ = std::make_unique<TunAdapterSession>(logSink_, system_.tunLoader);
  if (!tun_->load("/dev/net/tun")) {
    tun_.reset();
    return false;
  }
  // The core's queue doubles as the receive room, which lets the reader wait for space before it
  // takes the next packet.
  if (!tun_->open(
          adapterName, kTunnelType,
          [this](const std::uint8_t* data, std::size_t size) { core_->enqueuePacket(data, size); },
          [this](std::uint32_t error) { onAdapterReceiveFailed(error); }, &core_->receiveRoom())) {
    tun_.reset();
    return false;
  }
  std::uint64_t ifIndex = 0;
  if (!tun_->ifIndex(&ifIndex)) {
    log("ssh engine: adapter luid unavailable");
    closeAdapter();
    return false;
  }
  const auto tunnel = InterfaceIndex(ifIndex);

  // Without a factory, or when it returns null, routing and address setup are skipped and the
  // tunnel still starts.
  netcfg_ = system_.makeNetworkConfig ? system_.makeNetworkConfig(logSink_) : nullptr;
  rebuildManagerIps(session);
  // The bypass records describe routes added through the previous network config. Kept, they would
  // make installBypassRoutes skip addresses the new one has never been given.
  endpointBypasses_.clear();
  managerBypasses_.clear();
  routes_.clear();
  for (const auto& route : network.routes) routes_.emplace_back(route.network, route.prefixLength);

  // A host name is resolved once: its addresses get the bypass routes and the
  // session connects to exactly those.
  const std::vector<std::string> endpointAddresses =
      isDottedIpv4(session.host) ? std::vector<std::string>{session.host} : system_.resolveHost(session.host);

  auto cleanUp = [&] {
    closeAdapter();
    return false;
  };
  // Bypasses go in before apply, so the endpoint already has its own route when the tunnel's
  // routes appear.
  if (!installBypassRoutes(endpointAddresses)) {
    log("ssh engine: endpoint bypass unavailable, abort start");
    return cleanUp();
  }
  if (netcfg_ && !netcfg_->apply(tunnel, network)) {
    log("ssh engine: network config failed");
    return cleanUp();
  }
  if (netcfg_) {
    std::vector<std::string> targets{session.host};
    targets.insert(targets.end(), managerIps_.begin(), managerIps_.end());
    netcfg_->warnRoutingLoops(targets, tunnel);
  }
  // The session comes last because its connection depends on the bypass routes above.
  if (!startCore(session, endpointAddresses)) return cleanUp();
  return true;
}

bool SshTunnelEngine::startCore(const SshSessionConfig& session, const std::vector<std::string>& endpointAddresses) {
  // Cleared before the core starts; clearing it afterwards could erase the mark of a failure
  // reported right away.
  failureReported_.store(false);
  SshCoreConfig config;
  config.host = session.host;
  config.port = session.port;
  config.user = session.user;
  config.hostKey = session.hostKey;
  config.privateKey = session.privateKey;
  config.addresses = endpointAddresses;
  SshCoreCallbacks callbacks;
  // These callbacks use tun_ without a lock, so the core must be stopped before closeAdapter
  // resets it.
  callbacks.onPacket = [this](const std::uint8_t* packet, std::size_t size) {
    if (tun_) tun_->send(packet, size);
  };
  callbacks.onPacketsEnd = [this] {
    if (tun_) tun_->flushSends();
  };
  callbacks.onState = [this](const std::string& state) { onCoreState(state); };
  callbacks.onFailure = [this](const std::string& text) { onCoreFailure(text); };
  callbacks.protectSocket = [](int) { return true; };
  const bool ok = core_->start(std::move(config), std::move(callbacks));
  if (!ok) {
    log("ssh engine: core start failed");
    return false;
  }
  sessionActive_.store(true);
  return true;
}

// Network settings are torn down while their interface still exists, then the adapter is closed.
// Both pointers end up null, so a second call does nothing.
void SshTunnelEngine::closeAdapter() {
  if (netcfg_) {
    netcfg_->teardown();
    netcfg_.reset();
  }
  if (tun_) {
    tun_->close();
    tun_.reset();
  }
}

// stopping_ is raised first so that the session's "stopped" state is not reported as a failure,
// and it stays raised until the next start. Calling this with nothing running is allowed, as
// shutdown and the destructor do.
void SshTunnelEngine::stop() {
  stopping_.store(true);
  foldCounters();
  core_->stop();
  closeAdapter();
  endpointBypasses_.clear();
  managerBypasses_.clear();
  managerIps_.clear();
  routes_.clear();
}

void SshTunnelEngine::shutdown() {
  stop();
  core_->shutdown();
}

// Every check that can abort comes before the old session is stopped. If the new session then
// fails to start, the result is false but the adapter and its settings remain, so another restart
// is possible.
bool SshTunnelEngine::restartSession(const SshSessionConfig& session) {
  if (!isRunning()) {
    log("ssh engine: restart without adapter");
    return false;
  }
  // A deleted adapter cannot be mended by a new session: its routes and
  // addresses went with it.
  if (!tun_->adapterPresent()) {
    log("ssh engine: adapter gone, restart aborted");
    return false;
  }
  foldCounters();
  const std::vector<std::string> endpointAddresses =
      isDottedIpv4(session.host) ? std::vector<std::string>{session.host} : system_.resolveHost(session.host);
  std::uint64_t ifIndex = 0;
  if (netcfg_ && tun_->ifIndex(&ifIndex)) {
    const auto tunnel = InterfaceIndex(ifIndex);
    rebuildManagerIps(session);
    if (!installBypassRoutes(endpointAddresses)) {
      log("ssh engine: endpoint bypass unavailable, restart aborted");
      return false;
    }
    // Addresses bypassed earlier are skipped by the install step, so they are refreshed here. A
    // failed endpoint refresh aborts, a failed manager refresh is only logged.
    for (const auto& address : endpointAddresses) {
      if (!contains(endpointBypasses_, address)) continue;
      if (!netcfg_->refreshBypassRoute(address, tunnel)) {
        log("ssh engine: endpoint bypass refresh failed, restart aborted");
        return false;
      }
    }
    for (const auto& address : managerBypasses_)
      if (!netcfg_->refreshBypassRoute(address, tunnel))
        log("ssh engine: manager bypass refresh failed ip=" + address);
  }
  if (!tun_->isReceiving() && !tun_->restartReceive()) {
    log("ssh engine: adapter receive restart failed, restart aborted");
    return false;
  }
  log("ssh engine: restarting SSH session, adapter kept");
  // The old session's reports are ignored while it ends; the new session's
  // reports count from its first moment, so a quick failure is not lost.
  stopping_.store(true);
  core_->stop();
  stopping_.store(false);
  return startCore(session, endpointAddresses);
}

// Leaves the session running. routes_ takes the new routes first, so bypasses are chosen against
// what is about to be applied and are in place before it is.
bool SshTunnelEngine::reapplyNetwork(const SshSessionConfig& session, const NetworkSettings& network) {
  if (!isRunning() || !netcfg_) {
    log("ssh engine: network reapply without active adapter");
    return false;
  }
  std::uint64_t ifIndex = 0;
  if (!tun_->ifIndex(&ifIndex)) {
    log("ssh engine: network reapply without adapter luid");
    return false;
  }
  routes_.clear();
  for (const auto& route : network.routes) routes_.emplace_back(route.network, route.prefixLength);
  rebuildManagerIps(session);
  const std::vector<std::string> endpointAddresses =
      isDottedIpv4(session.host) ? std::vector<std::string>{session.host} : system_.resolveHost(session.host);
  if (!installBypassRoutes(endpointAddresses)) {
    log("ssh engine: endpoint bypass unavailable, reapply aborted");
    return false;
  }
  log("ssh engine: reapply network config, adapter kept");
  return netcfg_->reapply(InterfaceIndex(ifIndex), network);
}

// With no endpoints passed, the install step cannot fail: a manager route that could not be added
// shows up in the log, not in the result.
bool SshTunnelEngine::updateManagerIps(const SshSessionConfig& session) {
  if (!isRunning() || !netcfg_) return false;
  rebuildManagerIps(session);
  // Only managers are added here; the endpoint list is left as it is.
  return installBypassRoutes({});
}

// A binding with an open session, also when its receive loop died: that is
// reported as a failure and mended by a session restart, and the adapter and
// its settings stay held until a stop.
bool SshTunnelEngine::isRunning() const { return tun_ && tun_->hasSession(); }

bool SshTunnelEngine::adapterUsable() const { return tun_ && tun_->isReceiving() && tun_->adapterPresent(); }

// A null out merely asks whether the index is available; on false, *out is left untouched.
bool SshTunnelEngine::tunnelInterfaceIndex(InterfaceIndex* out) const {
  std::uint64_t ifIndex = 0;
  if (!tun_ || !tun_->ifIndex(&ifIndex)) return false;
  if (out) *out = InterfaceIndex(ifIndex);
  return true;
}

std::string SshTunnelEngine::publicKey() { return core_->publicKey(); }

// Moves the current session's bytes into the running totals. The exchange lets this happen once
// per session: after 500 received bytes, stop followed by shutdown adds 500, not 1000. A later
// session with 200 bytes then makes rxBytes return 700, since the totals are not reset between
// sessions.
void SshTunnelEngine::foldCounters() {
  if (sessionActive_.exchange(false)) {
    rxTotal_.fetch_add(core_->rxBytes());
    txTotal_.fetch_add(core_->txBytes());
  }
}

std::uint64_t SshTunnelEngine::rxBytes() const {
  return rxTotal_.load() + (sessionActive_.load() ? core_->rxBytes() : 0);
}

std::uint64_t SshTunnelEngine::txBytes() const {
  return txTotal_.load() + (sessionActive_.load() ? core_->txBytes() : 0);
}

void SshTunnelEngine::onCoreState(const std::string& state) {
  log("ssh engine: core state=" + state);
  if (state == "connected") {
    const std::string timings = core_->timingSummary();
    if (!timings.empty()) log("ssh engine: handshake " + timings);
    if (onConnected_) onConnected_();
    return;
  }
  // Only these states and "stopped" end in a failure report; other states are just logged.
  const bool failureState = state == "write_failed" || state == "read_failed" || state == "eof" ||
                            state == "keepalive_failed" || state == "invalid_frame_length" ||
                            state == "invalid_packet";
  if (!failureState && state != "stopped") return;
  // One session often ends in two states. With "eof" then "stopped", the first sets the flag and
  // is reported as "ssh session eof", and the second is dropped. During a deliberate stop the flag
  // is not even set.
  if (stopping_.load() || failureReported_.exchange(true)) return;
  if (onFailure_) onFailure_(failureState ? "ssh session " + state : "ssh session stopped unexpectedly");
}

void SshTunnelEngine::onCoreFailure(const std::string& text) {
  // Empty text means the channel opened. onConnected_ is not called here, because the "connected"
  // state does that.
  if (text.empty()) {
    log("ssh engine: core connected");
    return;
  }
  log("ssh engine: core failed error=" + text);
  if (!stopping_.load() && onFailure_) onFailure_(text);
}

// Only reports. The session and adapter are left as they are, and restartSession can start the
// receive loop again if the adapter is still present.
void SshTunnelEngine::onAdapterReceiveFailed(std::uint32_t error) {
  log(fmt::format("ssh engine: adapter receive failed err={}", error));
  // Nothing more leaves through the tunnel: it must not stay "connected".
  if (!stopping_.load() && onFailure_) onFailure_("ssh adapter receive failed");
}

}  // namespace tunnelsvc
