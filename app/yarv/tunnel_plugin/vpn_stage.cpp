/*
 * Converts tunnel stages to and from text through two tables indexed by the enum's numeric value.
 * One table holds the channel codes and serves both directions; the other holds the enumerator
 * names. A channel value is first narrowed to a text, then takes the same lookup as a plain code.
 */
#include "app/yarv/tunnel_plugin/vpn_stage.h"

#include <array>
#include <utility>

namespace yarv {

namespace {

using Entry = std::pair<VpnStage, std::string_view>;
// Rows must stay in enum order: vpnStageCode indexes by the enum value and never checks the stage
// in the row.
constexpr std::array<Entry, 13> kStages = {{
    {VpnStage::connected, "connected"},
    {VpnStage::connecting, "connecting"},
    {VpnStage::reasserting, "reasserting"},
    {VpnStage::disconnecting, "disconnecting"},
    {VpnStage::disconnected, "disconnected"},
    {VpnStage::waitingConnection, "wait_connection"},
    {VpnStage::authenticating, "authenticating"},
    {VpnStage::reconnect, "reconnect"},
    {VpnStage::noConnection, "no_connection"},
    {VpnStage::preparing, "prepare"},
    {VpnStage::denied, "denied"},
    {VpnStage::invalid, "invalid"},
    {VpnStage::exiting, "exiting"},
}};

constexpr std::array<std::string_view, 13> kValueNames = {
    "connected",         "connecting",     "reasserting", "disconnecting", "disconnected",
    "waitingConnection", "authenticating", "reconnect",   "noConnection",  "preparing",
    "denied",            "invalid",        "exiting",
};

}  // namespace

std::string_view vpnStageCode(VpnStage stage) { return kStages[static_cast<size_t>(stage)].second; }

std::string vpnStageText(VpnStage stage) {
  return "VpnStage." + std::string(kValueNames[static_cast<size_t>(stage)]);
}

VpnStage vpnStageFromCode(const std::optional<std::string>& code) {
  // So "denied" does not survive a round trip: vpnStageCode gives it, but reading it back yields
  // disconnected.
  if (!code || code->empty() || *code == "denied") return VpnStage::disconnected;
  for (const auto& [stage, text] : kStages)
    if (text == *code) return stage;
  return VpnStage::disconnected;
}

VpnStage vpnStageFromValue(const uiengine::Value& value) {
  const std::string* text = value.string();
  if (text == nullptr) return VpnStage::disconnected;
  return vpnStageFromCode(*text);
}

}  // namespace yarv
