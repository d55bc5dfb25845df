// The monitor's work after a connected stage: the tunnel's own configuration map,
// the traffic counter and the native traffic totals.
#include <QByteArray>

#include <fmt/format.h>

#include <cstdlib>

#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/net/received_message.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/vpn_macos/macos_fallback_details.h"
#include "app/yarv/vpn_macos/macos_vpn_stage_monitor.h"

namespace yarv {

using connection::UserIntent;

namespace {

constexpr char kStatsTag[] = "mac.vpn.stats";
constexpr char kConfigTag[] = "mac.vpn.config";

// A missing key reads the same as an empty value, so callers test for emptiness alone.
std::string valueOf(const NativeConfigMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// A number from a text or a number value; none when it cannot be read.
std::optional<double> numberOf(const uiengine::ValueMap& map, const char* key) {
  const uiengine::Value* v = map.find(key);
  if (v == nullptr) return std::nullopt;
  if (auto* i = v->as<int32_t>()) return *i;
  if (auto* l = v->as<int64_t>()) return static_cast<double>(*l);
  if (auto* d = v->as<double>()) return *d;
  if (auto* s = v->string()) {
    char* end = nullptr;
    const double parsed = std::strtod(s->c_str(), &end);
    // The whole text must be a number: "12.5" gives 12.5, while "12ms" and an empty text give
    // none.
    if (!s->empty() && end != nullptr && *end == '\0') return parsed;
  }
  return std::nullopt;
}

// Other texts, the empty one included, stay undecided, so a missing flag is not mistaken for
// false.
std::optional<bool> boolText(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

}  // namespace

// A static coroutine that gets the monitor as a pointer along with a shared flag. The monitor may
// be destroyed during a wait, so the flag has to be read after each co_await before self is
// touched again.
kit::Task<void> MacOSVpnStageMonitor::afterConnected(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive,
                                                     int64_t generation) {
  if (auto map = self->native().nativeConfigMap()) self->applyNativeConfigMap(std::move(*map));
  auto vpn = self->service();
  if (vpn) vpn->controller().restoreConnectedDisplayFromLocalStorage();
  // The stage may be out of date: a newer generation, another last stage or a user's disconnect
  // each stop the work before the traffic counter starts.
  if (!self->isCurrent(generation) || self->lastStageCode() != "connected" || self->userDisconnectApplies()) {
    self->noteDropped("stale_connected_stats", "drop stale connected stats", generation);
    co_return;
  }
  // A counter that fails to start is ignored, so the native totals are still restored below.
  try {
    auto counting = self->facade().startTrafficCounter();
    co_await counting;
  } catch (...) {
  }
  if (!*alive) co_return;
  auto restoring = restoreNativeTotals(self, alive, generation);
  co_await restoring;
}

// Asks the plugin for its state and takes the connected time and traffic totals from it. A failure
// is logged and leaves the shown values as they were.
kit::Task<void> MacOSVpnStageMonitor::restoreNativeTotals(MacOSVpnStageMonitor* self, std::shared_ptr<bool> alive,
                                                          int64_t generation) {
  TunnelCall<uiengine::ValueMap> state;
  try {
    auto asking = self->plugin().getState();
    state = co_await asking;
  } catch (const std::exception& e) {
    // The log is reached through self, so even the warning needs the flag first.
    if (*alive) self->log().warning(std::string("restore native totals failed: ") + e.what(), kStatsTag);
    co_return;
  }
  if (!*alive) co_return;
  if (!state.ok()) {
    self->log().warning("restore native totals failed: " + state.error->message, kStatsTag);
    co_return;
  }
  // Checked again because the stage may have changed while the plugin was answering; totals of an
  // ended session must not land in the next one.
  if (!self->isCurrent(generation) || self->lastStageCode() != "connected") {
    self->log().info("discard stale native totals", kStatsTag);
    co_return;
  }
  const auto connectedAt = numberOf(state.value, "connectedAtMs");
  if (connectedAt && *connectedAt > 0) {
    const auto at = static_cast<int64_t>(*connectedAt);
    // The earliest connected time wins: the tunnel may have come up before we looked.
    if (self->sessionConnectedAtMs_ <= 0 || at < self->sessionConnectedAtMs_) self->sessionConnectedAtMs_ = at;
    if (auto vpn = self->service()) {
      // The shown time follows the same rule but is compared on its own, as it can differ from the
      // monitor's. With 5000 shown and 3000 from the tunnel, 3000 is set; a value of zero or less
      // counts as not set.
      auto& shown = vpn->connectedAtMs();
      if (shown.value() <= 0 || at < shown.value()) shown.set(at);
    }
  }
  // A total that is missing or unreadable is applied as 0.
  self->traffic().applyTotals(numberOf(state.value, "recvTotal").value_or(0),
                              numberOf(state.value, "sentTotal").value_or(0));
}

// Takes over what the running tunnel knows, step by step: manager endpoint, user group, snapshot,
// fallback details, display selection and last the encoded configuration. Each step checks its own
// values, so a partial map is still used as far as it goes.
void MacOSVpnStageMonitor::applyNativeConfigMap(NativeConfigMap map) {
  const std::string host = valueOf(map, "grpcHost");
  // A missing or non-numeric port reads as 0, which the test below refuses together with negative
  // ones.
  const int64_t port = std::atoll(valueOf(map, "grpcPort").c_str());
  if (!host.empty() && port > 0) {
    const auto useTls = boolText(valueOf(map, "useTls"));
    if (deps_.restoreManagerEndpoint)
      deps_.restoreManagerEndpoint(host, port, useTls);
    else
      log().info(fmt::format("native manager endpoint not adopted port={}", port), kConfigTag);
  }
  auto vn = network();
  if (vn && !valueOf(map, "userGroup").empty()) vn->userGroup = valueOf(map, "userGroup");
  if (deps_.mergeSnapshot) deps_.mergeSnapshot(map);

  const bool forbidden = deps_.forbidsFallbackRestore && deps_.forbidsFallbackRestore();
  const std::string mapKey = valueOf(map, "publicKey");
  // The keys conflict only when both are known and differ. An empty key on either side does not
  // block the restore; a real mismatch means the map describes a tunnel made with another key.
  const bool otherKey = vn && !mapKey.empty() && !vn->clientPubKey.empty() && mapKey != vn->clientPubKey;
  if (vn && !forbidden && !otherKey) restoreFallbackDetails(map, *vn);

  auto vpn = service();
  if (vpn && !valueOf(map, "networkId").empty()) {
    std::optional<bool> autoSelect = boolText(valueOf(map, "autoSelect"));
    std::optional<std::string> group;
    if (!valueOf(map, "userGroup").empty()) group = valueOf(map, "userGroup");
    // Started but not awaited, so the rest of the map is applied without waiting for the display
    // to catch up.
    auto syncing = vpn->controller().syncConnectedDisplaySelection(autoSelect, valueOf(map, "networkId"),
                                                                   valueOf(map, "serviceNodeId"), group, {}, true);
    (void)syncing;
  }

  const std::string encoded = valueOf(map, "data_b64");
  if (encoded.empty()) return;  // a later configuration event brings it
  // The decoder gets a view into these bytes, so they are held in a named variable until it has
  // finished.
  const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(encoded));
  connection::ConnectionStream stream;
  if (!net::decodeReceived(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), stream)) {
    log().warning("native configuration map holds no readable configuration", kConfigTag);
    return;
  }
  if (deps_.applyConfiguration)
    deps_.applyConfiguration(stream);
  else if (vn)
    vn->updateConnectionResponse(stream);
  // Reached only when a configuration was decoded; a map without one, or with an unreadable one,
  // returns earlier and does not mark the session ready.
  if (vpn) vpn->markSessionReady("native_config_map");
}

}  // namespace yarv
