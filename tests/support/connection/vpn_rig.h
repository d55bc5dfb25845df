// Connection control wired for a test on virtual time: the real controller and
// state machine (a FakeVpnService) registered in the locator, the tunnel plug-in
// channel over a fake "wgcontrol" plug-in and a fake "wgstage" source, latency
// rounds and port sweeps over scripted probers that answer at once, the
// connectivity watch over a scripted service, node lists from a held-answer
// manager through the real network-list service, and recorded log lines and
// toasts. Make the VirtualLoop before the rig.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/latency/port_sweep.h"
#include "app/shared/modules/connection/network_list/network_list_service.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "tests/support/connection/fake_connectivity_service.h"
#include "tests/support/connection/fake_vpn_service.h"
#include "tests/support/connection/feedback_toast_recorder.h"
#include "tests/support/connection/held_network_list_repository.h"
#include "tests/support/connection/scripted_round_prober.h"
#include "tests/support/fake_plugin/fake_plugin.h"

namespace testsupport {

class VpnRig {
 public:
  VpnRig();
  ~VpnRig();
  VpnRig(const VpnRig&) = delete;
  VpnRig& operator=(const VpnRig&) = delete;

  // Lines as "<tag>|<text>" (tag empty for untagged lines).
  bool logged(const std::string& line) const;
  std::size_t countLines(const std::string& part) const;

  // A network (two nodes, automatic choice allowed) and nodes as the manager sends them.
  static connection::NetworkInfo network(const std::string& id, const std::string& group = "g");
  static connection::ServiceNodeInfo node(const std::string& id);

  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger application;
  FakePlugin wgcontrol;
  FakeEventSource wgstage;
  yarv::TunnelPluginChannel plugin;

  std::vector<std::string> lines;
  connection::ConnectionLog log;
  FeedbackToastRecorder toasts;

  ScriptedRoundProber* latencyProber = nullptr;
  ScriptedRoundProber* sweepProber = nullptr;
  std::unique_ptr<connection::NodeLatencyManager> latency;
  std::unique_ptr<connection::PortSweep> sweep;
  std::shared_ptr<FakeConnectivityService> connectivity;
  std::unique_ptr<connection::NetworkStatus> networkStatus;
  HeldNetworkListRepository manager;
  std::shared_ptr<connection::NetworkNodeMemoryCache> nodeCache;
  std::shared_ptr<connection::VirtualNetwork> virtualNetwork;
  std::unique_ptr<connection::NetworkListService> lists;
  orbelan::connection::TrafficStatsManager traffic;
  // When set, the pre-check's node fetch goes here instead of the held manager.
  connection::NodeListFetch fetchNodes;
  int userInfoRefreshes = 0;
  // Runs inside the pre-check's account refresh.
  std::function<void()> onUserInfoRefresh;
  std::vector<std::string> managerReconnectCancels;

  std::shared_ptr<connection::VpnConnectionController> controller;
  std::shared_ptr<FakeVpnService> vpn;
};

}  // namespace testsupport
