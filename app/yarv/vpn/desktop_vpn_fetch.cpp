// The online configuration of a connect: the node asked for, the SSH session key,
// the manager addresses that must bypass the tunnel, and the control stream's
// first configuration.
#include <QHostAddress>
#include <QString>

#include <fmt/format.h>

#include <algorithm>

#include "app/kit/locator.h"
#include "app/shared/models/user/access_control_model.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/grpc_client/ipv4_resolver.h"
#include "app/yarv/vpn/desktop_vpn_chain.h"
#include "app/yarv/vpn/desktop_vpn_log_text.h"

namespace yarv {

using desktop_vpn::flag;
using desktop_vpn::trimmed;

using connection::UserIntent;

namespace {

constexpr char kFetchTag[] = "win.vpn.fetch";
constexpr char kSshTag[] = "win.vpn.ssh";
constexpr char kSelectionTag[] = "win.vpn.selection";

// Four groups of one to three digits, each 0..255.
bool isDottedIpv4(const std::string& text) {
  // split keeps empty parts, so "1.2..4" still counts four groups and fails on the empty third,
  // while a trailing dot makes five and fails on the count.
  const QStringList groups = QString::fromStdString(text).split('.');
  if (groups.size() != 4) return false;
  for (const QString& g : groups) {
    if (g.isEmpty() || g.size() > 3) return false;
    // QChar::isDigit also accepts digits of other scripts, hence the limit to ASCII. With at most
    // three digits left, toInt below cannot overflow: "256" is read as 256 and refused.
    for (QChar c : g)
      if (!c.isDigit() || c.unicode() > 127) return false;
    if (g.toInt() > 255) return false;
  }
  return true;
}

}  // namespace

// The first source that holds a choice wins: a running node switch, then the control stream, then
// the controller. A stored false is a choice too and stops the search, because the optionals are
// tested for presence and not for their value.
bool DesktopVpnService::effectiveAutoSelect() const {
  if (nodeSwitchAutoSelect_) return *nodeSwitchAutoSelect_;
  if (auto streamChoice = stream_->streamAutoSelect()) return *streamChoice;
  return controller().isAutoSelect();
}

// An empty string is a valid answer here and asks for automatic choice; nullopt is the failure
// that fetchConfigFromServer turns into an error. Callers must test the optional and not the text.
std::optional<std::string> DesktopVpnService::resolveRequestedServiceNodeId() {
  if (nodeSwitchAutoSelect_) return effectiveAutoSelect() ? std::string() : nodeSwitchNodeId_;
  auto& c = controller();
  if (c.isAutoSelect()) return std::string();
  // The connected node goes before the selected one, so a rebuild stays on the node in use even if
  // the selection has changed meanwhile. An id of blanks counts as missing and falls through to
  // the selection.
  if (const auto& connected = c.connectedServer.value()) {
    const std::string id = trimmed(connected->id());
    if (!id.empty()) return id;
  }
  const std::string selected = trimmed(c.selectedServer.value().id());
  if (!selected.empty()) {
    log_.warning("connected node missing during internal rebuild; use selected node", kSelectionTag);
    return selected;
  }
  return std::nullopt;
}

// Routes by action and needs the matching payload: a connect without an online configuration or a
// statistics update without traffic figures is dropped. The disconnect and connect handlers are
// coroutines whose tasks are not awaited, so this returns without their results.
void DesktopVpnService::onSessionMessage(const ControlStreamMessage& message) {
  if (message.action() == ControlStreamMessage::ACTION_DISCONNECT) {
    auto handling = onDisconnectCommand(message.messagecode());
    (void)handling;
  } else if (message.action() == ControlStreamMessage::ACTION_UPDATE_STATS && message.has_trafficstats()) {
    if (deps_.updateTrafficUsed) {
      deps_.updateTrafficUsed(message.trafficstats().trafficused());
    } else if (auto* model = app::UserModel::instance()) {
      if (auto access = model->accessControl.value()) access->updateTrafficUsed(message.trafficstats().trafficused());
      model->accessControl.refresh();
    }
  } else if (message.action() == ControlStreamMessage::ACTION_CONNECT && message.has_onlineconfig()) {
    auto receiving = onGrpcConfigReceived(message);
    (void)receiving;
  }
}

// Returns true when a configuration was fetched, processed and is still the current one. The SSH
// key step comes first because it puts the public key on stream_, which must hold it before
// clientNodeOnline is called.
kit::Task<bool> DesktopVpnService::fetchConfigFromServer(bool isReconnect) {
  log_.info(fmt::format("clientNodeOnline started isReconnect={}", flag(isReconnect)), kFetchTag);
  // This copy lives in the coroutine frame and outlasts the service. The destructor sets the flag
  // to false, so it has to be tested after a co_await before a member is touched again.
  auto alive = alive_;
  if (!co_await prepareSshSessionKeyIfNeeded(isReconnect)) co_return false;
  if (!*alive) co_return false;

  std::string failure;
  const auto nodeId = resolveRequestedServiceNodeId();
  const auto& selected = controller().selectedNetwork.value();
  if (!nodeId) {
    failure = "Windows VPN service node is unavailable";
  } else if (!selected) {
    failure = "no network selected";
  }
  if (!failure.empty()) {
    log_.error("VPN config fetch error: " + failure, kFetchTag);
    // A user who has disconnected meanwhile gets no toast and no failed start. During a retry both
    // are skipped as well, and the caller sees just the false result.
    if (intent() == UserIntent::userDisconnect) co_return false;
    if (!retrying()) {
      errorToast("checkNetwork");
      handleStartFailed(isReconnect);
    }
    co_return false;
  }

  std::weak_ptr<bool> weak = alive_;
  auto onConfig = [this, weak](const ControlStreamMessage& message) {
    if (weak.lock()) onSessionMessage(message);
  };
  // Logs and nothing more; the attempt itself is ended below, where the call has returned no
  // message.
  auto onError = [this, weak](std::exception_ptr error, std::string) -> kit::Task<void> {
    if (weak.lock()) log_.error("clientNodeOnline failed: " + describeStreamError(error), kFetchTag);
    co_return;
  };
  std::optional<ControlStreamMessage> message =
      co_await stream_->clientNodeOnline(onConfig, onError, effectiveAutoSelect(), isReconnect, selected->id(), *nodeId,
                                         selected->usergroup());
  if (!*alive) co_return false;

  if (!message) {
    if (intent() == UserIntent::userDisconnect) co_return false;
    if (!retrying()) {
      log_.error("VPN config fetch failed", kFetchTag);
      errorToast("checkNetwork");
      handleStartFailed(isReconnect);
    }
    co_return false;
  }
  // Unlike the failures around it, this one is shown and ends the start during a retry too. The
  // configuration state is reset and the stream disposed of, so the refused configuration is not
  // left behind.
  if (isUnsupportedProvider(*message, "firstConfig")) {
    errorToast("tunnelProviderUnsupported");
    state_.resetConfigState();
    handleStartFailed(isReconnect);
    auto disposing = stream_->disposeStream();
    (void)disposing;
    co_return false;
  }

  // Both numbers are taken before the wait, since a newer stream or configuration can arrive while
  // this one is processed. With generation 3 noted here and streamGeneration at 4 afterwards, the
  // result belongs to the old stream and is dropped below.
  const int64_t generation = state_.streamGeneration;
  const int64_t token = state_.nextGrpcToken();
  const ProcessOutcome outcome = co_await processAndCacheConfig(*message, token, generation);
  if (!*alive) co_return false;
  if (!outcome.error.empty()) {
    log_.error("VPN config fetch error: " + outcome.error, kFetchTag);
    if (intent() == UserIntent::userDisconnect) co_return false;
    if (!retrying()) {
      errorToast("checkNetwork");
      handleStartFailed(isReconnect);
    }
    co_return false;
  }
  // The same stream is not enough: a newer configuration may be awaited or already queued on it,
  // and this one must then not be used for the connect.
  if (state_.streamGeneration == generation && !state_.awaitingGrpcConfig && !state_.pendingGrpcConfig) {
    log_.info(fmt::format("fetched config prepared token={} changed={} generation={}", token, flag(outcome.changed),
                          generation),
              kFetchTag);
    syncConnectedDisplayForConfig(*message, token, generation);
    co_return true;
  }
  // Withdraws the prepared mark and ties it to the present stream. Being overtaken is no error, so
  // there is no toast and no failed start, just false.
  state_.preparedToken = 0;
  state_.preparedStreamGeneration = state_.streamGeneration;
  log_.info(fmt::format("skip fetched config superseded during processing token={} generation={}", token, generation),
            kFetchTag);
  co_return false;
}

// Without a selected network this returns true on purpose: fetchConfigFromServer makes the same
// check later and reports it with its own message. The network is copied, so a selection changed
// during the waits below does not affect this run.
kit::Task<bool> DesktopVpnService::prepareSshSessionKeyIfNeeded(bool isReconnect) {
  const auto selected = controller().selectedNetwork.value();
  if (!selected) co_return true;
  auto alive = alive_;
  // Runs before the provider check, so the bypass addresses are refreshed for WireGuard as well as
  // for SSH.
  co_await prepareManagerBypassIps();
  if (!*alive) co_return false;
  if (connection::normalizeTunnelProvider(selected->tunneltype()) != connection::TunnelProvider::ssh) co_return true;

  auto& facade = ensureConnectionFacade();
  co_await adoptServiceGeneration();
  if (!*alive) co_return false;
  TunnelCall<std::optional<std::string>> answer = co_await facade.sshGetPublicKey();
  if (!*alive) co_return false;
  // A call that succeeds can still bring no key or an empty one; both fail the step like a plug-in
  // error. The log gets the length and not the key.
  if (answer.ok() && answer.value && !answer.value->empty()) {
    stream_->setSshSessionPublicKey(*answer.value);
    log_.info(fmt::format("session public key ready len={}", answer.value->size()), kSshTag);
    co_return true;
  }
  if (!answer.ok())
    log_.error(fmt::format("cannot obtain session public key code={} msg={}", answer.error->code,
                           answer.error->message),
               kSshTag);
  else
    log_.error("service returned empty session public key", kSshTag);
  if (!retrying()) {
    errorToast("yarvConnectionError");
    handleStartFailed(isReconnect);
  }
  co_return false;
}

// Builds the new list locally and replaces managerIps_ at the end, so readers see the previous
// addresses while the look-ups are under way. A host that cannot be resolved is logged and
// skipped, and the others still count.
kit::Task<void> DesktopVpnService::prepareManagerBypassIps() {
  std::vector<std::string> candidates;
  // Drops blanks and repeats but keeps the order, so the network's own exclude entry stays ahead
  // of the manager host and the same name is not looked up twice.
  auto add = [&candidates](std::string text) {
    text = trimmed(text);
    if (!text.empty() && std::find(candidates.begin(), candidates.end(), text) == candidates.end())
      candidates.push_back(std::move(text));
  };
  if (auto vn = network()) add(vn->managerExcludeIp);
  std::shared_ptr<orbelan::net::Ipv4Resolver> resolver = deps_.resolver;
  if (deps_.managerHost) {
    add(deps_.managerHost());
  } else if (auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>()) {
    add(client->host());
  }
  // An injected resolver has priority over the registered client's. With neither, dotted addresses
  // still pass, and names are logged with "no resolver".
  if (!resolver) {
    if (auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>()) resolver = client->resolver();
  }

  auto alive = alive_;
  std::vector<std::string> found;
  for (const std::string& host : candidates) {
    if (isDottedIpv4(host)) {
      found.push_back(host);
      continue;
    }
    std::string error = "no resolver";
    if (resolver) {
      orbelan::net::Ipv4Lookup lookup = co_await orbelan::net::resolveManagerIpv4List(*resolver, host);
      if (!*alive) co_return;
      if (!lookup.addresses.empty()) {
        found.insert(found.end(), lookup.addresses.begin(), lookup.addresses.end());
        continue;
      }
      error = lookup.error ? lookup.error->message.toStdString() : std::string("no address");
    }
    log_.warning(fmt::format("manager bypass resolve failed host={} error={}", host, error), kSshTag);
  }
  // When nothing could be resolved, for instance because name look-up is down during a reconnect,
  // the addresses of an earlier run are kept. Without earlier ones the empty list is stored.
  if (found.empty() && !managerIps_.empty()) {
    log_.warning(fmt::format("manager bypass resolve got nothing, keeping previous {}", managerIps_.size()), kSshTag);
    co_return;
  }
  // A second pass is needed because different candidates can lead to the same address: a literal A
  // and a host resolving to A and B give A, A, B, stored as A, B.
  std::vector<std::string> unique;
  for (auto& ip : found)
    if (std::find(unique.begin(), unique.end(), ip) == unique.end()) unique.push_back(ip);
  managerIps_ = std::move(unique);
  log_.info(fmt::format("manager bypass ips={}", managerIps_.size()), kSshTag);
}

}  // namespace yarv
