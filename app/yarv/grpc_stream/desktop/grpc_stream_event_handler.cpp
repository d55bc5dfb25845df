/*
 * Turns one relayed control-stream event into changes of the VPN session, the display, the stored
 * selection, the tokens or the login state. handle() catches what dispatch() throws; dispatch()
 * gathers the services the event needs into an Event, asks ignoreReason() whether the event is
 * stale, then picks a handler by method name. The three configuration events share
 * applyConfigFromBytes(), which marks the session ready as its last step. Session-ending events
 * first disconnect through safeDisconnectViaUserDisconnect(). Handlers may suspend, and other
 * events can run meanwhile, so state read before a co_await may have changed after it.
 */
#include "app/yarv/grpc_stream/desktop/grpc_stream_event_handler.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string_view>

#include "app/kit/locator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "app/shared/net/received_message.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_event_convert.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"

namespace yarv {

using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;
using uiengine::Value;
using uiengine::ValueMap;
using namespace stream_event;

namespace {

constexpr const char* kTag = "desktop.grpc";
constexpr const char* kUnhealthyTag = "desktop.grpc.unhealthy";
constexpr const char* kStreamTag = "ResilientGrpcStream";

const char* flag(bool value) { return value ? "true" : "false"; }

// A number read from the event, toward zero; NaN and the infinities read as 0.
int64_t wholeNumber(const Value* value) {
  // Goes through a double, so the text "12.9" gives 12 and -3.7 gives -3. Converting a double
  // outside the range of int64_t is undefined in C++, hence the checks before the cast.
  const double number = safeToDouble(value);
  if (!std::isfinite(number)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // 2^63 is exact as a double but one above the largest int64_t, so equality must saturate too.
  // Below, -2^63 itself still fits, which is why that test is strict.
  if (number >= kLimit) return std::numeric_limits<int64_t>::max();
  if (number < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(number));
}

// A key that holds something other than null.
const Value* present(const ValueMap& map, std::string_view key) {
  // Unlike a plain find(), this treats a key explicitly set to null as if it were absent.
  const Value* value = map.find(key);
  return value != nullptr && !value->isNull() ? value : nullptr;
}

// Standard Base64, else its URL-safe form; none when neither decodes.
std::optional<uiengine::Bytes> decodeBase64(const std::string& text) {
  const QByteArray input = QByteArray::fromStdString(text);
  for (auto encoding : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
    // Without the abort flag Qt skips characters outside the alphabet, so the first pass would
    // succeed with wrong bytes and the URL-safe form would not be tried. Example: "-_8=" fails as
    // standard Base64 and then decodes to the bytes FB FF. An empty text decodes to no bytes, so
    // the caller checks for that.
    auto decoded = QByteArray::fromBase64Encoding(input, encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) return uiengine::Bytes(decoded.decoded.begin(), decoded.decoded.end());
  }
  return std::nullopt;
}

std::string lowered(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so a char above 127 must pass
  // through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The events each ignore rule looks at.
const std::set<std::string>& afterUserDisconnectEvents() {
  // Events not listed here (connectionLatency, mfaRequired, updateTrafficStats) pass the
  // user-disconnect rule whatever the intent.
  static const std::set<std::string> names{"disconnect", "logout",      "reconnect", "stopReconnect",
                                           "updateConfig", "setUp",     "getConfig", "sendToken",
                                           "connectionUnhealthy", "connectionHealthy"};
  return names;
}
const std::set<std::string>& configEvents() {
  // These names must also be in afterUserDisconnectEvents(), since this set only carves an
  // exception out of that rule.
  static const std::set<std::string> names{"updateConfig", "setUp", "getConfig"};
  return names;
}
const std::set<std::string>& terminalEvents() {
  // Dropped shortly after a local logout, except a disconnect that arrives while the user is
  // connecting again.
  static const std::set<std::string> names{"logout", "disconnect", "reconnect", "stopReconnect"};
  return names;
}
const std::set<std::string>& sessionEvents() {
  static const std::set<std::string> names{"sendToken", "updateTrafficStats", "connectionUnhealthy",
                                           "connectionHealthy"};
  return names;
}

}  // namespace

// Lives in the coroutine frame of dispatch(), which awaits each suspending handler, so the Event&
// they take stays valid across their own awaits. The shared pointers keep the services alive for
// the same time.
struct GrpcStreamEventHandler::Event {
  ValueMap event;
  std::string method;
  // Null when the event has no "data" key. Copying or moving an Event after this is set could
  // leave it pointing into the old map.
  const Value* data = nullptr;  // inside `event`
  std::shared_ptr<connection::VpnConnectionController> controller;
  std::shared_ptr<connection::VpnService> service;
  // The same object as `service`, seen through its mixin and not owned here; `service` keeps it
  // alive.
  connection::VpnServiceSessionReadyMixin* vpn = nullptr;
  std::shared_ptr<connection::VirtualNetworkService> networkService;
  std::shared_ptr<connection::BaseVpnStageMonitor> stages;
  std::shared_ptr<connection::VirtualNetwork> network;
  app::UserModel* user = nullptr;

  // The data read as a map; an empty one when it is none.
  ValueMap dataMap() const { return safeToJsonMap(data).value_or(ValueMap{}); }
  // Before the current session is ready, within 3 s after a logout started.
  bool staleAfterRecentLogout() const {
    // Dereferences vpn, so it may be called only after dispatch() has checked that pointer. A
    // ready session or a positive connectedAtMs is enough to end the stale window, even if the
    // logout is recent.
    return app::BaseLogoutHandler::hasRecentLogout() && !vpn->sessionReady() && vpn->connectedAtMs().value() <= 0;
  }
  const std::string& clientPublicKey() const {
    // The static empty string gives the returned reference something lasting to point to when no
    // network is registered. Callers read an empty key as unknown, not as a match.
    static const std::string none;
    return network ? network->clientPubKey : none;
  }
  std::string intentText() const { return connection::userIntentText(vpn->intent()); }
  std::string lifecycleText() const { return connection::vpnTunnelStateText(vpn->lifecycle()); }
  std::string displayText() const { return connection::vpnDisplayStateText(controller->vpnDisplayState.value()); }
  // For steps that cannot go on without the model. The exception leaves applyConfigFromBytes()
  // before anything is stored.
  connection::VirtualNetwork& requireNetwork() const {
    if (!network) throw std::runtime_error("VirtualNetwork not registered");
    return *network;
  }
  connection::VirtualNetworkService& requireNetworkService() const {
    if (!networkService) throw std::runtime_error("VirtualNetworkService not registered");
    return *networkService;
  }
};

GrpcStreamEventHandler& GrpcStreamEventHandler::process() {
  // Built on first use and shared from then on; hooks are put in later through setDeps().
  static GrpcStreamEventHandler handler;
  return handler;
}

kit::Task<void> GrpcStreamEventHandler::handle(ValueMap event) {
  try {
    // Both the call and the await stand inside the try, so a failure is caught whether it comes
    // before or after a suspension.
    auto handling = dispatch(std::move(event));
    co_await handling;
  } catch (const std::exception& error) {
    deps_.log.error(std::string("grpc_stream handler error: ") + error.what() + "\n", "WireGuard");
  } catch (...) {
    deps_.log.error("grpc_stream handler error: unknown\n", "WireGuard");
  }
}

kit::Task<void> GrpcStreamEventHandler::dispatch(ValueMap event) {
  Event e;
  e.event = std::move(event);
  // A missing, null or empty method all read as "" and end here, with only the keys of the event
  // logged.
  e.method = textOf(e.event.find("method"));
  if (e.method.empty()) {
    deps_.log.info("event missing method keys=" + eventKeys(Value(e.event)), kTag);
    co_return;
  }
  // Taken only after the map has been moved into `e`, so that it points into the map that stays.
  e.data = e.event.find("data");

  auto& locator = kit::Locator::instance();
  e.controller = locator.find<connection::VpnConnectionController>();
  e.user = app::UserModel::instance();
  e.networkService = locator.find<connection::VirtualNetworkService>();
  e.service = locator.find<connection::VpnService>();
  e.stages = locator.find<connection::BaseVpnStageMonitor>();
  e.network = locator.find<connection::VirtualNetwork>();
  // The cast gives null both for a missing service and for one without the mixin, so the single
  // check below covers the two cases.
  e.vpn = dynamic_cast<connection::VpnServiceSessionReadyMixin*>(e.service.get());
  // These two are required and must be checked before ignoreReason(), which dereferences vpn. The
  // network, the network service, the stage monitor and the user may be null, and the code that
  // uses them checks.
  if (!e.controller) throw std::runtime_error("VpnConnectionController not registered");
  if (e.vpn == nullptr) throw std::runtime_error("VpnService not registered");

  if (auto reason = ignoreReason(e)) {
    deps_.log.info(*reason, kTag);
    co_return;
  }

  // A method that matches none of the branches ends without an effect or a log line.
  const std::string& m = e.method;
  if (m == "connectionUnhealthy") {
    onConnectionUnhealthy(e);
  } else if (m == "connectionHealthy") {
    onConnectionHealthy(e);
  } else if (m == "connectionLatency") {
    onConnectionLatency(e);
  } else if (m == "setUp") {
    auto handling = onSetUp(e);
    co_await handling;
  } else if (m == "logout") {
    auto handling = onLogout(e);
    co_await handling;
  } else if (m == "mfaRequired") {
    auto handling = onMfaRequired(e);
    co_await handling;
  } else if (m == "disconnect") {
    auto handling = onDisconnect(e);
    co_await handling;
  } else if (m == "updateTrafficStats") {
    onUpdateTrafficStats(e);
  } else if (m == "reconnect") {
    onReconnect(e);
  } else if (m == "stopReconnect") {
    onStopReconnect(e);
  } else if (m == "updateConfig") {
    auto handling = onUpdateConfig(e);
    co_await handling;
  } else if (m == "getConfig") {
    auto handling = onGetConfig(e);
    co_await handling;
  } else if (m == "sendToken") {
    onSendToken(e);
  }
}

// The rules run in order and the first match gives the log text; no value means the event goes on
// to its handler.
std::optional<std::string> GrpcStreamEventHandler::ignoreReason(const Event& e) const {
  const std::string& m = e.method;
  const auto& vpn = *e.vpn;
  if (vpn.intent() == UserIntent::userDisconnect && afterUserDisconnectEvents().contains(m)) {
    const bool tunnelUp = vpn.lifecycle() == VpnTunnelState::connected || vpn.lifecycle() == VpnTunnelState::connecting;
    // Lets configuration through while the tunnel is up and the disconnect is not latched. With
    // intent userDisconnect, lifecycle connected and no latch, "setUp" goes on to the next rules
    // while "logout" is dropped.
    const bool configStillWanted = configEvents().contains(m) && !vpn.userDisconnectLatched() && tunnelUp;
    if (!configStillWanted) return "ignore " + m + " after user disconnect";
  }
  // Without an access token the event is dropped whatever its method, a remote logout included.
  if (app::UserLoginStorage::getAccessToken().isEmpty()) return "ignore " + m + " after user logged out";
  // The rules below apply only in the window after a local logout; outside it the event is
  // accepted here.
  if (!e.staleAfterRecentLogout()) return std::nullopt;
  const std::string stale = "ignore stale " + m + " after recent local logout";
  if (terminalEvents().contains(m) && !(m == "disconnect" && vpn.intent() == UserIntent::userConnect)) return stale;
  if (m == "setUp" || m == "getConfig") {
    // In the window a configuration passes only if its session is known to be the current one.
    // onUpdateConfig() stores this key once an event's publicKey matches the client key. An empty
    // key counts as no match, otherwise two unknown keys would compare equal.
    const std::string& key = GrpcStreamChannelDesktop::currentSessionConfigKey();
    if (key.empty() || key != e.clientPublicKey()) return stale;
  }
  // updateConfig is in none of the sets of this window. It passes on to onUpdateConfig(), which
  // has read the payload and can compare its publicKey.
  if (sessionEvents().contains(m)) return stale;
  return std::nullopt;
}

// ---- health and latency

void GrpcStreamEventHandler::onConnectionUnhealthy(Event& e) {
  e.controller->clearUdpProbeLatency();
  const ValueMap data = e.dataMap();
  const Value* dmg = data.find("isDmg");
  // toBool() gives an optional, so a value that is no boolean compares unequal to true and reads
  // as false. The flag is used for the log line only.
  const bool isDmg = dmg != nullptr && dmg->toBool() == std::optional<bool>(true);
  deps_.log.warning("connectionUnhealthy received reason=" + textOf(data.find("reason")) + " isDmg=" + flag(isDmg) +
                        " display=" + e.displayText(),
                    kUnhealthyTag);
  if (e.stages) e.stages->showConnectionUnhealthy();
}

void GrpcStreamEventHandler::onConnectionHealthy(Event& e) {
  deps_.log.info("connectionHealthy received display=" + e.displayText(), kUnhealthyTag);
  if (e.stages) e.stages->clearConnectionUnhealthy();
}

void GrpcStreamEventHandler::onConnectionLatency(Event& e) {
  // The map is a temporary that lives until the end of this statement; the pointer from find()
  // must not be kept beyond it.
  const int64_t latency = wholeNumber(e.dataMap().find("latencyMs"));
  if (latency < 0) return;
  // Limited before the cast so a large value cannot wrap: 3000000000 becomes 2147483647.
  e.controller->updateUdpProbeLatency(static_cast<int>(std::min<int64_t>(latency, std::numeric_limits<int>::max())));
  // A latency that was measured counts as a sign of health, so it ends the unhealthy display just
  // as connectionHealthy does.
  if (e.stages) e.stages->clearConnectionUnhealthy();
}

// ---- configurations

kit::Task<connection::ConnectionStream> GrpcStreamEventHandler::applyConfigFromBytes(
    Event& e, uiengine::Bytes bytes, std::string source, std::optional<std::string> portHealthReason) {
  connection::ConnectionStream stream;
  // Only a view into `bytes`, which is a by-value parameter and so lives in this coroutine's
  // frame.
  const std::string_view encoded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!net::decodeReceived(encoded, stream)) throw std::runtime_error("payload is no Connection.Stream");
  // Both are fetched before the first change, so a missing registration throws with the model
  // still untouched.
  auto& network = e.requireNetwork();
  auto& service = e.requireNetworkService();
  network.updateConnectionResponse(stream);
  service.updateBasicConfig(stream.onlineconfig());
  auto calculating = service.calculateAllowedIPs(stream.onlineconfig());
  // An empty text means success. On an error the session is not marked ready, though the response
  // and basic configuration stored above remain.
  const std::string error = co_await calculating;
  // A configuration whose allowed IPs cannot be worked out is no ready session.
  if (!error.empty()) throw std::runtime_error(error);
  // onUpdateConfig() passes no reason for its embedded configuration and so leaves the running
  // observation alone.
  if (portHealthReason) resetPortHealthObservation(*portHealthReason);
  e.vpn->markSessionReady(source);
  co_return stream;
}

kit::Task<void> GrpcStreamEventHandler::onSetUp(Event& e) {
  // Read once, so the logged value and the decision below agree.
  const bool accept = e.vpn->canAcceptRemoteConfigEvents();
  deps_.log.info(std::string("ACTION_SETUP accept=") + flag(accept) + " intent=" + e.intentText() +
                     " lifecycle=" + e.lifecycleText() + " sessionReady=" + flag(e.vpn->sessionReady()),
                 kTag);
  if (!accept) co_return;
  auto bytes = safeToBytes(e.data);
  if (!bytes) {
    deps_.log.error("ACTION_SETUP: unsupported payload type=" + typeName(e.data), kTag);
    co_return;
  }
  deps_.log.info("ACTION_SETUP bytes=" + std::to_string(bytes->size()), kTag);
  // An exception from here is not caught in this method; it ends the event in handle(), and the
  // display sync below is skipped.
  auto applying = applyConfigFromBytes(e, std::move(*bytes), "setUp", "setUp");
  const connection::ConnectionStream stream = co_await applying;

  const auto& config = stream.onlineconfig();
  std::string networkId = config.networkid();
  // The network falls back from the configuration to the connected one, then to the selected one.
  // The service node has no such fallback: without it there is nothing to sync.
  if (networkId.empty() && e.controller->connectedNetwork.value()) networkId = e.controller->connectedNetwork.value()->id();
  if (networkId.empty() && e.controller->selectedNetwork.value()) networkId = e.controller->selectedNetwork.value()->id();
  if (networkId.empty() || config.servicenodeid().empty()) co_return;
  auto syncing = e.controller->syncConnectedDisplaySelection(e.controller->isAutoSelect(), networkId,
                                                             config.servicenodeid(),
                                                             e.network ? e.network->userGroup : std::nullopt);
  co_await syncing;
}

kit::Task<void> GrpcStreamEventHandler::onGetConfig(Event& e) {
  const bool accept = e.vpn->canAcceptRemoteConfigEvents();
  deps_.log.info(std::string("GET_CONFIG accept=") + flag(accept) + " intent=" + e.intentText() +
                     " lifecycle=" + e.lifecycleText() + " sessionReady=" + flag(e.vpn->sessionReady()),
                 kTag);
  if (!accept) co_return;
  auto bytes = safeToBytes(e.data);
  if (!bytes) {
    deps_.log.error("GET_CONFIG: unsupported payload type=" + typeName(e.data), kTag);
    co_return;
  }
  deps_.log.info("GET_CONFIG bytes=" + std::to_string(bytes->size()), kTag);
  // Unlike in onSetUp(), a failure ends here without a log line. The session is not marked ready
  // by a failed attempt, because that is the last step of applyConfigFromBytes().
  try {
    auto applying = applyConfigFromBytes(e, std::move(*bytes), "getConfig", "getConfig");
    co_await applying;
  } catch (...) {
    // A configuration asked for again; the next one will do.
  }
}

kit::Task<void> GrpcStreamEventHandler::onUpdateConfig(Event& e) {
  deps_.log.info("UPDATE_CONFIG intent=" + e.intentText() + " lifecycle=" + e.lifecycleText(), kTag);
  const auto data = safeToJsonMap(e.data);
  if (!data) co_return;

  const Value* keyValue = data->find("publicKey");
  // A publicKey that is not a text is treated like a missing one.
  const std::string key = keyValue != nullptr && keyValue->string() ? *keyValue->string() : std::string();
  const std::string& current = e.clientPublicKey();
  const bool belongs = !key.empty() && !current.empty() && key == current;
  // Inside the logout window the event must prove it belongs to this connection; outside it, only
  // a proven mismatch drops it. With no publicKey in the payload and current key "A", the event is
  // dropped here in the window but applied otherwise.
  if (e.staleAfterRecentLogout() && !belongs) {
    deps_.log.info("ignore stale updateConfig after recent local logout", kTag);
    co_return;
  }
  if (!key.empty() && !current.empty() && key != current) {
    deps_.log.info("ignore stale updateConfig for previous connection", kTag);
    co_return;
  }
  // This is what lets a later setUp or getConfig through ignoreReason() in the logout window, so
  // it comes before the awaits below.
  if (belongs) GrpcStreamChannelDesktop::setCurrentSessionConfigKey(key);

  std::optional<std::string> userGroup;
  // An absent userGroup leaves the stored one alone, while a present null is read as "" and
  // overwrites it.
  if (data->contains("userGroup")) {
    userGroup = textOf(data->find("userGroup"));
    if (e.network) e.network->userGroup = userGroup;
  }

  const Value* networkId = present(*data, "networkId");
  const Value* nodeId = present(*data, "serviceNodeId");
  const Value* autoSelectValue = data->find("autoSelect");
  deps_.log.info("UPDATE_CONFIG payload networkId=" + textOf(networkId) + " serviceNodeId=" + textOf(nodeId) +
                     " host=" + textOf(data->find("grpcHost")) + " port=" + textOf(data->find("grpcPort")) +
                     " useTls=" + textOf(data->find("useTls")) + " autoSelect=" + textOf(autoSelectValue),
                 kTag);

  // Compared as text, so a boolean true and the text "TRUE" both count; absent or null gives ""
  // and thus false.
  const bool autoSelect = lowered(textOf(autoSelectValue)) == "true";
  if (networkId) app::UserLoginStorage::setNetwork(QString::fromStdString(textOf(networkId)));
  // Automatic selection wins over a node in the same payload, whose id is then not stored. With
  // neither of them the stored server choice stays as it was.
  if (autoSelect) {
    app::UserLoginStorage::setServerAutoSelect(true);
  } else if (nodeId) {
    app::UserLoginStorage::setServerId(QString::fromStdString(textOf(nodeId)));
    app::UserLoginStorage::setServerAutoSelect(false);
  }

  if (networkId) {
    // Keeps "not mentioned" apart from "false": only an absent key passes no value to the sync.
    const std::optional<bool> autoSelectArg =
        autoSelectValue != nullptr ? std::optional<bool>(autoSelect) : std::nullopt;
    auto syncing = e.controller->syncConnectedDisplaySelection(autoSelectArg, textOf(networkId), textOf(nodeId),
                                                               userGroup, {}, /*preserveExistingDisplayOnMiss=*/true);
    co_await syncing;
    e.controller->restoreConnectedDisplayFromLocalStorage();
  }

  // Checked after the sync on purpose: a setUp or getConfig handled while this one was suspended
  // may have made the session ready, and the embedded configuration is then not needed.
  if (e.vpn->sessionReady()) co_return;
  const Value* b64 = data->find("data_b64");
  if (b64 == nullptr || b64->string() == nullptr || b64->string()->empty()) co_return;
  try {
    auto bytes = decodeBase64(*b64->string());
    if (!bytes || bytes->empty()) co_return;
    auto applying = applyConfigFromBytes(e, std::move(*bytes), "updateConfig_data_b64", std::nullopt);
    co_await applying;
    deps_.log.info("UPDATE_CONFIG carried data_b64, markSessionReady succeeded", kTag);
  } catch (const std::exception& error) {
    deps_.log.error(std::string("UPDATE_CONFIG data_b64 parse failed: ") + error.what(), kTag);
  }
}

// ---- session ends

kit::Task<void> GrpcStreamEventHandler::safeDisconnectViaUserDisconnect(
    std::shared_ptr<connection::VpnConnectionController> controller) {
  // Callers go on to a logout, a refresh or the MFA gate after this, so a failed disconnect must
  // not stop them. The controller is taken by value, which keeps it alive across the await.
  try {
    auto disconnecting = controller->userDisconnect();
    co_await disconnecting;
  } catch (const std::exception& error) {
    deps_.log.error(std::string("userDisconnect failed: ") + error.what(), kStreamTag);
  } catch (...) {
    deps_.log.error("userDisconnect failed: unknown", kStreamTag);
  }
}

kit::Task<void> GrpcStreamEventHandler::streamLogout() {
  // A hook replaces the global logout completely; the two are not combined.
  if (deps_.streamLogout) {
    auto running = deps_.streamLogout();
    co_await running;
    co_return;
  }
  auto running = app::BaseLogoutHandler::logout(app::LogoutReason::streamLogout, app::LogoutType::tokenExpired);
  co_await running;
}

kit::Task<void> GrpcStreamEventHandler::onLogout(Event& e) {
  // Avoids starting a second disconnect and logout on top of the one that is running.
  if (app::LogoutLocker::isBusy()) {
    deps_.log.info("ignore logout while logout in progress", kTag);
    co_return;
  }
  GrpcStreamChannelDesktop::resetNoticeState();
  deps_.log.info("ACTION_LOGOUT", kStreamTag);
  // The disconnect is awaited before the logout starts, and since its failures are swallowed the
  // logout follows either way.
  auto disconnecting = safeDisconnectViaUserDisconnect(e.controller);
  co_await disconnecting;
  auto loggingOut = streamLogout();
  co_await loggingOut;
}

kit::Task<void> GrpcStreamEventHandler::onMfaRequired(Event& e) {
  GrpcStreamChannelDesktop::resetNoticeState();
  deps_.log.info("ACTION_MFA_REQUIRED disconnect and request MFA", kTag);
  // Set before the first await, so the cooldown already holds while the listener is removed and
  // the tunnel goes down.
  e.controller->startConnectCooldown();
  auto removing = GrpcStreamChannelDesktop::removeGrpcStreamListener();
  co_await removing;
  auto disconnecting = safeDisconnectViaUserDisconnect(e.controller);
  co_await disconnecting;
  auto refreshing = e.controller->refreshNetUserData();
  co_await refreshing;
  const QString code = QStringLiteral("shared.auth.mfa.needed");
  if (deps_.mfaGate) {
    deps_.mfaGate(code);
  } else {
    // The result is dropped deliberately: this event ends without waiting for the gate.
    auto gate = app::MfaGatekeeper::instance().handleErrorCode(code);
    (void)gate;
  }
}

kit::Task<void> GrpcStreamEventHandler::onDisconnect(Event& e) {
  // A missing or unreadable messageCode gives -1, which takes the ordinary disconnect path and
  // shows up as "remote_disconnect_-1" in the recheck's reason.
  const int64_t code = safeToInt(e.dataMap().find("messageCode"));
  deps_.log.info("ACTION_DISCONNECT intent=" + e.intentText() + " lifecycle=" + e.lifecycleText() +
                     " vpnDisplayState=" + e.displayText() + " sessionReady=" + flag(e.vpn->sessionReady()) +
                     " messageCode=" + std::to_string(code),
                 kTag);
  // Ends in a logout instead of the steps below: no cooldown, no listener removal and no
  // disconnect notice.
  if (code == 5) {
    GrpcStreamChannelDesktop::resetNoticeState();
    deps_.log.info("disconnect messageCode=5, handle as logout", kTag);
    auto disconnecting = safeDisconnectViaUserDisconnect(e.controller);
    co_await disconnecting;
    auto loggingOut = streamLogout();
    co_await loggingOut;
    co_return;
  }
  e.controller->startConnectCooldown();
  auto removing = GrpcStreamChannelDesktop::removeGrpcStreamListener();
  co_await removing;
  auto disconnecting = safeDisconnectViaUserDisconnect(e.controller);
  co_await disconnecting;
  auto refreshing = e.controller->refreshNetUserData();
  co_await refreshing;
  // The rechecks run for up to 10 s; the notice does not wait for them.
  auto recheck = e.controller->scheduleNetworkAvailabilityRecheck("remote_disconnect_" + std::to_string(code));
  (void)recheck;
  // The payload may hold a 64-bit number, so it is limited to the range of int before the cast
  // instead of being cut to its low bits.
  const int noticeCode = static_cast<int>(std::clamp<int64_t>(code, std::numeric_limits<int>::min(),
                                                              std::numeric_limits<int>::max()));
  auto notice = GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(noticeCode, e.controller);
  co_await notice;
}

// ---- traffic, reconnects, tokens

void GrpcStreamEventHandler::onUpdateTrafficStats(Event& e) {
  const auto data = safeToJsonMap(e.data);
  if (!data) return;
  // The two kinds of figures share one method name. A fromServer of 1, also as "1" or 1.0, carries
  // the account's used traffic; anything else is the totals of the local session.
  if (wholeNumber(data->find("fromServer")) == 1) {
    if (e.user == nullptr) return;
    e.user->accessControl.value()->updateTrafficUsed(safeToInt64(data->find("trafficUsed")));
    // The object inside is changed in place rather than replaced, so the holder is refreshed
    // explicitly.
    e.user->accessControl.refresh();
    return;
  }
  // Guards only the session figures; the account's usage above is applied even after a local
  // disconnect.
  if (!e.vpn->canApplyNativeSessionStats()) {
    deps_.log.info("ignore stale native session stats after local disconnect", "desktop.traffic");
    return;
  }
  // An absent increment is passed as no value, which is different from an increment of 0.
  const auto increment = [&](std::string_view key) -> std::optional<double> {
    if (!data->contains(key)) return std::nullopt;
    return safeToDouble(data->find(key));
  };
  auto& traffic = deps_.traffic ? *deps_.traffic : orbelan::connection::TrafficStatsManager::instance();
  traffic.applyTotals(safeToDouble(data->find("recvTotal")), safeToDouble(data->find("sentTotal")),
                      increment("recvIncr"), increment("sentIncr"));
  const int64_t connectedAt = wholeNumber(data->find("connectedAtMs"));
  auto& stored = e.vpn->connectedAtMs();
  // Keeps the earliest known start. With 5000 stored, 4000 replaces it and 6000 does not; a stored
  // 0 takes any positive time. A positive value also ends the window of staleAfterRecentLogout().
  if (connectedAt > 0 && (stored.value() <= 0 || stored.value() > connectedAt)) stored.set(connectedAt);
}

void GrpcStreamEventHandler::onReconnect(Event& e) {
  deps_.log.info("ACTION_RECONNECT", kTag);
  // A remote reconnect must not bring back a tunnel the user has taken down, so a latched
  // disconnect or a disconnected lifecycle turns it into a log line.
  if (!e.vpn->userDisconnectLatched() && e.vpn->lifecycle() != VpnTunnelState::disconnected) {
    e.vpn->setGrpcStreamReconnect(true);
    e.vpn->beginAutomaticReconnect("reconnect");
    // onStopReconnect() looks for this state to decide whether there is a recovery to report.
    e.controller->vpnDisplayState.set(VpnDisplayState::reconnecting);
    return;
  }
  deps_.log.info("ignore reconnect after local disconnect lifecycle=" + e.lifecycleText(), kTag);
}

void GrpcStreamEventHandler::onStopReconnect(Event& e) {
  deps_.log.info("STOP_RECONNECT", kTag);
  // Read before the reconnect is finished, since the calls below could change the display state.
  const VpnDisplayState before = e.controller->vpnDisplayState.value();
  e.vpn->setGrpcStreamReconnect(false);
  e.vpn->finishAutomaticReconnect("stopReconnect");
  if (before == VpnDisplayState::reconnecting) e.service->onGrpcStreamRecovered();
}

void GrpcStreamEventHandler::onSendToken(Event& e) {
  // Held in a local so that the pointers found in it stay valid until the tokens are used.
  const ValueMap data = e.dataMap();
  const Value* access = data.find("accessToken");
  const Value* refresh = data.find("refreshToken");
  // The tokens are replaced only as a pair: if either is missing, not a text or empty, the current
  // ones stay.
  if (access == nullptr || refresh == nullptr || access->string() == nullptr || refresh->string() == nullptr) return;
  if (access->string()->empty() || refresh->string()->empty() || e.user == nullptr) return;
  e.user->updateToken(QString::fromStdString(*access->string()), QString::fromStdString(*refresh->string()));
}

void GrpcStreamEventHandler::resetPortHealthObservation(const std::string& reason) const {
  if (deps_.resetPortHealthObservation) {
    deps_.resetPortHealthObservation(reason);
    return;
  }
  // With neither a hook nor a registered client this does nothing, and the configuration is still
  // applied.
  if (auto client = kit::Locator::instance().find<GrpcStreamClient>()) client->resetPortHealthObservation(reason);
}

}  // namespace yarv
