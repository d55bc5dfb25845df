// The started application, signed in, asks for a connect, and the manager answers
// the tunnel's open with an MFA demand: the connect ends at once without a second
// open, and the gate prompt shows. Only the outside world is faked (the test manager,
// the runner's side of the tunnel plug-in, the window and tray facilities).
//
// A process of its own: the node latency rounds this connect starts run on a
// process-wide instance that keeps the clock of the test that made it first.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/control/vpn_states.h"
#include "tests/app/yarv/startup/desktop_start_fixture.h"
#include "tests/app/yarv/startup/program_road_fixture.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/test_manager/answers_under_way.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DesktopStartTest;
namespace pb = manager::v25::client;

class MfaDemandRoadTest : public testsupport::ProgramRoadTest {};

// Virtual time moves in small steps whenever no manager answer is on its way, so an
// armed reconnect (2 s) or the set-up's time-out (30 s) would run out here.
TEST_F(MfaDemandRoadTest, AnMfaDemandOnTheTunnelsOpenShowsTheGateAtOnceAndNeverReopens) {
  connection::NetworkInfo network;
  network.set_id("net-1");
  network.set_name("Net 1");
  network.set_usergroup("staff");
  network.set_tunneltype("wireguard");
  network.set_availablenodecount(1);
  connection::ServiceNodeInfo node;
  node.set_id("node-1");
  node.set_name("Node 1");
  node.set_publicip("127.0.0.1");
  node.set_probeport(9);
  pb::Network::List networks;
  *networks.add_network() = network;
  pb::ServiceNode::List nodes;
  *nodes.add_servicenodes() = node;
  manager.on("ClientListNetworks").reply(testmanager::Reply::answer(networks));
  manager.on("ClientListServiceNodes").reply(testmanager::Reply::answer(nodes));
  manager.on("ClientConnectTunnel")
      .reply(testmanager::Reply::error(grpc::StatusCode::PERMISSION_DENIED, "shared.auth.mfa.needed"));
  pb::Auth::FlowResult step;
  step.set_state(pb::Auth::LOGIN_FLOW_MFA_SETUP);
  step.add_availablesetupmethods(pb::Auth::MFA_METHOD_TOTP);
  manager.on("AuthFlowResume").reply(testmanager::Reply::answer(step));
  startSignedIn(manager);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return atHome(); }));
  settle();
  auto controller = kit::Locator::instance().find<connection::VpnConnectionController>();
  ASSERT_NE(controller, nullptr);
  connection::VpnConnectionController::setNetwork(controller->selectedNetwork, network);
  connection::VpnConnectionController::setNode(controller->selectedServer, node);

  const auto gateShown = [&] {
    for (QWidget* w : window.findChildren<QWidget*>()) {
      if (w->objectName() == "account.mfa.gate.dialog.title" && w->isVisible()) return true;
    }
    return false;
  };
  std::optional<bool> connected;
  auto connecting = [](std::shared_ptr<connection::VpnConnectionController> c, std::optional<bool>* out) -> kit::Task<void> {
    *out = co_await c->userConnect();
  }(controller, &connected);
  std::optional<kit::MonoTime> openedAt;
  std::optional<kit::MonoTime> gateAt;
  QElapsedTimer guard;
  guard.start();
  // Until 40 s of virtual time after the gate: past the back-off's 2, 4 and 8 s and
  // the set-up's 30 s.
  while (guard.elapsed() < 60000 && !(gateAt && loop.now() - *gateAt >= 40s)) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    loop.drain();
    if (!openedAt && manager.callCount("ClientConnectTunnel") > 0) openedAt = loop.now();
    if (openedAt && !gateAt && gateShown()) gateAt = loop.now();
    if (!testmanager::answersUnderWay()) loop.advance(gateAt ? 1000ms : 20ms);
  }
  ASSERT_TRUE(openedAt.has_value()) << "the connect never opened the stream";
  ASSERT_TRUE(gateAt.has_value()) << "no MFA gate";
  EXPECT_LT(*gateAt - *openedAt, 1s);
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 1u) << "the stream opened again";
  EXPECT_EQ(manager.callCount("AuthFlowResume"), 1u);
  EXPECT_EQ(connected, std::optional<bool>(false));
  const connection::VpnDisplayState shown = controller->vpnDisplayState.value();
  EXPECT_TRUE(shown == connection::VpnDisplayState::disconnected || shown == connection::VpnDisplayState::idle)
      << connection::vpnDisplayStateText(shown);
  EXPECT_TRUE(gateShown());
}

}  // namespace
