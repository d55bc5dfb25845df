#include "tunnel_service/engines/wireguard/wireguard_engine.h"

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "platform/wireguard/wiped_text.h"
#include "tunnel_service/engines/wireguard/allowed_ip_coverage.h"
#include "tunnel_service/engines/wireguard/wireguard_config_request.h"

namespace tunnelsvc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTunnelType = "Orbelan";
constexpr auto kConflictWait = 5000ms;
constexpr auto kServiceStopWait = 10000ms;
constexpr auto kPollStep = 250ms;
// Checks of a renewed peer, each comparing with the one before (or with the renewal).
constexpr int kRenewalChecks = 3;
// Renewals a watch may add after the one a path change made.
constexpr int kWatchRenewals = 3;

platform::WireGuardAdapterGuid adapterGuid() {
  platform::WireGuardAdapterGuid guid{};
  std::memcpy(guid.data(), "naaWPSEKYARVWG0", 15);
  guid[15] = 0x02;
  return guid;
}

void setError(std::string* error, const std::string& message) {
  if (error) *error = message;
}

}  // namespace

WireGuardEngine::WireGuardEngine(LogSink logSink, WireGuardEngineSystem system)
    : logSink_(std::move(logSink)), system_(std::move(system)), api_(logSink_, system_.loadLibrary) {}

WireGuardEngine::~WireGuardEngine() {
  stop();
  installedBypass_.clear();
  netcfg_.reset();
}

void WireGuardEngine::setOnFailure(std::function<void(const std::string&)> onFailure) {
  onFailure_ = std::move(onFailure);
}

void WireGuardEngine::log(const std::string& line) const {
  if (logSink_) logSink_(line);
}

bool WireGuardEngine::start(const WireGuardTunnelConfig& config, const std::string& adapterName, std::string* error) {
  Lock lock(engineLock_);
  if (adapter_ != 0) {
    setError(error, "adapter already exists");
    return false;
  }
  if (!api_.load()) {
    setError(error, "wireguardApiMissing");
    return false;
  }
  const auto& wg = api_.slots();
  if (!createAdapterClearingConflict(adapterName, error)) return false;

  if (int err = wg.WireGuardGetAdapterLUID(adapter_, &adapterIfIndex_); err != 0 || adapterIfIndex_ == 0) {
    setError(error, fmt::format("adapter interface index unavailable, err={}", unsigned(err)));
    closeAdapter();
    return false;
  }
  if (wg.WireGuardSetAdapterLogging) {
    if (int err = wg.WireGuardSetAdapterLogging(adapter_, true); err != 0)
      log(fmt::format("wgengine: SetAdapterLogging failed err={}", unsigned(err)));
  }
  if (wg.WireGuardSetAdapterGoneCallback) {
    // Runs on the library's thread and takes no lock: stop() may be waiting for
    // that thread with the engine's lock held.
    wg.WireGuardSetAdapterGoneCallback(adapter_, [this] {
      log("wgengine: adapter failed: wireguard-go exited by itself");
      if (onFailure_) onFailure_("wireguard-go exited");
    });
  }
  const std::uint32_t version = wg.WireGuardGetRunningDriverVersion();
  log(fmt::format("wgengine: adapter created, driver {}.{}", version >> 16, version & 0xFFFF));

  netcfg_.reset();
  netcfg_ = system_.makeNetworkConfigurator(logSink_);
  installedBypass_.clear();
  noPathDropTarget_.clear();

  if (!syncBypassRoutes(config)) {
    setError(error, "bypassApplyFailed");
    closeAdapter();
    return false;
  }
  if (!applyDriverConfig(config, error)) {
    closeAdapter();
    return false;
  }
  if (int err = wg.WireGuardSetAdapterState(adapter_, platform::WireGuardAdapterState::Up); err != 0) {
    log(fmt::format("wgengine: setting the WireGuard link (interface index {}) up failed: {}", adapterIfIndex_,
                    std::strerror(err)));
    setError(error, fmt::format("SetAdapterState(UP) failed, err={}", unsigned(err)));
    closeAdapter();
    return false;
  }
  if (!netcfg_->apply(adapterIfIndex_, makeWireGuardNetworkSettings(config))) {
    setError(error, "networkApplyFailed");
    closeAdapter();
    return false;
  }
  platform::WireGuardAdapterState state = platform::WireGuardAdapterState::Up;
  if (wg.WireGuardGetAdapterState(adapter_, &state) == 0 && state == platform::WireGuardAdapterState::Down) {
    log("wgengine: adapter fell back to DOWN, reinitializing");
    if (!applyDriverConfig(config, error) ||
        wg.WireGuardSetAdapterState(adapter_, platform::WireGuardAdapterState::Up) != 0) {
      if (error && error->empty()) *error = "reinitializeAfterDownFailed";
      closeAdapter();
      return false;
    }
  }
  reportCoverage(config);
  autoMtu_ = config.mtu == 0;
  rxBase_.exchange(0);
  txBase_.exchange(0);
  rxPublished_.store(0);
  txPublished_.store(0);
  log(fmt::format("wgengine: started, ifLuid={} (interface index of link {})", adapterIfIndex_, adapterName));
  return true;
}

