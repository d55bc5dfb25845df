// Moving a running connection to another node or network without a disconnect:
// same tunnel provider only, the target's ports swept first, the tunnel latency
// held while the switch runs.
#include <stdexcept>

#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_service.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/latency/port_sweep.h"
#include "app/shared/modules/connection/tunnel_config/online_config.h"
#include "platform/stack_trace/stack_trace.h"

namespace connection {
namespace {

const std::string kTag = "vpn.node_switch";
const QString kErrorToast = QStringLiteral("connection.error.toast");
const QString kNoticeToast = QStringLiteral("connection.notice.toast");

// Rethrowing is how the stored exception's type is recovered. Anything not derived from
// std::exception yields the fixed text. The pointer must not be null; the caller passes
// std::current_exception() from inside a handler.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// Answers false when either network can't be found, so an unknown network counts as a different
// provider and the in-place switch is declined.
bool VpnConnectionController::isSameTunnelProvider(const std::string& networkId,
                                                   const std::optional<std::string>& userGroup) const {
  // The connected network wins; the selected one stands in only when nothing is connected.
  const auto& current = connectedNetwork.value() ? connectedNetwork.value() : selectedNetwork.value();
  if (!current) return false;
  const auto target = findLogicalNetwork(networks(), networkId, userGroup);
  if (!target) return false;
  return normalizeTunnelProvider(current->tunneltype()) == normalizeTunnelProvider(target->tunneltype());
}

// When the probe context disallows probing, old sweep state is cleared and the task ends without
// sweeping; the caller carries on with the switch either way.
kit::Task<void> VpnConnectionController::sweepPortsBeforeSwitch(PortSweepEntry entry, std::string networkId,
                                                                std::vector<ServiceNodeInfo> nodes) {
  const NodeLatencyProbeContext context = latency().probeContext();
  if (!context.allowed) {
    sweep().clear();
    co_return;
  }
  auto sweeping = sweep().sweep(entry, std::move(networkId), std::move(nodes),
                                context.bypass);
  co_await sweeping;
}

// Picks what to switch to. An empty result means the controller has gone or a toast has already
// told the user why, so the caller must not show another.
kit::Task<std::optional<VpnConnectionController::SwitchTarget>> VpnConnectionController::resolveNetworkSwitchTarget(
    std::string networkId, std::optional<std::string> userGroup) {
  // Local copy of the flag, readable after a suspension even if the controller has been destroyed
  // meanwhile.
  auto alive = alive_;
  const auto network = findLogicalNetwork(networks(), networkId, userGroup);
  auto loading = loadNodesForNetworkSwitch(networkId);
  const auto nodes = co_await loading;
  if (!*alive) co_return std::nullopt;
  // Only a network that was found and has auto-select off needs a concrete node. A network missing
  // from the list takes the auto path below.
  if (network && !network->enableautoselect()) {
    if (!nodes) {
      appui::showFeedbackNormalToast(QStringLiteral("checkNetwork"), kErrorToast);
      co_return std::nullopt;
    }
    if (auto first = firstNodeIfAutoDisabled(false, *nodes)) {
      auto sweeping = sweepPortsBeforeSwitch(PortSweepEntry::switchNetwork, networkId, {*first});
      co_await sweeping;
      co_return SwitchTarget{false, first->id()};
    }
    appui::showFeedbackNormalToast(QStringLiteral("noAvailNode"), kNoticeToast);
    co_return std::nullopt;
  }
  // A failed node load is not fatal here: it becomes an empty list, and the switch still proceeds
  // with kAutoNodeId.
  const std::vector<ServiceNodeInfo> list = nodes.value_or(std::vector<ServiceNodeInfo>{});
  auto priming = latency().primeNetwork(networkId, list);
  auto sweeping = sweepPortsBeforeSwitch(PortSweepEntry::switchNetwork, networkId, list);
  co_await priming;
  co_await sweeping;
  co_return SwitchTarget{true, kAutoNodeId};
}

// Three outcomes: empty means the provider differs and nothing was touched, true means switched,
// false means the switch failed or the controller went away. Empty arises only for a network
// switch.
kit::Task<std::optional<bool>> VpnConnectionController::switchConnectedNodeInPlace(
    bool autoSelect, std::string networkId, std::string nodeId, std::optional<std::string> userGroup,
    bool isNetworkSwitch) {
  auto alive = alive_;
  if (isNetworkSwitch) {
    if (!isSameTunnelProvider(networkId, userGroup)) {
      deps_.log.info("in-place network switch declined: tunnel provider differs", kTag);
      co_return std::nullopt;
    }
    auto resolving = resolveNetworkSwitchTarget(networkId, userGroup);
    const auto target = co_await resolving;
    if (!*alive) co_return false;
    if (!target) {
      sweep().clear();
      co_return false;
    }
    // The resolved target replaces the caller's nodeId and autoSelect, which are ignored for a
    // network switch.
    nodeId = target->nodeId;
    autoSelect = target->isAutoSelect;
  } else {
    // With nodes a, b and c, auto-select sweeps all three, while nodeId b sweeps b alone. An id
    // not in the list gives an empty sweep and the switch still goes ahead.
    std::vector<ServiceNodeInfo> targets;
    for (const auto& node : serviceNodeList.value())
      if (autoSelect || node.id() == nodeId) targets.push_back(node);
    auto sweeping = sweepPortsBeforeSwitch(PortSweepEntry::switchNode, networkId, targets);
    co_await sweeping;
    if (!*alive) co_return false;
  }

  // Taken only after the early returns above, so those need no release. From here each exit with a
  // live controller must release it.
  holdUdpProbeLatency();
  NodeSwitchResult result;
  try {
    auto service = vpnService();
    // Thrown inside the try so that a missing service gets the same log, toast and cleanup as a
    // failing switch.
    if (!service) throw std::logic_error("no VPN service registered");
    auto switching = service->switchNode(autoSelect, networkId, nodeId, userGroup);
    result = co_await switching;
  } catch (...) {
    // Checked before anything else in the handler, because the logging and cleanup below use
    // members.
    if (!*alive) co_return false;
    // The stack where the failure was caught (the switch's own frames up the loop).
    deps_.log.error("Switch node threw error=" + errorText(std::current_exception()) +
                        " stack=" + platform::currentStackTrace(),
                    kTag);
    appui::showFeedbackErrorToast(QStringLiteral("connectionVpnError"), kErrorToast);
    releaseUdpProbeLatency();
    sweep().clear();
    co_return false;
  }
  if (!*alive) co_return false;
  // Hold and sweep state are dropped before the result is examined, so success and a reported
  // failure share one cleanup.
  releaseUdpProbeLatency();
  sweep().clear();
  if (result.ok) co_return true;
  deps_.log.error("Switch node failed error=" + result.error, kTag);
  appui::showFeedbackErrorToast(QStringLiteral("connectionVpnError"), kErrorToast);
  co_return false;
}

}  // namespace connection
