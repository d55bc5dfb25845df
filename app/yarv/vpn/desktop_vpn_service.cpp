/*
 * Sets up the desktop VPN service, revives it after a system wake-up, sends the SSH configuration
 * to a running session again and decides when port health may be watched. A wake-up starts two
 * independent things: a restart of the SSH session and, if the control stream has been quiet, its
 * reconnect. The SSH restart first reports the stream as down, then applies the cached
 * configuration under a higher generation_, and success clears the retry and teardown state.
 * Coroutines that use the service's members copy alive_ and test it after a wait, because the
 * destructor sets it to false.
 */
#include "app/yarv/vpn/desktop_vpn_service.h"
#include "app/yarv/vpn/desktop_vpn_log_text.h"

#include <QString>

#include <fmt/format.h>

#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/net/errors/error_toasts.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"
#include "app/yarv/vpn/temp_config_cleaner.h"

namespace yarv {

using desktop_vpn::trimmed;
using desktop_vpn::describe;

namespace {

constexpr char kPowerTag[] = "win.power";
constexpr char kSshTag[] = "win.vpn.ssh";

// An unhealthy tunnel is still up and therefore counts as connected; states not listed count as
// disconnected.
neterrors::ErrorToasts::TunnelPhase phaseOf(connection::VpnDisplayState state) {
  using connection::VpnDisplayState;
  using Phase = neterrors::ErrorToasts::TunnelPhase;
  switch (state) {
    case VpnDisplayState::connecting:
      return Phase::connecting;
    case VpnDisplayState::reconnecting:
      return Phase::reconnecting;
    case VpnDisplayState::disconnecting:
      return Phase::disconnecting;
    case VpnDisplayState::connected:
    case VpnDisplayState::unhealthy:
      return Phase::connected;
    default:
      return Phase::disconnected;
  }
}

}  // namespace

// The base class copies deps.machine before deps_ takes over the rest by move. The later
// initializers must read deps_, as deps has been moved from by then.
DesktopVpnService::DesktopVpnService(DesktopVpnServiceDeps deps)
    : VpnServiceSessionReadyMixin(deps.machine),
      deps_(std::move(deps)),
      streamClient_(kit::Locator::instance().find<GrpcStreamClient>()),
      plugin_(deps_.machine.plugin),
      log_(deps_.machine.log) {
  stream_ = deps_.stream ? deps_.stream : controlStreamOver(streamClient_);
  // The serial chain starts with a finished future, so the first step has a predecessor to wait
  // for and runs without delay.
  kit::Completer<void> idle;
  idle.complete();
  serialTail_ = idle.future();
  // The probe's callback holds its own copy of the log and does not depend on this object.
  auto log = log_;
  readinessProbe_.log = [log](const std::string& message, const std::string& level) {
    if (level == "WARN")
      log.warning(message, "win.vpn.readiness");
    else
      log.info(message, "win.vpn.readiness");
  };
  readinessProbe_.consoleLog = [](const std::string& message, const std::string& level) {
    const QString text = QString::fromStdString(message);
    app::logUtil().log(text, level == "WARN" ? app::LogLevel::warning : app::LogLevel::info, QStringLiteral("vpn.port"),
                       app::LogTarget::console);
  };
}

// Coroutine frames and the timer callback hold copies of the flag, so they can still read it after
// the service is gone. The timer is cancelled too, since its callback captures this.
DesktopVpnService::~DesktopVpnService() {
  *alive_ = false;
  if (teardownRetryTimer_) teardownRetryTimer_->cancel();
}

void DesktopVpnService::initService() {
  auto sweeping = deps_.sweepTempConfigs ? deps_.sweepTempConfigs() : TempConfigCleaner::sweep();
  (void)sweeping;  // runs on its own; nobody waits for it
  // Held weakly, because the callback handed to ErrorToasts must not keep the controller alive.
  // Once the controller is gone the phase reads as disconnected.
  std::weak_ptr<connection::VpnConnectionController> weak = kit::Locator::instance().find<connection::VpnConnectionController>();
  if (deps_.machine.controller) weak = deps_.machine.controller;
  neterrors::ErrorToasts::suppressWhileTunnelChanges([weak] {
    auto controller = weak.lock();
    return controller ? phaseOf(controller->vpnDisplayState.value()) : neterrors::ErrorToasts::TunnelPhase::disconnected;
  });
}

kit::Task<void> DesktopVpnService::pushProbeInfo(uiengine::ValueList, std::string) { co_return; }

connection::ConnectionFacade& DesktopVpnService::ensureConnectionFacade() {
  // Created on first use. Until then facade_ is empty, which hotApplySshConfig and
  // reportSshStreamState take as having no session to talk to.
  if (!facade_) {
    facade_.emplace(plugin_ != nullptr ? *plugin_ : TunnelPlugin::instance());
    log_.info("[WindowsVpn] ConnectionFacade created");
  }
  return *facade_;
}

void DesktopVpnService::onSystemResume() {
  if (state_.isDuplicateResume(kit::processClock().wallNowMs())) {
    log_.info("System resume ignored, duplicate event", kPowerTag);
    return;
  }
  if (intent() == connection::UserIntent::userDisconnect) return;
  // Started without waiting and ahead of the stream checks, so the SSH session is restarted even
  // when there is no control stream or it is still active.
  restartSshSessionAfterResume(this, alive_);
  auto stream = deps_.controlStream ? deps_.controlStream() : (streamClient_ ? streamClient_->stream() : nullptr);
  if (!stream) return;
  if (stream->hasRecentMessage()) {
    log_.info("System resumed, gRPC stream still active; reconnect skipped", kPowerTag);
    return;
  }
  log_.info("System resumed, gRPC reconnect requested", kPowerTag);
  reconnectStream(std::move(stream));
}

// Static, with the stream held by value: the shared pointer in the coroutine frame keeps it alive
// through the reconnect even if the service is destroyed.
kit::Task<void> DesktopVpnService::reconnectStream(std::shared_ptr<ResilientGrpcStream<ControlStreamMessage>> stream) {
  ResilientGrpcStream<ControlStreamMessage>::ReconnectOptions options;
  options.resetBackoff = true;
  try {
    auto reconnecting = stream->reconnectNow(options);
    co_await reconnecting;
  } catch (...) {
    // The stream logs its own failures and keeps retrying.
  }
}

kit::Task<void> DesktopVpnService::restartSshSessionAfterResume(DesktopVpnService* self, std::shared_ptr<bool> alive) {
  const auto lifecycle = self->lifecycle();
  // There is something to restart when the tunnel is SSH, a configuration is cached and the tunnel
  // is neither disconnected nor idle.
  if (self->provider_ != connection::TunnelProvider::ssh || !self->currentConfig_ ||
      lifecycle == connection::VpnTunnelState::disconnected || lifecycle == connection::VpnTunnelState::idle)
    co_return;
  self->log_.info("system resumed, restart ssh session", kPowerTag);
  // The down report has to go out before the new configuration: it carries the present
  // generation_, which hotApplySshConfig then raises.
  auto reporting = self->reportSshStreamState("disconnected");
  co_await reporting;
  if (!*alive) co_return;
  // No pushed configuration is behind this call, hence -1; token and changed go no further than
  // the log line.
  auto applying = self->hotApplySshConfig(-1, false);
  const bool applied = co_await applying;
  if (!*alive) co_return;
  if (!applied)
    self->log_.warning("ssh session restart after resume not applied; leaving recovery to stream/keepalive", kPowerTag);
}

// Blank entries are dropped, so "a, ,b" gives a and b. An empty result is logged here, and
// hotApplySshConfig then refuses to send anything.
std::vector<std::string> DesktopVpnService::sshAllowedIps() const {
  auto network = deps_.machine.network ? deps_.machine.network : kit::Locator::instance().find<connection::VirtualNetwork>();
  std::vector<std::string> out;
  if (network) {
    const QStringList parts = QString::fromStdString(network->actualAllowedIPs).split(',');
    for (const QString& part : parts) {
      const QString item = part.trimmed();
      if (!item.isEmpty()) out.push_back(item.toStdString());
    }
  }
  if (out.empty()) log_.error("actualAllowedIPs is empty", kSshTag);
  return out;
}

std::string DesktopVpnService::sshKeySource(const connection::OnlineConfig& config) {
  return trimmed(config.ssh().clientprivatekey()).empty() ? "local" : "delivered";
}

kit::Task<bool> DesktopVpnService::hotApplySshConfig(int64_t token, bool changed) {
  if (!currentConfig_ || currentConfig_->serviceendpoint().empty() || !facade_) co_return false;
  std::vector<std::string> allowed = sshAllowedIps();
  if (allowed.empty()) co_return false;
  // Raised after the checks, so an early refusal leaves it alone, but it is not taken back when
  // the plug-in refuses: from 4 the call goes out as 5 and generation_ stays 5. Later stream-state
  // reports carry that number.
  const int64_t generation = ++generation_;
  // A copy, since currentConfig_ can be replaced during the wait; the log line below then still
  // describes what was sent.
  const connection::OnlineConfig config = *currentConfig_;

  SshStartArguments arguments = sshStartArguments(config, std::move(allowed), generation);

  auto alive = alive_;
  TunnelCall<bool> answer;
  try {
    auto applying = facade_->connectSsh(std::move(arguments));
    answer = co_await applying;
  } catch (const std::exception& e) {
    if (*alive) log_.error(std::string("hot apply error: ") + e.what(), kSshTag);
    co_return false;
  } catch (...) {
    if (*alive) log_.error("hot apply error: unknown", kSshTag);
    co_return false;
  }
  if (!*alive) co_return false;
  if (!answer.ok()) {
    log_.error(fmt::format("hot apply rejected code={} msg={}", answer.error->code, answer.error->message), kSshTag);
    co_return false;
  }
  // The plug-in can also decline without an error, by answering false; that too leaves the retry
  // and teardown state untouched.
  if (!answer.value) co_return false;

  log_.info(fmt::format("hot applied config token={} changed={} generation={} keySource={}", token, changed,
                        generation, sshKeySource(config)),
            kSshTag);
  // These resets come before the port-health check, which reads the teardown flags and would fail
  // with one still set. Cancelling the deferred teardown also keeps it from hitting the session
  // just renewed.
  setRetrying(false);
  resetGrpcReconnectTeardown();
  refreshVpnDisplayState();
  if (canResumePortHealthReporting()) {
    if (deps_.resetPortHealthObservation)
      deps_.resetPortHealthObservation("sshConfigHotApplied");
    else if (streamClient_)
      streamClient_->resetPortHealthObservation("sshConfigHotApplied");
  }
  co_return true;
}

// A failed report is logged as a warning and not passed on, so the restart after a wake-up goes on
// to apply the configuration.
kit::Task<void> DesktopVpnService::reportSshStreamState(std::string state) {
  if (provider_ != connection::TunnelProvider::ssh || !facade_) co_return;
  auto alive = alive_;
  std::string failure;
  try {
    auto reporting = facade_->sshStreamState(generation_, std::move(state));
    TunnelCall<bool> answer = co_await reporting;
    if (!answer.ok()) failure = describe(*answer.error);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown";
  }
  if (*alive && !failure.empty()) log_.warning("streamState forward skipped: " + failure, kSshTag);
}

// One unsettled item is enough for false: a user disconnect, a stream reconnect, a teardown, an
// awaited or queued configuration, a scheduled drain, a pending stop or a start under way. Port
// readings taken then could reflect the change and not the network.
bool DesktopVpnService::hasStablePortHealthSession() const {
  return intent() != connection::UserIntent::userDisconnect && !grpcStreamReconnect() && !teardownInProgress_ &&
         !teardownApplied_ && !state_.awaitingGrpcConfig && !state_.pendingGrpcConfig && !drainScheduled_ &&
         pendingStops_ == 0 && state_.pendingStartToken == 0 && !state_.startInProgress;
}

bool DesktopVpnService::canResumePortHealthReporting() const {
  return hasStablePortHealthSession() && lifecycle() == connection::VpnTunnelState::connected;
}

// With cancelDeferred false just the flags are cleared, and an armed retry will still fire.
void DesktopVpnService::resetGrpcReconnectTeardown(bool cancelDeferred) {
  teardownInProgress_ = false;
  teardownApplied_ = false;
  if (cancelDeferred) cancelGrpcReconnectTeardownRetry("teardown_state_reset");
}

void DesktopVpnService::cancelGrpcReconnectTeardownRetry(const std::string& reason) {
  if (!teardownRetryTimer_) return;
  teardownRetryTimer_->cancel();
  teardownRetryTimer_.reset();
  log_.info("cancel deferred tunnel teardown reason=" + reason, "win.grpc.reconnect");
}

void DesktopVpnService::armTeardownRetry(kit::Duration delay, std::function<void()> retry) {
  if (teardownRetryTimer_) teardownRetryTimer_->cancel();
  // The callback owns the retry and a copy of the flag, and tests the flag before it touches the
  // timer member.
  teardownRetryTimer_.emplace(kit::processClock().after(delay, [this, alive = alive_, retry = std::move(retry)] {
    if (!*alive) return;
    // The timer has fired: forget it without cancelling the entry that is running.
    teardownRetryTimer_->detach();
    // Emptied before retry runs, so the retry can arm a new timer without having it wiped
    // afterwards.
    teardownRetryTimer_.reset();
    if (retry) retry();
  }));
}

}  // namespace yarv