bool WireGuardEngine::createAdapterClearingConflict(const std::string& name, std::string* error) {
  const auto& wg = api_.slots();
  const auto guid = adapterGuid();
  const int firstError = wg.WireGuardCreateAdapter(name, kTunnelType, guid, &adapter_);
  if (firstError == 0 && adapter_ != 0) return true;
  adapter_ = 0;
  if (api_.adapterExists(name)) {
    // Someone else's adapter holds the name: stop the service that owns it.
    log("wgengine: adapter name is taken, stopping the legacy service");
    stopConflictingService(name);
    const auto since = system_.now();
    for (;;) {
      platform::WireGuardAdapterHandle other = 0;
      if (wg.WireGuardOpenAdapter(name, &other) != 0 || other == 0) break;
      wg.WireGuardCloseAdapter(other);
      system_.sleep(kPollStep);
      if (system_.now() - since >= kConflictWait) break;
    }
    if (wg.WireGuardCreateAdapter(name, kTunnelType, guid, &adapter_) == 0 && adapter_ != 0) {
      log("wgengine: adapter created after clearing the conflict");
      return true;
    }
    adapter_ = 0;
    log("wgengine: adapter name still taken after stopping service");
  }
  log(fmt::format("wgengine: starting wireguard-go for link {} failed: {}", name, std::strerror(firstError)));
  setError(error, fmt::format("CreateAdapter failed, err={}", unsigned(firstError)));
  return false;
}

void WireGuardEngine::stop() {
  Lock lock(engineLock_);
  if (adapter_ == 0) return;
  addCountersToBases();
  api_.slots().WireGuardSetAdapterState(adapter_, platform::WireGuardAdapterState::Down);
  closeAdapter();
  publishCounters(false);
  log("wgengine: stopped");
}

void WireGuardEngine::closeAdapter() {
  if (netcfg_) {
    netcfg_->teardown();
    netcfg_.reset();
  }
  installedBypass_.clear();
  noPathDropTarget_.clear();
  hasPeer_ = false;
  renewalWatch_ = {};
  if (adapter_ != 0) {
    api_.slots().WireGuardCloseAdapter(adapter_);
    adapter_ = 0;
  }
  adapterIfIndex_ = 0;
}

bool WireGuardEngine::applyDriverUpdate(const WireGuardTunnelConfig& config, std::string* error) {
  Lock lock(engineLock_);
  if (adapter_ == 0) {
    setError(error, "hotUpdatePreconditionFailed");
    return false;
  }
  if (!restartCountersAndSyncBypass(config, error)) return false;
  if (!applyDriverConfig(config, error)) return false;
  log("wgengine: driver config updated in place");
  return true;
}

