/*
 * Watches UDP probe verdicts for the tunnel and reports an unhealthy port to the backend, with
 * backoff. A verdict either ends the unhealthy state or leads through handleUnhealthy to
 * runReportAttempt and sendReport; SSH tunnels get there only by a recorded endpoint failure and a
 * settle timer. Counters for epoch, episode and config generation tell work resumed after a wait
 * whether its situation still holds. A new backend config must first go through
 * beginBackendConfigGeneration, which disables reporting, and then resetObservationWindow, which
 * enables it and starts the probe.
 */
#include "app/shared/common/logging/log_utils.h"
#include "app/yarv/grpc_stream/port_health_reporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>

#include "app/shared/base/app_event_bus.h"

namespace yarv {

namespace {

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

const char* flag(bool value) { return value ? "true" : "false"; }

// An empty verdict prints as "null": no probe result has come in since the last reset or config
// change.
std::string verdictText(std::optional<bool> verdict) { return verdict ? flag(*verdict) : "null"; }

std::string targetText(const std::string& network, const std::string& node, std::int64_t port) {
  return fmt::format("{}/{}/{}", network, node, port);
}

}  // namespace

// Checks run from specific to general, and the first match wins. A text such as "UNAVAILABLE: DNS
// resolution failed" fits two groups and must come out as "dns", so the name look-up phrases are
// tried first. The result serves as a label in the failure log.
std::string classifyPortReportFailure(const std::string& error) {
  std::string text = error;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
  // gRPC writes "DNS resolution failed" for a failed name look-up.
  static constexpr std::array kDns{"failed host lookup", "getaddrinfo",           "nodename nor servname",
                                   "no address associated", "unable to resolve host", "name resolution",
                                   "dns resolution"};
  if (std::any_of(kDns.begin(), kDns.end(), has)) return "dns";
  if (has("unavailable")) return "unavailable";
  if (has("deadline")) return "deadline";
  if (has("unauth") || has("token")) return "auth";
  return "other";
}

std::optional<std::int64_t> endpointPort(const std::string& endpoint) {
  const std::string text = trimmed(endpoint);
  const auto colon = text.rfind(':');
  if (text.empty() || colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
  const std::string rest = text.substr(colon + 1);
  // Eighteen digits always fit in 64 bits, so the conversion below cannot overflow and throw.
  if (rest.size() > 18 || !std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return std::stoll(rest);
}

// The probe's callbacks hold a plain pointer to this reporter, so it has to stay at one address
// while the probe can call back.
PortHealthReporter::PortHealthReporter(PortHealthHost host, connection::DatagramTransport& transport)
    : host_(std::move(host)), probe_(transport) {
  probe_.onHealthChanged = [this](bool healthy) { onVerdict(healthy); };
  probe_.onFailureWindowOpened = [this] {
    rxBaseline_ = rxBytes();
    info("UDP failure window rx baseline captured");
  };
  probe_.onLatency = [this](int ms) {
    if (host_.updateUdpProbeLatency) host_.updateUdpProbeLatency(ms);
  };
  probe_.log = [this](const std::string& message, const std::string& level) {
    level == "WARN" ? warning(message) : info(message);
  };
  // The per-packet lines come every few seconds while connected: console only.
  probe_.consoleLog = [this](const std::string& message, const std::string& level) {
    app::LogUtils& logs = host_.log.logs != nullptr ? *host_.log.logs : app::logUtil();
    logs.log(QString::fromStdString(message), level == "WARN" ? app::LogLevel::warning : app::LogLevel::info,
             QStringLiteral("vpn.port"), app::LogTarget::console);
  };
}

PortHealthReporter::PortHealthReporter(PortHealthHost host)
    : PortHealthReporter(std::move(host), connection::qtDatagramTransport()) {}

// Coroutines keep their own copy of this shared flag and test it after a wait, before touching
// members. Clearing it here is what stops a late resume from using a destroyed reporter.
PortHealthReporter::~PortHealthReporter() { *alive_ = false; }

// Attempt 0 waits 2000 ms, attempt 1 waits 4000, and from attempt 4 on the wait stays at 32000.
// The clamp also keeps a negative number inside the table.
int PortHealthReporter::reportRetryDelayMsForAttempt(int attempt) {
  static constexpr std::array kDelays{2000, 4000, 8000, 16000, 32000};
  return kDelays[static_cast<std::size_t>(std::clamp(attempt, 0, 4))];
}

PortHealthTunnel PortHealthReporter::tunnel() const { return host_.tunnel ? host_.tunnel() : PortHealthTunnel{}; }

void PortHealthReporter::cancelHostReport(bool resume) const {
  if (host_.cancelUnhealthyPortReport) host_.cancelUnhealthyPortReport(resume);
}

// Opens a fresh window for the current config. Raising the epoch invalidates reports and settle
// timers begun earlier, and copying the backend generation is what lets runReportAttempt pass its
// config check. An SSH endpoint failure already on record survives the reset and is scheduled
// again, because its earlier timer may have been dropped or never set.
void PortHealthReporter::resetObservationWindow(const std::string& reason) {
  probeHealthy_.reset();
  cancelHostReport(false);
  ++reportEpoch_;
  reportingEnabled_ = true;
  retryTimer_.cancel();
  activeConfigGeneration_ = backendConfigGeneration_;
  rxBaseline_.reset();
  info(fmt::format("reset observation window reason={} generation={}", reason, *activeConfigGeneration_));
  startProbeForConfig(reason);
  if (sshEndpointFailure_ && isSsh()) {
    raiseOverlay();
    scheduleSshEndpointReport();
  }
}

void PortHealthReporter::startProbeForConfig(const std::string& reason) {
  const PortHealthTunnel current = tunnel();
  const std::string host = trimmed(current.serviceVirtualIP);
  const std::int64_t port = current.probePort;
  if (host.empty() || port < 1 || port > 65535) {
    warning(fmt::format("UDP probe missing target host={} port={}", host, port));
    probe_.stop();
    return;
  }
  const kit::Duration timeout{current.provider == connection::TunnelProvider::ssh ? 5000 : 3000};
  // The values travel as parameters, not captures: parameters are copied into the coroutine's
  // frame, while the closure itself is a temporary that is gone once this statement ends.
  [](PortHealthReporter* self, std::shared_ptr<bool> alive, QString host, int port, kit::Duration timeout,
     std::string reason) -> kit::Task<void> {
    co_await self->probe_.start(host, 3, port, timeout);
    if (*alive) self->probe_.startRecoveryProbeBurst(reason);
  }(this, alive_, QString::fromStdString(host), static_cast<int>(port), timeout, reason);
}

// Received bytes are compared with the baseline taken when the failure window opened. With a
// baseline of 1000 and 1500 now, 500 bytes arrived although the probes failed. For SSH that counts
// as proof of a working data plane and ends the handling; for WireGuard it is only logged and the
// report goes ahead.
void PortHealthReporter::onVerdict(bool healthy) {
  probeHealthy_ = healthy;
  info(fmt::format("UDP probe health changed isHealthy={} unhealthyActive={}", flag(healthy), flag(unhealthyActive_)));
  if (healthy) {
    rxBaseline_.reset();
    handleHealthy();
    return;
  }
  const bool ssh = isSsh();
  if (rxBaseline_) {
    const double now = rxBytes();
    if (now > *rxBaseline_) {
      info(fmt::format("{} rx progressed during UDP failure rxDelta={}", ssh ? "SSH" : "WireGuard",
                       static_cast<std::int64_t>(now - *rxBaseline_)));
      rxBaseline_.reset();
      if (ssh) {
        probe_.confirmDataPlaneTraffic();
        return;
      }
    }
  }
  if (ssh) {
    raiseOverlay();
    info("SSH UDP data plane unhealthy; skip endpoint port report because no handshake failure evidence exists");
    return;
  }
  handleUnhealthy();
}

// Ends the unhealthy state and voids pending work: the new epoch stops a report still being
// prepared. The reconnect request and the healthy event follow only if this reporter or the host
// was unhealthy, so repeated healthy verdicts stay quiet.
void PortHealthReporter::handleHealthy() {
  cancelPendingSshReport("probeRecovered");
  cancelHostReport(true);
  ++reportEpoch_;
  retryTimer_.cancel();
  reportRetryAttempt_ = 0;
  // Must be read before the flag is cleared below, or recovery would go unnoticed.
  const bool wasUnhealthy =
      unhealthyActive_ || (host_.hasConnectionUnhealthyState && host_.hasConnectionUnhealthyState());
  unhealthyActive_ = false;
  if (!wasUnhealthy) return;
  ++unhealthyEpisode_;
  if (host_.requestHiddenReconnect) host_.requestHiddenReconnect();
  appbase::AppEventBus::instance().fire(appbase::ConnectionHealthyEvent{});
}

// Fires once per unhealthy spell; the flag suppresses repeats until handleHealthy or a full stop
// clears it.
void PortHealthReporter::raiseOverlay() {
  if (unhealthyActive_) return;
  unhealthyActive_ = true;
  appbase::AppEventBus::instance().fire(appbase::ConnectionUnhealthyEvent{});
}

// Lets one report run at a time. Verdicts arriving meanwhile collapse into a single flag, so three
// of them cause one further run, not three.
kit::Task<void> PortHealthReporter::handleUnhealthy() {
  if (!reportingEnabled_) {
    info("skip report: reporter stopped");
    co_return;
  }
  if (reportInFlight_) {
    reportQueued_ = true;
    info("queue report: previous report still in flight");
    co_return;
  }
  reportInFlight_ = true;
  auto alive = alive_;
  std::exception_ptr failure;
  try {
    co_await runReportAttempt();
  } catch (...) {
    // Held back so that the in-flight flag is cleared first; rethrowing at once would leave later
    // reports queued forever.
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  reportInFlight_ = false;
  // An armed retry timer already promises another attempt, so the queued one is dropped.
  const bool again = reportQueued_ && reportingEnabled_ && !retryTimer_.isActive();
  reportQueued_ = false;
  if (failure) std::rethrow_exception(failure);
  if (again) handleUnhealthy();
}

// Returns true only when the backend accepted the report. The overlay is raised before the port is
// parsed, so the user sees the unhealthy state even when there is no port to report.
kit::Task<bool> PortHealthReporter::runReportAttempt() {
  if (!reportingEnabled_) co_return false;
  if (!activeConfigGeneration_ || *activeConfigGeneration_ != backendConfigGeneration_) {
    info("skip report: backend config is not active");
    co_return false;
  }
  const std::string networkId = host_.networkId ? host_.networkId() : std::string();
  const std::string serviceNodeId = host_.selectedServerId ? host_.selectedServerId() : std::string();
  if (host_.updateUdpProbeLatency) host_.updateUdpProbeLatency(0);
  raiseOverlay();
  const auto port = endpointPort(tunnel().endpoint);
  if (!port) {
    warning("skip report: current port unavailable");
    co_return false;
  }
  // Backoff belongs to one network, node and port. If port 51820 has failed three times and the
  // endpoint moves to 51821, the next failure waits 2000 ms again instead of 16000.
  if (target_ && !(*target_ == Target{networkId, serviceNodeId, *port})) {
    info(fmt::format("report target changed, reset retry backoff old={} new={}",
                     targetText(target_->networkId, target_->serviceNodeId, target_->port),
                     targetText(networkId, serviceNodeId, *port)));
    retryTimer_.cancel();
    reportRetryAttempt_ = 0;
  }
  const int attempt = reportRetryAttempt_ + 1;
  warning(fmt::format("prepare unhealthy port report port={} attempt={}", *port, attempt));
  target_ = Target{networkId, serviceNodeId, *port};
  // Snapshots taken before the first wait; comparing them afterwards shows whether a recovery,
  // stop or new config came in between.
  const auto episode = unhealthyEpisode_;
  const auto epoch = reportEpoch_;
  const auto config = activeConfigGeneration_;
  auto alive = alive_;

  bool success = false;
  try {
    // Without a prepare hook the port counts as not ready, and the attempt ends without scheduling
    // a retry.
    const bool ready = host_.prepareUnhealthyPortReport ? co_await host_.prepareUnhealthyPortReport() : false;
    if (!*alive) co_return false;
    if (!ready || !reportingEnabled_ || reportEpoch_ != epoch) {
      info(fmt::format("cancel unhealthy port report before API ready={} port={}", flag(ready), *port));
      co_return false;
    }
    warning(fmt::format("report unhealthy port start on ordinary network port={} attempt={}", *port, attempt));
    success = co_await sendReport(networkId, *port, serviceNodeId);
  } catch (const std::exception& e) {
    if (!*alive) co_return false;
    warning(fmt::format("prepare/report unhealthy port failed: {}", e.what()));
  }
  if (!*alive) co_return false;

  const bool currentEpisode = unhealthyEpisode_ == episode;
  const bool currentConfig = activeConfigGeneration_ == config && config == backendConfigGeneration_;
  // An accepted report is completed even if the episode or config has moved on; the two flags are
  // only logged here.
  if (success) {
    retryTimer_.cancel();
    reportRetryAttempt_ = 0;
    warning(fmt::format("report unhealthy port success port={}, release queued config currentEpisode={} currentConfig={}",
                        *port, flag(currentEpisode), flag(currentConfig)));
    if (host_.handleUnhealthyPortReported) co_await host_.handleUnhealthyPortReported();
    if (!*alive) co_return true;
    info(fmt::format("unhealthy port report completion handled port={}", *port));
    info(fmt::format("report unhealthy port finish port={} success=true rearm=true", *port));
    co_return true;
  }
  // Retries only while the snapshots still match, so an old failure cannot arm a timer for a newer
  // situation.
  if (reportingEnabled_ && reportEpoch_ == epoch && currentEpisode && currentConfig) {
    scheduleRetry();
    info(fmt::format("report unhealthy port finish port={} success=false", *port));
  } else {
    info(fmt::format("ignore failed report after reporter changed port={} currentEpisode={} currentConfig={}", *port,
                     flag(currentEpisode), flag(currentConfig)));
  }
  co_return false;
}

// Sends one request and never throws for a refused target: a missing network, node or token, or
// the placeholder node "Auto", returns false like a failed call, so the caller may schedule a
// retry.
kit::Task<bool> PortHealthReporter::sendReport(std::string networkId, std::int64_t port,
                                               std::string serviceNodeId) {
  if (networkId.empty() || serviceNodeId.empty() || serviceNodeId == "Auto") {
    info(fmt::format("skip report: target not ready hasNetworkId={} hasServiceNodeId={}", flag(!networkId.empty()),
                     flag(!serviceNodeId.empty() && serviceNodeId != "Auto")));
    co_return false;
  }
  std::string token = host_.accessToken ? host_.accessToken() : std::string();
  if (token.empty() || !host_.sendReport) co_return false;
  PortReportRequest request;
  request.set_networkid(networkId);
  request.set_servicenodeid(serviceNodeId);
  request.set_reportedport(port);
  if (host_.nodeProbeEntries) {
    for (auto& entry : host_.nodeProbeEntries(networkId)) *request.add_probeinfo() = std::move(entry);
  }
  warning(fmt::format("reportPortHealth start port={}", port));
  auto alive = alive_;
  const PortReportOutcome outcome = co_await host_.sendReport(std::move(request), std::move(token));
  if (!*alive) co_return outcome.ok;
  if (outcome.ok) {
    info(fmt::format("reportPortHealth success port={}", port));
    co_return true;
  }
  warning(fmt::format("reportPortHealth failed port={} kind={} tunnelTornDown=true probeHealthy={} error={}", port,
                      classifyPortReportFailure(outcome.error), verdictText(probeHealthy_), outcome.error));
  co_return false;
}

// The delay is chosen before the counter rises: the first failure waits 2000 ms, leaves the
// counter at 1 and logs nextAttempt=2.
void PortHealthReporter::scheduleRetry() {
  retryTimer_.cancel();
  if (!reportingEnabled_ || !unhealthyActive_) return;
  const int delay = reportRetryDelayMsForAttempt(reportRetryAttempt_);
  ++reportRetryAttempt_;
  info(fmt::format("schedule unhealthy port report retry delayMs={} nextAttempt={}", delay, reportRetryAttempt_ + 1));
  retryTimer_ = kit::processClock().after(kit::Duration{delay}, [this] {
    retryTimer_.detach();
    if (reportingEnabled_ && unhealthyActive_) handleUnhealthy();
  });
}

// Gives the SSH session time to recover before its failure is reported. Further failures during
// the wait join the pending timer, and the conditions are checked again when it fires.
void PortHealthReporter::scheduleSshEndpointReport() {
  if (sshReportTimer_.isActive()) {
    info("SSH endpoint failure report already pending");
    return;
  }
  const auto epoch = reportEpoch_;
  info(fmt::format("SSH endpoint failure report deferred settleMs={} reason={}", kSshSettle.count(), sshFailureReason_));
  sshReportTimer_ = kit::processClock().after(kSshSettle, [this, epoch] {
    sshReportTimer_.detach();
    if (reportEpoch_ != epoch || !reportingEnabled_) {
      info("drop stale pending unhealthy port report");
    } else if (!sshEndpointFailure_) {
      info("skip report because SSH session recovered within settle window");
    } else if (isSsh()) {
      handleUnhealthy();
    } else {
      info("skip stale SSH endpoint report after provider changed");
    }
  });
}

void PortHealthReporter::cancelPendingSshReport(const std::string& reason) {
  if (!sshReportTimer_.isActive()) return;
  sshReportTimer_.cancel();
  info(fmt::format("pending unhealthy port report cancelled reason={}", reason));
}

// With preserveUnhealthy the target, retry count, overlay flag and SSH failure outlive the stop,
// so backoff continues later: a count of 2 still means an 8000 ms wait after the next failure on
// that target. Otherwise all are cleared, without a healthy event.
void PortHealthReporter::stop(bool keepProbe, bool preserveUnhealthy) {
  cancelPendingSshReport("reporterStopped");
  cancelHostReport(false);
  ++reportEpoch_;
  reportingEnabled_ = false;
  retryTimer_.cancel();
  reportQueued_ = false;
  if (!preserveUnhealthy) {
    ++unhealthyEpisode_;
    target_.reset();
    reportRetryAttempt_ = 0;
    unhealthyActive_ = false;
    sshEndpointFailure_ = false;
    sshFailureReason_.clear();
  }
  if (!keepProbe) probe_.stop();
  info(fmt::format("stop UDP probe based health reporter preserveUnhealthy={} keepProbe={}", flag(preserveUnhealthy),
                   flag(keepProbe)));
}

// Until resetObservationWindow adopts the new generation, the active one is empty and reports are
// refused. The overlay flag and retry count are left alone.
void PortHealthReporter::beginBackendConfigGeneration(const std::string& reason) {
  cancelPendingSshReport("backendConfigReceived");
  ++backendConfigGeneration_;
  activeConfigGeneration_.reset();
  probeHealthy_.reset();
  rxBaseline_.reset();
  ++reportEpoch_;
  reportingEnabled_ = false;
  retryTimer_.cancel();
  reportQueued_ = false;
  sshEndpointFailure_ = false;
  sshFailureReason_.clear();
  probe_.stop();
  cancelHostReport(false);
  info(fmt::format("begin backend config generation={} reason={}", backendConfigGeneration_, reason));
}

// Withdraws the endpoint evidence and voids reports in preparation, but leaves the overlay up; a
// healthy probe verdict is what takes it down.
void PortHealthReporter::recordSshSessionEstablished() {
  sshEndpointFailure_ = false;
  sshFailureReason_.clear();
  cancelPendingSshReport("sshSessionEstablished");
  ++reportEpoch_;
  retryTimer_.cancel();
  reportQueued_ = false;
  cancelHostReport(true);
}

void PortHealthReporter::recordSshEndpointFailure(const std::string& reason) {
  if (!isSsh()) {
    info(fmt::format("ignore stale SSH endpoint failure outside SSH session reason={}", reason));
    return;
  }
  sshEndpointFailure_ = true;
  sshFailureReason_ = reason;
  warning(fmt::format("SSH endpoint failure recorded reason={} reportingEnabled={}", reason, flag(reportingEnabled_)));
  // An empty active generation never equals the backend's, so a failure between two configs is
  // only recorded here and picked up by the next resetObservationWindow.
  if (reportingEnabled_ && activeConfigGeneration_ == backendConfigGeneration_) {
    raiseOverlay();
    scheduleSshEndpointReport();
  }
}

}  // namespace yarv
