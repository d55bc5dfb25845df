// Stages of the native tunnel and the codes the native side sends for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui_engine/codec/value.h"

namespace yarv {

enum class VpnStage {
  connected,
  connecting,
  reasserting,
  disconnecting,
  disconnected,
  waitingConnection,
  authenticating,
  reconnect,
  noConnection,
  preparing,
  denied,
  invalid,
  exiting,
};

// The native side's code, e.g. "wait_connection".
std::string_view vpnStageCode(VpnStage stage);
// "VpnStage.<value>", e.g. "VpnStage.waitingConnection".
std::string vpnStageText(VpnStage stage);
// No code, an empty text, "denied" or an unknown text read as disconnected.
VpnStage vpnStageFromCode(const std::optional<std::string>& code);
// The same for a channel answer; anything but a text reads as disconnected.
VpnStage vpnStageFromValue(const uiengine::Value& value);

}  // namespace yarv