bool WireGuardEngine::applyNetworkUpdate(const WireGuardTunnelConfig& config, std::string* error) {
  Lock lock(engineLock_);
  if (adapter_ == 0 || !netcfg_) {
    setError(error, "hotUpdatePreconditionFailed");
    return false;
  }
  if (!restartCountersAndSyncBypass(config, error)) return false;
  if (!netcfg_->reapply(adapterIfIndex_, makeWireGuardNetworkSettings(config))) {
    setError(error, "networkUpdateFailed");
    return false;
  }
  if (!applyDriverConfig(config, error)) return false;
  std::uint64_t ifIndex = 0;
  if (api_.slots().WireGuardGetAdapterLUID(adapter_, &ifIndex) != 0 || ifIndex != adapterIfIndex_) {
    setError(error, "adapter luid changed during update");
    return false;
  }
  autoMtu_ = config.mtu == 0;
  reportCoverage(config);
  log("wgengine: network config rebuilt in place");
  return true;
}

// An update in place replaces the peer, whose counters start from zero; the
// bypass routes follow the new endpoint before the driver sees it.
bool WireGuardEngine::restartCountersAndSyncBypass(const WireGuardTunnelConfig& config, std::string* error) {
  addCountersToBases();
  publishCounters(false);
  if (!syncBypassRoutes(config)) {
    setError(error, "bypassApplyFailed");
    return false;
  }
  return true;
}

bool WireGuardEngine::applyDriverConfig(const WireGuardTunnelConfig& config, std::string* error) {
  const auto& wg = api_.slots();
  // Holds the private key (the request) and then the read-back, which holds it too.
  platform::WipedText buffer;
  bool ok = false;
  std::string message;
  if (!buildWireGuardConfigBuffer(config.driver, &buffer, &message)) {
    // message set by the builder
  } else if (int err = wg.WireGuardSetConfiguration(adapter_, buffer); err != 0) {
    log(fmt::format("wgengine: the set request on wireguard-go's UAPI socket failed: {}", std::strerror(err)));
    message = fmt::format("SetConfiguration failed, err={}", unsigned(err));
  } else {
    buffer.wipeAndClear();
    if (int getErr = wg.WireGuardGetConfiguration(adapter_, &buffer); getErr != 0) {
      log(fmt::format("wgengine: the get request on wireguard-go's UAPI socket failed: {}", std::strerror(getErr)));
      message = fmt::format("GetConfiguration failed, err={}", unsigned(getErr));
    } else
      ok = checkWireGuardReadBack(buffer.view(), config.driver.peerPublicKey, &message);
  }
  buffer.wipeBuffer();
  if (!ok) setError(error, message);
  if (ok) {
    hasPeer_ = true;
    peerPublicKey_ = config.driver.peerPublicKey;
    peerEndpoint_ = config.driver.endpoint;
    peerKeepalive_ = config.driver.persistentKeepalive;
    peerAllowedIps_ = config.driver.allowedIps;
    renewalWatch_ = {};  // a new peer, with a handshake of its own
  }
  return ok;
}

bool WireGuardEngine::syncBypassRoutes(const WireGuardTunnelConfig& config) {
  const auto& allowed = config.driver.allowedIps;
  std::vector<std::string> wanted;
  std::string endpoint;
  if (isCapturedByAllowedIps(allowed, config.endpointBypassIp)) {
    endpoint = formatIpv4Address(config.endpointBypassIp);
    wanted.push_back(endpoint);
  }
  for (const auto& manager : config.managerIps) {
    if (isCapturedByAllowedIps(allowed, manager)) wanted.push_back(formatIpv4Address(manager));
  }
  const bool recorded = wanted == installedBypass_ && endpoint == noPathDropTarget_;
  if (!netcfg_) return recorded && wanted.empty();
  // The record alone is not enough: the system drops a route together with its link.
  if (recorded && bypassRoutesInPlace(wanted)) return true;
  if (!holdEndpointOffTunnel(endpoint)) return false;
  for (const auto& target : wanted) {
    if (target.empty()) continue;
    if (!netcfg_->refreshBypassRoute(target, adapterIfIndex_)) {
      log("wgengine: bypass refresh failed for " + target);
      return false;
    }
  }
  installedBypass_ = std::move(wanted);
  if (!installedBypass_.empty())
    log(fmt::format("wgengine: installed {} bypass route(s) because AllowedIPs would capture them",
                    installedBypass_.size()));
  return true;
}

