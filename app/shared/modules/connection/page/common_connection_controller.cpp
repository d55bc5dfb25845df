/*
 * Translates page events into calls on the shared connection controller and runs the switch
 * sequences. A choice made while connected first tries an in-place switch: true records the
 * choice, false leaves the selection as it was, and no value leads to a full restart.
 * isConnectionTransactionInProgress on the shared controller acts as the lock: taps and selections
 * are turned away while it is set, and the switch paths clear it on success and on exceptions
 * alike. Work that nobody awaits goes through detach, which logs its failure.
 */
#include "app/shared/modules/connection/page/common_connection_controller.h"

#include <stdexcept>

#include "app/kit/locator.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"

namespace connection {
namespace {

const std::string kAction = "vpn.action";
const std::string kSwitch = "vpn.switch";

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

bool connectedLike(VpnDisplayState state) { return VpnDisplayStateX::isConnectedLike(state); }
bool busy(VpnDisplayState state) { return VpnDisplayStateX::isBusy(state); }

// The same id under another user group is a different network, and an absent network matches
// nothing.
bool sameLogicalNetwork(const NetworkInfo& a, const std::optional<NetworkInfo>& b) {
  return b && a.id() == b->id() && a.usergroup() == b->usergroup();
}

int64_t elapsedMs(kit::MonoTime since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(kit::processClock().now() - since).count();
}

}  // namespace

CommonConnectionController::CommonConnectionController(CommonConnectionConfig config) : config_(std::move(config)) {}

CommonConnectionController::~CommonConnectionController() { *alive_ = false; }

VpnConnectionController& CommonConnectionController::vpnCtrl() const {
  if (config_.vpn) return *config_.vpn;
  auto found = kit::Locator::instance().find<VpnConnectionController>();
  if (!found) throw std::logic_error("no connection controller registered");
  // `found` is released on return, so the reference is good only while the locator keeps the
  // controller registered.
  return *found;
}

NodeLatencyManager& CommonConnectionController::latency() const {
  return config_.latency ? *config_.latency : NodeLatencyManager::instance();
}

void CommonConnectionController::detach(kit::Task<void> work, std::string what) {
  // Task, label and log are parameters, not captures: parameters are kept in the coroutine frame,
  // whereas captures would vanish with this temporary lambda at the first suspension. The wrapper
  // itself does not use the page after it has started.
  [](kit::Task<void> task, std::string label, ConnectionLog log) -> kit::Task<void> {
    try {
      co_await task;
    } catch (...) {
      log.warning(label + " failed: " + errorText(std::current_exception()), kAction);
    }
  }(std::move(work), std::move(what), config_.log);
}

void CommonConnectionController::init() {
  // Detached, so the polling below starts without waiting for the restore or a refresh.
  detach(prepareConnectionPageData(), "Connection page preparation");
  vpnCtrl().startForegroundAvailabilityPolling();
}

void CommonConnectionController::onClose() {
  *alive_ = false;
  // The page can close with the node menu still open, so its watcher is removed here as well.
  latency().removeWatcher(kNodeMenuWatcher);
  watcherAdded_ = false;
  BaseController::onClose();
}

// With a list but no selection, the selection is restored from the list. With an empty list, the
// list is refreshed first and the selection restored afterwards. With both present there is
// nothing to do.
kit::Task<void> CommonConnectionController::prepareConnectionPageData() {
  // A copy of the pointer, so the flag can still be read after the page has been destroyed.
  auto alive = alive_;
  try {
    auto& vpn = vpnCtrl();
    auto restoring = vpn.waitForInitialRestore();
    // The startup restore must finish first, because the tests below depend on the selection and
    // list it leaves behind.
    co_await restoring;
    if (!*alive) co_return;
    auto listEmpty = [&] { return !vpn.hasNetworkList(); };
    if (!vpn.selectedNetwork.value() && !listEmpty()) {
      auto restore = vpn.restoreNetNodeSelectedFromCurrentList();
      co_await restore;
      co_return;
    }
    if (!listEmpty()) co_return;
    auto refreshing = vpn.refreshNetUserData();
    co_await refreshing;
    if (!*alive) co_return;
    // Tested again because a network may have been selected while the refresh was awaited.
    if (!vpn.selectedNetwork.value() && !listEmpty()) {
      auto restore = vpn.restoreNetNodeSelectedFromCurrentList();
      co_await restore;
    }
  } catch (...) {
    if (*alive) config_.log.warning("Connection page init failed: " + errorText(std::current_exception()));
  }
}

// True means that this tap led to a successful connect; an ignored tap and a disconnect both give
// false.
kit::Task<bool> CommonConnectionController::onVpnButtonTap() {
  auto& vpn = vpnCtrl();
  const VpnDisplayState shown = vpn.vpnDisplayState.value();
  // Any one of these blocks the tap, so a second tap during a connect, a switch or a cooldown
  // cannot start another action.
  if (vpn.isConnectionTransactionInProgress.value() || vpn.isConnectionActionInProgress.value() ||
      vpn.isConnectCooldownActive.value() || busy(shown)) {
    config_.log.info("VPN button tap ignored, connection action locked", kAction);
    co_return false;
  }
  config_.log.info("点击连接按钮 displayState=" + vpnDisplayStateText(shown), kAction);
  if (connectedLike(shown)) {
    config_.log.info("用户点击按钮：执行断连操作", kAction);
    // The controller is passed as a parameter for the same reason as in detach; the tap returns
    // without waiting for the disconnect.
    detach([](VpnConnectionController& c) -> kit::Task<void> {
      auto stopping = c.userDisconnect();
      co_await stopping;
    }(vpn), "userDisconnect");
    co_return false;
  }
  config_.log.info("用户点击按钮：执行连接操作", kAction);
  auto connecting = vpn.userConnect();
  const bool connected = co_await connecting;
  co_return connected;
}

void CommonConnectionController::onNodeSelected(const ServiceNodeInfo& node) {
  auto& vpn = vpnCtrl();
  // Picking the node already selected does nothing, which avoids a needless switch of a live
  // connection.
  if (vpn.isConnectionTransactionInProgress.value() || node.id() == vpn.selectedServer.value().id()) return;
  if (connectedLike(vpn.vpnDisplayState.value())) {
    detach(switchNodeWhileConnected(node), "Node switch");
    return;
  }
  vpn.changeNode(node);
}

// Takes the node by value, since this runs detached and may outlast the reference given to
// onNodeSelected.
kit::Task<void> CommonConnectionController::switchNodeWhileConnected(ServiceNodeInfo node) {
  auto& vpn = vpnCtrl();
  auto alive = alive_;
  vpn.isConnectionTransactionInProgress.set(true);
  try {
    const auto& selected = vpn.selectedNetwork.value();
    // Id and group are copied before the await, because the selection they come from can change
    // meanwhile.
    const std::string networkId = selected ? selected->id() : std::string();
    const std::string userGroup = selected ? selected->usergroup() : std::string();
    auto switching = vpn.switchConnectedNodeInPlace(node.id() == VpnConnectionController::kAutoNodeId, networkId,
                                                    node.id(), userGroup);
    const std::optional<bool> answer = co_await switching;
    if (answer == true) {
      vpn.changeNode(node);
    } else if (!answer) {
      // The restart sets the flag again and clears it itself.
      vpn.isConnectionTransactionInProgress.set(false);
      auto restarting = switchNodeByRestart(node);
      co_await restarting;
    }
  } catch (...) {
    vpn.isConnectionTransactionInProgress.set(false);
    // Rethrown so that detach logs it; the flag has been cleared first, or later taps and
    // selections would stay blocked.
    throw;
  }
  vpn.isConnectionTransactionInProgress.set(false);
}

kit::Task<void> CommonConnectionController::switchNodeByRestart(ServiceNodeInfo node) {
  auto& vpn = vpnCtrl();
  auto transaction = switchSelectionWhileConnected(
      [&vpn, node]() -> kit::Task<void> {
        vpn.changeNode(node);
        co_return;
      },
      true);
  co_await transaction;
  const VpnDisplayState shown = vpn.vpnDisplayState.value();
  // Neither connected nor busy means the reconnect did not come up, so the session preserved
  // across the disconnect has to be ended here.
  if (!connectedLike(shown) && !busy(shown)) vpn.endPreservedNodeSwitchSession();
}

// Runs selection, disconnect, cooldown, connect and settling in that order under one transaction
// flag. The selection comes before the disconnect, so the later connect finds it already applied.
kit::Task<void> CommonConnectionController::switchSelectionWhileConnected(std::function<kit::Task<void>()> select,
                                                                          bool preserveSession) {
  auto& vpn = vpnCtrl();
  const kit::MonoTime started = kit::processClock().now();
  vpn.isConnectionTransactionInProgress.set(true);
  try {
    try {
      auto selecting = select();
      co_await selecting;
    } catch (...) {
      // A failed selection is only logged; the disconnect and reconnect still follow, with
      // whatever is selected at that point.
      config_.log.warning("Switch selection while connected failed: " + errorText(std::current_exception()));
    }
    config_.log.info("switch txn: selection applied at " + std::to_string(elapsedMs(started)) +
                         "ms preserveSession=" + (preserveSession ? "true" : "false"),
                     kSwitch);
    auto stopping = vpn.userDisconnect(preserveSession);
    co_await stopping;
    config_.log.info("switch txn: disconnect done at " + std::to_string(elapsedMs(started)) + "ms", kSwitch);
    // Connecting waits until a cooldown still running after the disconnect is over.
    auto cooling = vpn.waitForConnectCooldown();
    co_await cooling;
    config_.log.info("switch txn: cooldown done at " + std::to_string(elapsedMs(started)) + "ms, connecting",
                     kSwitch);
    auto connecting = vpn.userConnect();
    const bool connected = co_await connecting;
    config_.log.info("switch txn: connect returned=" + std::string(connected ? "true" : "false") + " at " +
                         std::to_string(elapsedMs(started)) + "ms",
                     kSwitch);
    // A connect that returned false skips both the settling and the extra 1 s cooldown and goes
    // straight to clearing the flag.
    if (connected) {
      auto settling = waitForSwitchReconnectSettled();
      co_await settling;
      vpn.startConnectCooldown(kAfterSwitchCooldown);
    }
  } catch (...) {
    vpn.isConnectionTransactionInProgress.set(false);
    throw;
  }
  vpn.isConnectionTransactionInProgress.set(false);
}

// Checks the shown state every 100 ms for at most 10 s. An idle state counts as the end only after
// a busy one, since the display may not have caught up with the connect yet: idle, busy, connected
// returns at the third check, after about 200 ms, and idle, busy, idle does too. Reaching the
// limit is not an error; the caller just carries on.
kit::Task<void> CommonConnectionController::waitForSwitchReconnectSettled() {
  auto& vpn = vpnCtrl();
  const kit::MonoTime deadline = kit::processClock().now() + kSettleLimit;
  bool seenBusy = false;
  while (kit::processClock().now() < deadline) {
    const VpnDisplayState shown = vpn.vpnDisplayState.value();
    if (connectedLike(shown)) co_return;
    if (busy(shown)) {
      seenBusy = true;
    } else if (seenBusy) {
      co_return;
    }
    auto pause = kit::processClock().delay(kSettlePoll);
    co_await pause;
  }
}

kit::Task<void> CommonConnectionController::onNetworkSelected(NetworkInfo network) {
  auto& vpn = vpnCtrl();
  if (vpn.isConnectionTransactionInProgress.value()) co_return;
  // The selected and the connected network are both compared, as they can differ; picking either
  // one changes nothing.
  if (sameLogicalNetwork(network, vpn.selectedNetwork.value()) ||
      sameLogicalNetwork(network, vpn.connectedNetwork.value())) {
    config_.log.info("网络选择跳过（与当前选中/已连接一致）", kAction);
    co_return;
  }
  if (connectedLike(vpn.vpnDisplayState.value())) {
    auto switching = switchNetworkWhileConnected(std::move(network));
    co_await switching;
    co_return;
  }
  auto changing = vpn.changeNetwork(std::move(network));
  co_await changing;
}

kit::Task<void> CommonConnectionController::switchNetworkWhileConnected(NetworkInfo network) {
  auto& vpn = vpnCtrl();
  vpn.isConnectionTransactionInProgress.set(true);
  try {
    // Always asks for the automatic node, because a node chosen earlier belongs to the network
    // being left.
    auto switching = vpn.switchConnectedNodeInPlace(true, network.id(), VpnConnectionController::kAutoNodeId,
                                                    network.usergroup(), true);
    const std::optional<bool> answer = co_await switching;
    if (answer == true) {
      auto changing = vpn.changeNetwork(network, false);
      co_await changing;
    } else if (!answer) {
      vpn.isConnectionTransactionInProgress.set(false);
      // Unlike a node restart, this does not preserve the session, so there is none to end
      // afterwards.
      auto transaction = switchSelectionWhileConnected(
          [&vpn, network]() -> kit::Task<void> {
            auto changing = vpn.changeNetwork(network, false);
            co_await changing;
          },
          false);
      co_await transaction;
    }
  } catch (...) {
    vpn.isConnectionTransactionInProgress.set(false);
    throw;
  }
  vpn.isConnectionTransactionInProgress.set(false);
}

void CommonConnectionController::onNodeMenuStateChanged(bool open) {
  nodeMenuOpen.set(open);
  if (open) {
    // Repeated open reports add the watcher once; closing removes it and lets the next opening add
    // it again.
    if (!watcherAdded_) {
      latency().addWatcher(kNodeMenuWatcher);
      watcherAdded_ = true;
    }
    detach(vpnCtrl().refreshSelectedNetworkNodesIfStale(), "Node list refresh");
  } else {
    latency().removeWatcher(kNodeMenuWatcher);
    watcherAdded_ = false;
  }
}

void CommonConnectionController::onNetworkMenuStateChanged(bool open) {
  networkMenuOpen.set(open);
  // Closing only updates the observable; opening asks for a refresh and leaves it to the
  // controller to judge whether the data is stale.
  if (open) detach(vpnCtrl().refreshNetworkAndNodeIfStale("network_menu_opened"), "Network list refresh");
}

}  // namespace connection
