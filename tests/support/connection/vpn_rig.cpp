/*
 * Builds the connection stack from the bottom up: messengers and log, then probers, network status
 * and lists, then the controller, and last the VPN service that needs the controller. The
 * controller reaches the rig through callbacks that capture this and through raw pointers to rig
 * members, so it depends on the rig staying alive. The controller and service are also put in the
 * shared locator, which the destructor empties.
 */
#include "tests/support/connection/vpn_rig.h"

#include <algorithm>

#include "app/kit/locator.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"

namespace testsupport {

VpnRig::VpnRig()
    : wgcontrol(runner, yarv::wgcontrolChannelName()),
      wgstage(runner, yarv::wgstageChannelName()),
      plugin(&application) {
  uiengine::BinaryMessenger::link(runner, application);
  // Set before the log is handed to the cache, the lists and both dependency structs, so whatever
  // copies it gets the recording sink.
  log.line = [this](connection::LogLevel, const std::string& tag, const std::string& text) {
    lines.push_back(tag + "|" + text);
  };

  auto latencyProbe = std::make_unique<ScriptedRoundProber>();
  // Taken before the move below; the manager then owns the prober, and this pointer is valid only
  // while it does.
  latencyProber = latencyProbe.get();
  // An empty round still counts as an answer, so the call completes at once. A test that clears
  // autoAnswer gets calls that wait for finish, fail or timeOut.
  latencyProber->autoAnswer = [](const ScriptedRoundProber::Call&) { return connection::NodeLatencyRound{}; };
  latency = std::make_unique<connection::NodeLatencyManager>(std::move(latencyProbe), kit::processClock(),
                                                             [](auto, const QString&, const QString&) {});
  auto sweepProbe = std::make_unique<ScriptedRoundProber>();
  sweepProber = sweepProbe.get();
  sweepProber->autoAnswer = [](const ScriptedRoundProber::Call&) { return connection::NodeLatencyRound{}; };
  sweep = std::make_unique<connection::PortSweep>(std::move(sweepProbe), kit::processClock(), [](const QString&) {});

  connectivity = std::make_shared<FakeConnectivityService>();
  networkStatus = std::make_unique<connection::NetworkStatus>(connectivity, [](const std::string&, const std::string&) {});
  nodeCache = std::make_shared<connection::NetworkNodeMemoryCache>(log);
  virtualNetwork = std::make_shared<connection::VirtualNetwork>();
  lists = std::make_unique<connection::NetworkListService>(manager, *virtualNetwork, *nodeCache, log);

  connection::VpnConnectionControllerDeps deps;
  deps.latency = latency.get();
  deps.sweep = sweep.get();
  deps.networkStatus = networkStatus.get();
  deps.fetchNodes = [this](std::string networkId, int maxRetries, std::optional<kit::Duration> timeout,
                           neterrors::CallContext context) {
    // Checked on each call, so a test can set or clear fetchNodes after the rig is built.
    if (fetchNodes) return fetchNodes(std::move(networkId), maxRetries, timeout, std::move(context));
    return lists->getServiceNodeList(std::move(networkId), maxRetries, timeout, std::move(context));
  };
  deps.nodeCache = nodeCache;
  deps.lists = lists.get();
  deps.virtualNetwork = virtualNetwork.get();
  deps.hasAccessToken = [this] { return manager.token; };
  deps.apiGeneration = [this] { return manager.generation; };
  deps.refreshUserInfo = [this]() -> kit::Task<void> {
    // Counted before the hook runs, so the hook already sees its own refresh in the total.
    ++userInfoRefreshes;
    if (onUserInfoRefresh) onUserInfoRefresh();
    co_return;
  };
  deps.cancelManagerReconnect = [this](const std::string& reason) { managerReconnectCancels.push_back(reason); };
  deps.log = log;
  controller = std::make_shared<connection::VpnConnectionController>(std::move(deps));
  kit::Locator::instance().put(controller, {}, true);

  connection::VpnStateMachineDeps machine;
  machine.controller = controller;
  machine.network = virtualNetwork;
  machine.traffic = &traffic;
  machine.plugin = &plugin;
  machine.log = log;
  vpn = std::make_shared<FakeVpnService>(std::move(machine));
  // The explicit type registers the fake under the interface, where MappingStageMonitor looks it
  // up; deduction would have used FakeVpnService.
  kit::Locator::instance().put<connection::VpnService>(vpn, {}, true);
}

VpnRig::~VpnRig() {
  // Suspended calls are ended while every rig member still exists, since the resumed code may use
  // them. Clearing the locator last drops its shared references, which would otherwise outlive the
  // rig.
  vpn->endHeldCalls();
  manager.endHeldCalls();
  kit::Locator::instance().clear();
}

bool VpnRig::logged(const std::string& line) const {
  // Needs the whole line, tag included: for "vpn|up", logged("up") is false while countLines("up")
  // gives 1.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t VpnRig::countLines(const std::string& part) const {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

connection::NetworkInfo VpnRig::network(const std::string& id, const std::string& group) {
  connection::NetworkInfo n;
  n.set_id(id);
  n.set_name("Net " + id);
  n.set_usergroup(group);
  n.set_tunneltype("wireguard");
  // Only a stated count; no nodes are attached, so a test supplies them through its node-list
  // answer.
  n.set_availablenodecount(2);
  n.set_enableautoselect(true);  // the forbidding case is set by the tests that need it
  return n;
}

connection::ServiceNodeInfo VpnRig::node(const std::string& id) {
  connection::ServiceNodeInfo n;
  n.set_id(id);
  n.set_name("Node " + id);
  // Address and port are the same for each node made here, so only id and name tell two nodes
  // apart.
  n.set_publicip("203.0.113.7");
  n.set_probeport(51821);
  return n;
}

}  // namespace testsupport