bool WireGuardEngine::bypassRoutesInPlace(const std::vector<std::string>& targets) {
  for (const auto& target : targets)
    if (!target.empty() && !netcfg_->bypassRouteInPlace(target, adapterIfIndex_)) return false;
  return true;
}

// wireguard-go does not keep its own packets off the tunnel: while the endpoint has
// no bypass route (no physical path), they must be dropped, never routed into the
// tunnel that captures the endpoint.
bool WireGuardEngine::holdEndpointOffTunnel(const std::string& endpoint) {
  if (!noPathDropTarget_.empty() && noPathDropTarget_ != endpoint) {
    netcfg_->removeNoPathDrop(noPathDropTarget_);
    noPathDropTarget_.clear();
  }
  if (endpoint.empty()) return true;
  if (!netcfg_->addNoPathDrop(endpoint)) {
    log("wgengine: no-path drop failed for " + endpoint);
    return false;
  }
  noPathDropTarget_ = endpoint;
  return true;
}

bool WireGuardEngine::followPhysicalPath() {
  Lock lock(engineLock_);
  if (adapter_ == 0 || !netcfg_) return false;
  bool ok = true;
  if (!bypassRoutesInPlace(installedBypass_)) {
    const std::string endpoint = noPathDropTarget_;
    ok = holdEndpointOffTunnel(endpoint);
    for (const auto& target : installedBypass_) {
      if (target.empty()) continue;
      // A failure keeps the earlier route; the next path report tries again.
      if (!netcfg_->refreshBypassRoute(target, adapterIfIndex_)) {
        log("wgengine: bypass refresh failed for " + target);
        ok = false;
      }
    }
    if (!ok) {
      resendEndpoint();
      return false;
    }
    log(fmt::format("wgengine: {} bypass route(s) follow the physical path", installedBypass_.size()));
    // The path moved: a session kept across it answers the peer from wherever the
    // peer's packets arrive, which may be a link that no longer leads to it.
    if (!renewPeer()) return false;
    renewalWatch_ = {.checksLeft = kRenewalChecks, .renewalsLeft = kWatchRenewals};
    return true;
  }
  return resendEndpoint() && ok;
}

// A peer that keeps sending handshakes to an old address of ours, still up on
// another link, keeps our own retry timer from ever firing while our answers
// leave by the wrong link; a handshake of our own over the new path ends that.
bool WireGuardEngine::renewPeer() {
  if (!hasPeer_) return true;
  // The new peer counts from zero; what the old one counted joins the bases.
  std::uint64_t rx = 0, tx = 0;
  const bool counted = readDriverCounters(&rx, &tx);
  platform::WipedText request;
  buildWireGuardPeerRenewRequest(peerPublicKey_, peerEndpoint_, peerKeepalive_, peerAllowedIps_, &request);
  if (int err = api_.slots().WireGuardSetConfiguration(adapter_, request); err != 0) {
    log(fmt::format("wgengine: peer renewal failed, err={}", unsigned(err)));
    return false;
  }
  if (counted) {
    rxBase_.fetch_add(rx);
    txBase_.fetch_add(tx);
  }
  log("wgengine: peer renewed for a handshake over the new path");
  return true;
}

bool WireGuardEngine::renewedPeerWatched() {
  Lock lock(engineLock_);
  return renewalWatch_.checksLeft > 0 || renewalWatch_.renewalDue;
}

