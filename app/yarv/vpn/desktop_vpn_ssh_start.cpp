// The SSH tunnel's bring-up: the service's state adopted, the session key checked,
// the tunnel started through the plug-in and waited for until it is connected.
#include <QString>

#include <fmt/format.h>

#include "app/kit/locator.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/yarv/vpn/desktop_vpn_chain.h"
#include "app/yarv/vpn/desktop_vpn_log_text.h"

namespace yarv {

using desktop_vpn::flag;
using desktop_vpn::trimmed;
using desktop_vpn::describe;

using connection::UserIntent;

namespace {

constexpr char kSshTag[] = "win.vpn.ssh";

}  // namespace

// Takes `allowed` by value and moves it into the result, so a caller that moves its list in must
// finish reading it first. The generation is passed in rather than read from `generation_`, which
// keeps the number logged for a start and the number sent with it the same. Only the private key
// is trimmed; the other fields go over as configured.
SshStartArguments DesktopVpnService::sshStartArguments(const connection::OnlineConfig& config,
                                                       std::vector<std::string> allowed, int64_t generation) const {
  SshStartArguments arguments;
  arguments.clientPrivateKey = trimmed(config.ssh().clientprivatekey());
  arguments.clientVirtualIp = config.ssh().clientvirtualip();
  arguments.serviceVirtualIp = config.ssh().servicevirtualip();
  arguments.hostKey = config.ssh().servicepublickey();
  arguments.endpoint = config.serviceendpoint();
  arguments.dnsServers.assign(config.dns().begin(), config.dns().end());
  arguments.managerIps = managerIps_;
  arguments.proxyCidrs = std::move(allowed);
  arguments.generation = generation;
  return arguments;
}

// Brings the local generation up to the service's, so the next start, which uses `++generation_`,
// gets a number the service has not reached. With 2 here and 7 in the service, `generation_`
// becomes 7 and the next start sends 8. A missing facade, a failed call or an empty map leaves the
// number alone.
kit::Task<void> DesktopVpnService::adoptServiceGeneration() {
  if (!facade_) co_return;
  // The local copy keeps the flag readable after the wait even if this object has gone, so it must
  // be checked before any member is touched again.
  auto alive = alive_;
  TunnelCall<uiengine::ValueMap> answer = co_await facade_->sshGetState();
  if (!*alive) co_return;
  if (!answer.ok()) {
    log_.info("adopt service generation skipped: " + describe(*answer.error), kSshTag);
    co_return;
  }
  const uiengine::ValueMap& map = answer.value;
  if (map.empty()) co_return;
  int64_t serviceGeneration = 0;
  // The number may arrive as a 32-bit or a 64-bit integer, and both are tried. A missing value or
  // another type leaves 0, which cannot raise a generation that is zero or more.
  if (const auto* v = map.find("generation")) {
    if (auto* i = v->as<int32_t>()) serviceGeneration = *i;
    if (auto* l = v->as<int64_t>()) serviceGeneration = *l;
  }
  const auto* stateValue = map.find("state");
  const std::string state = stateValue && stateValue->string() ? *stateValue->string() : std::string();
  const auto* restartValue = map.find("needsRestart");
  const bool needsRestart = restartValue && restartValue->as<bool>() && *restartValue->as<bool>();
  const auto* errorValue = map.find("lastError");
  const std::string lastError = errorValue && errorValue->string() ? *errorValue->string() : std::string();
  const int64_t local = generation_;
  // Moves only upward: lowering the number would let a later start reuse one already given out.
  // `local` keeps the old value for the log line.
  if (local < serviceGeneration) generation_ = serviceGeneration;
  log_.info(fmt::format("adopt service state={} generation={} needsRestart={} local={}{}", state, serviceGeneration,
                        flag(needsRestart), local, lastError.empty() ? std::string() : " lastError=" + lastError),
            kSshTag);
}

// Answers true when there is nothing to compare or the keys match. A failed call answers false
// just as a changed key does, so an unverifiable session is not treated as valid.
kit::Task<bool> DesktopVpnService::isSshSessionKeyStillValid() {
  const auto selected = controller().selectedNetwork.value();
  const std::string stored = stream_->sshSessionPublicKey();
  if (!selected || connection::normalizeTunnelProvider(selected->tunneltype()) != connection::TunnelProvider::ssh ||
      stored.empty())
    co_return true;
  auto& facade = ensureConnectionFacade();
  auto alive = alive_;
  TunnelCall<std::optional<std::string>> answer = co_await facade.sshGetPublicKey();
  if (!*alive) co_return false;
  if (!answer.ok()) {
    log_.warning("cannot verify session public key: " + describe(*answer.error), kSshTag);
    co_return false;
  }
  // A successful call that carries no key falls through to the mismatch below.
  if (answer.value && *answer.value == stored) co_return true;
  log_.warning("session public key rotated (service restarted), discard cached config and rebuild stream", kSshTag);
  co_return false;
}

// Matches on lower-cased fragments, so "SSH handshake failed: EOF" counts. The text
// awaitSshConnected sets on its own deadline, "ssh connect timed out", contains "connect timed
// out" and counts too. An empty text also counts as an endpoint failure.
bool DesktopVpnService::isSshEndpointFailure(const std::string& text) {
  const std::string lower = QString::fromStdString(text).toLower().toStdString();
  if (lower.empty()) return true;
  for (const char* fragment : {"tcp connection failed", "ssh handshake failed", "connect timed out"})
    if (lower.find(fragment) != std::string::npos) return true;
  return false;
}

// True does not mean the tunnel is up: a failed handshake also answers true, after the connection
// is marked unhealthy. False covers unusable configuration, a failed or refused start, an aborted
// wait and failed readiness.
kit::Task<bool> DesktopVpnService::establishSshConnection() {
  if (!currentConfig_ || currentConfig_->serviceendpoint().empty()) {
    log_.error("missing ssh online config", kSshTag);
    co_return false;
  }
  const connection::OnlineConfig config = *currentConfig_;
  if (config.ssh().clientvirtualip().empty()) {
    log_.error("ssh config without clientVirtualIp", kSshTag);
    co_return false;
  }
  std::vector<std::string> allowed = sshAllowedIps();
  if (allowed.empty()) co_return false;

  // Taken only after the local checks pass, so an unusable configuration uses up no generation. A
  // start that fails later has still used its number.
  const int64_t generation = ++generation_;
  // Must stay ahead of the next statement, which moves `allowed` away and would leave its size
  // meaningless here.
  log_.info(fmt::format("applyConfig generation={} endpoint={} cidrs={} dns={} keySource={}", generation,
                        config.serviceendpoint(), allowed.size(), config.dns_size(), sshKeySource(config)),
            kSshTag);
  SshStartArguments arguments = sshStartArguments(config, std::move(allowed), generation);

  auto alive = alive_;
  auto& facade = ensureConnectionFacade();
  TunnelCall<bool> answer = co_await facade.connectSsh(std::move(arguments));
  if (!*alive) co_return false;
  if (!answer.ok()) {
    log_.error(fmt::format("applyConfig failed code={} msg={}", answer.error->code, answer.error->message), kSshTag);
    failAttemptWhenServiceMissing(*answer.error);
    co_return false;
  }
  // The call itself succeeded but the service answered no; unlike the error branch above, there is
  // no error to hand on.
  if (!answer.value) {
    log_.error("applyConfig not accepted by service", kSshTag);
    co_return false;
  }
  auto reporting = reportSshStreamState("connected");
  (void)reporting;

  const SshConnectOutcome outcome = co_await awaitSshConnected();
  if (!*alive) co_return false;
  switch (outcome) {
    case SshConnectOutcome::aborted:
      co_return false;
    case SshConnectOutcome::handshakeFailed: {
      const bool endpointFailure = isSshEndpointFailure(sshLastError_);
      log_.warning(fmt::format("ssh handshake failed, promote connected endpointFailure={}", flag(endpointFailure)),
                   kSshTag);
      // Other failures, such as a reason matching none of the known fragments, are not recorded
      // against the endpoint. The fallback text is reachable because an empty reason counts as an
      // endpoint failure.
      if (endpointFailure)
        stream_->recordSshEndpointFailure(sshLastError_.empty() ? "ssh_connect_timeout" : sshLastError_);
      // The tunnel never came up: unhealthy, not connected, until the port-health
      // reporter's verdict clears it.
      markConnectionUnhealthy();
      completeInitialReadiness(/*probePassed=*/false);
      co_return true;
    }
    case SshConnectOutcome::connected:
      break;
  }
  // Reached only for a connected tunnel. The session is recorded as established after this wait
  // succeeds, not as soon as the service reports "connected".
  if (!co_await waitForInitialReadinessOrRecover()) co_return false;
  log_.info("ssh tunnel connected", kSshTag);
  stream_->recordSshSessionEstablished();
  co_return true;
}

// Polls the service until it reports a final state, the deadline passes or the user disconnects.
// On handshakeFailed, `sshLastError_` holds the reason, possibly empty, which the caller then
// classifies.
kit::Task<SshConnectOutcome> DesktopVpnService::awaitSshConnected() {
  sshLastError_.clear();
  auto& clock = kit::processClock();
  // Fixed once, so time spent inside slow state calls counts as well. It is tested only between
  // rounds and does not cut short a call already running.
  const kit::MonoTime deadline = clock.now() + kSshConnectLimit;
  auto alive = alive_;
  uiengine::ValueMap last;
  std::string state;
  for (;;) {
    if (clock.now() >= deadline) {
      log_.error("ssh tunnel connect timed out after 30s", kSshTag);
      sshLastError_ = "ssh connect timed out";
      co_return SshConnectOutcome::handshakeFailed;
    }
    if (intent() == UserIntent::userDisconnect) co_return SshConnectOutcome::aborted;
    TunnelCall<uiengine::ValueMap> answer = co_await ensureConnectionFacade().sshGetState();
    if (!*alive) co_return SshConnectOutcome::aborted;
    // An unreadable state ends as aborted, not handshakeFailed, so the caller neither blames the
    // endpoint nor marks the connection unhealthy.
    if (!answer.ok()) {
      log_.info("await connected: getState failed: " + describe(*answer.error), kSshTag);
      co_return SshConnectOutcome::aborted;
    }
    last = answer.value;
    const auto* value = last.find("state");
    state = value && value->string() ? *value->string() : std::string();
    if (state == "connected") {
      sshLastError_.clear();
      co_return SshConnectOutcome::connected;
    }
    // Any other state, including a missing one read as empty, means keep waiting.
    if (state == "failed" || state == "stopped") break;
    auto pause = clock.delay(kSshPoll);
    co_await pause;
    if (!*alive) co_return SshConnectOutcome::aborted;
  }
  // Read from the same answer that reported the final state, so state and reason belong together.
  const auto* error = last.find("lastError");
  sshLastError_ = error && error->string() ? *error->string() : std::string();
  log_.error(fmt::format("ssh tunnel did not come up state={} reason={} (详见同目录 yarv-tunnel-*.txt)", state,
                         sshLastError_.empty() ? "<none>" : sshLastError_),
             kSshTag);
  co_return SshConnectOutcome::handshakeFailed;
}

}  // namespace yarv