// Our handshake for the new path may cross one the peer started meanwhile (its
// retry waits at a gateway until our side speaks again): each end answers the
// other's initiation and drops the answer to its own, no session completes, and
// both retry on the same beat. A crossed pair counts bytes both ways, so bytes
// tell nothing; a completed handshake and data arriving over it do. A renewal of
// our own after a random pause leaves the peer's beat. The same holds for a
// session that completed under an index the other end does not use: data goes
// out and nothing comes back.
std::optional<std::chrono::milliseconds> WireGuardEngine::checkRenewedPeer() {
  Lock lock(engineLock_);
  RenewalWatch& watch = renewalWatch_;
  if ((watch.checksLeft == 0 && !watch.renewalDue) || adapter_ == 0) return std::nullopt;
  if (watch.renewalDue) {
    watch.renewalDue = false;
    if (!renewPeer()) {
      watch = {};
      return std::nullopt;
    }
    watch.checksLeft = kRenewalChecks;
    watch.last = {};
    return kRenewalCheckInterval;
  }
  WireGuardPeerActivity now;
  if (!readPeerActivity(&now)) {
    watch = {};
    return std::nullopt;
  }
  return judgeRenewedPeer(now);
}

std::optional<std::chrono::milliseconds> WireGuardEngine::judgeRenewedPeer(const WireGuardPeerActivity& now) {
  RenewalWatch& watch = renewalWatch_;
  const WireGuardPeerActivity before = watch.last;
  watch.last = now;
  // Both checks saw the same completed handshake: what came in between is data.
  const bool sameSession = now.lastHandshakeSec != 0 && now.lastHandshakeSec == before.lastHandshakeSec;
  if (sameSession && now.rxBytes > before.rxBytes) {
    watch = {};
    return std::nullopt;
  }
  const bool sent = now.txBytes > before.txBytes;
  // A handshake that completed since the last check gets until the next one for its data.
  if (sent && (now.lastHandshakeSec == 0 || sameSession)) {
    const char* what = now.lastHandshakeSec == 0 ? "no handshake completed" : "no data came back";
    if (watch.renewalsLeft == 0) {
      log(fmt::format("wgengine: warning: {} over the renewed peer after {} more renewals; wireguard-go's own "
                      "retries go on",
                      what, kWatchRenewals));
      watch = {};
      return std::nullopt;
    }
    --watch.renewalsLeft;
    watch.checksLeft = 0;
    watch.renewalDue = true;
    const std::chrono::milliseconds pause = system_.renewalPause();
    log(fmt::format("wgengine: {} over the renewed peer, renewing it once more in {} ms", what, pause.count()));
    return pause;
  }
  if (--watch.checksLeft > 0) return kRenewalCheckInterval;
  watch = {};
  return std::nullopt;
}

// wireguard-go pins the source address it last used towards the endpoint and
// keeps it after that address has left the machine ("network is unreachable" for
// ever); the endpoint given again comes without one.
bool WireGuardEngine::resendEndpoint() {
  if (!hasPeer_) return true;
  platform::WipedText request;
  buildWireGuardEndpointRequest(peerPublicKey_, peerEndpoint_, &request);
  if (int err = api_.slots().WireGuardSetConfiguration(adapter_, request); err != 0) {
    log(fmt::format("wgengine: endpoint refresh failed, err={}", unsigned(err)));
    return false;
  }
  return true;
}

void WireGuardEngine::reportCoverage(const WireGuardTunnelConfig& config) {
  const std::uint64_t covered = allowedIpsCoverage(config.driver.allowedIps);
  if (covered > 0x7FFFFFFFull) {
    log(fmt::format("wgengine: warning: AllowedIPs covers {} addresses (>= half of IPv4) — this is full-proxy mode. "
                    "Two documented assumptions break here: the legacy path would have installed blocking firewall "
                    "rules (CONF-WIN-09), and IPv4-only tunneling now leaks every dual-stacked destination over "
                    "physical IPv6",
                    covered));
  }
  if (netcfg_) {
    std::vector<std::string> targets{formatIpv4Address(config.endpointBypassIp)};
    for (const auto& manager : config.managerIps) targets.push_back(formatIpv4Address(manager));
    netcfg_->warnRoutingLoops(targets, adapterIfIndex_);
  }
}

bool WireGuardEngine::readDriverCounters(std::uint64_t* rx, std::uint64_t* tx) {
  WireGuardPeerActivity activity;
  if (!readPeerActivity(&activity)) return false;
  *rx = activity.rxBytes;
  *tx = activity.txBytes;
  return true;
}

bool WireGuardEngine::readPeerActivity(WireGuardPeerActivity* activity) {
  const auto& wg = api_.slots();
  if (adapter_ == 0 || !wg.WireGuardGetConfiguration) return false;
  // The answer carries the private key: only the counters leave this function.
  platform::WipedText answer;
  bool ok = wg.WireGuardGetConfiguration(adapter_, &answer) == 0 && readWireGuardPeerActivity(answer.view(), activity);
  answer.wipeBuffer();
  return ok;
}

void WireGuardEngine::addCountersToBases() {
  std::uint64_t rx = 0, tx = 0;
  if (readDriverCounters(&rx, &tx)) {
    rxBase_.fetch_add(rx);
    txBase_.fetch_add(tx);
  }
}

void WireGuardEngine::publishCounters(bool readDriver) {
  std::uint64_t rx = 0, tx = 0;
  if (!readDriver || !readDriverCounters(&rx, &tx)) rx = tx = 0;
  rxPublished_.store(rxBase_.load() + rx);
  txPublished_.store(txBase_.load() + tx);
}

std::uint64_t WireGuardEngine::rxBytes() {
  Lock lock(engineLock_, std::try_to_lock);
  if (lock.owns_lock()) publishCounters(true);
  return rxPublished_.load();
}

std::uint64_t WireGuardEngine::txBytes() {
  Lock lock(engineLock_, std::try_to_lock);
  if (lock.owns_lock()) publishCounters(true);
  return txPublished_.load();
}

bool WireGuardEngine::isRunning() {
  Lock lock(engineLock_);
  return adapter_ != 0;
}

bool WireGuardEngine::isAdapterUp() {
  Lock lock(engineLock_);
  if (adapter_ == 0) return false;
  platform::WireGuardAdapterState state = platform::WireGuardAdapterState::Down;
  return api_.slots().WireGuardGetAdapterState(adapter_, &state) == 0 && state == platform::WireGuardAdapterState::Up;
}

std::uint64_t WireGuardEngine::adapterIfIndex() {
  Lock lock(engineLock_);
  return adapterIfIndex_;
}

bool WireGuardEngine::refreshAutoMtu() {
  Lock lock(engineLock_);
  if (!autoMtu_ || adapter_ == 0 || !netcfg_) return false;
  const std::uint32_t mtu = system_.automaticMtu ? system_.automaticMtu(adapterIfIndex_) : 0;
  if (mtu == 0) return false;
  unsigned current = 0;
  if (!system_.getInterfaceMtu || system_.getInterfaceMtu(adapterIfIndex_, &current) != 0 || current == mtu)
    return false;
  if (system_.setInterfaceMtu && system_.setInterfaceMtu(adapterIfIndex_, mtu) == 0) {
    log(fmt::format("wgengine: auto mtu updated to {}", mtu));
    return true;
  }
  log("wgengine: auto mtu update failed");
  return false;
}

bool WireGuardEngine::stopConflictingService(const std::string& name) {
  std::unique_ptr<platform::ServiceManager> manager;
  int err = system_.openServiceManager ? system_.openServiceManager(&manager) : ENOSYS;
  if (err != 0 || !manager) {
    log(fmt::format("wgengine: OpenSCManager failed err={}: asking systemd over the system bus to stop {}.service "
                    "failed: {}",
                    unsigned(err), name, std::strerror(err)));
    return false;
  }
  platform::ServiceRunState state = platform::ServiceRunState::Stopped;
  if (manager->queryService(name, &state) != 0) return false;
  if (state == platform::ServiceRunState::Stopped) return true;
  manager->stopService(name);
  const auto sent = system_.now();
  for (;;) {
    system_.sleep(kPollStep);
    if (manager->queryService(name, &state) != 0) return false;
    if (state == platform::ServiceRunState::Stopped) return true;
    if (system_.now() - sent >= kServiceStopWait) return false;
  }
}

}  // namespace tunnelsvc
