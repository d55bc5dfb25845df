// The network and node shown for a running connection: rebuilt from the stored
// choice, taken over from a configuration, never shown by id.
#include <gtest/gtest.h>

#include "app/shared/common/i18n/translator.h"
#include "tests/app/shared/modules/connection/control/selection_fixture.h"

namespace connection {
namespace {

using app::UserLoginStorage;

class ConnectedDisplayTest : public SelectionFixture {
 protected:
  // Writes the five stored values independently, so a test can set up combinations that do not
  // agree, such as the id "Auto" with the automatic flag off.
  void store(const QString& net, const QString& netName, const QString& server, const QString& serverName,
             bool autoChoice) {
    UserLoginStorage::setNetwork(net);
    UserLoginStorage::setNetworkName(netName);
    UserLoginStorage::setServerId(server);
    UserLoginStorage::setServerName(serverName);
    UserLoginStorage::setServerAutoSelect(autoChoice);
  }
};

TEST_F(ConnectedDisplayTest, RestoreWithAutoWritesTheThreeAutoKeys) {
  // The flag is off and the node name empty, so the name and flag found at the end can only come
  // from the restore.
  store("n1", "Home", "Auto", "", false);
  // A leftover node shows that the restore really clears the display for an automatic choice and
  // does not just leave it empty.
  VpnConnectionController::setNode(c().connectedServer, node("x"));
  c().restoreConnectedDisplayFromLocalStorage();
  EXPECT_EQ(c().connectedNetwork.value()->id(), "n1");
  EXPECT_EQ(c().connectedNetwork.value()->name(), "Home");
  EXPECT_FALSE(c().connectedServer.value().has_value());
  EXPECT_TRUE(c().connectedAutoSelect.value());
  EXPECT_EQ(UserLoginStorage::getServerID(), "Auto");
  EXPECT_EQ(UserLoginStorage::getServerName(), i18n::tr("autoSelect"));
  EXPECT_TRUE(UserLoginStorage::getServerAutoSelect());
  EXPECT_TRUE(rig.logged("vpn.display|restored connected network name from local storage"));
}

TEST_F(ConnectedDisplayTest, RestoreSkipsNamesThatAreNotUsable) {
  struct Case {
    QString nodeId;
    QString netName;
    QString serverName;
    QString cached;
    std::optional<std::string> shownNode;
    const char* line;
  };
  // "--", "null" and a name equal to the node's own id all count as no name. Only the second row
  // has a cached name to fall back on, so only there a node is shown. Each row has its own node
  // id, which keeps that cached name away from the others.
  const Case cases[] = {
      {"b", "Home", "--", "", std::nullopt, "vpn.display|skip restore connected node name: saved name empty"},
      {"c", "Home", "null", "Tokyo 2", "Tokyo 2", "vpn.display|restored connected node name from local storage"},
      {"d", "Home", "d", "", std::nullopt, "vpn.display|skip restore connected node name: saved name empty"},
  };
  // The loop variable hides the fixture's c(), which is why the body writes this->c().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    rig.lines.clear();
    // Without this reset the node shown by the second row could pass for a result of the third.
    VpnConnectionController::setNode(this->c().connectedServer, std::nullopt);
    store("n1", c.netName, c.nodeId, c.serverName, false);
    if (!c.cached.isEmpty()) UserLoginStorage::setConnectedNodeName("n1", c.cached, c.nodeId);
    this->c().restoreConnectedDisplayFromLocalStorage();
    EXPECT_TRUE(rig.logged(c.line));
    EXPECT_EQ(this->c().connectedServer.value().has_value(), c.shownNode.has_value());
    if (c.shownNode) EXPECT_EQ(this->c().connectedServer.value()->name(), *c.shownNode);
  }
  // With no network id the restore stops before it looks at any name.
  UserLoginStorage::setNetwork("");
  c().restoreConnectedDisplayFromLocalStorage();
  EXPECT_TRUE(rig.logged("vpn.display|skip restore connected display: saved network id empty"));
}

TEST_F(ConnectedDisplayTest, SyncWithAnUnknownNodeShowsAndCachesTheStoredName) {
  offer({network("n1", 2)});
  loadNetworks();
  store("n1", "Home", "b", "Osaka", false);
  start(c().syncConnectedDisplaySelection(false, "n1", "b", std::nullopt));
  loop.drain();
  ASSERT_EQ(rig.manager.nodeCalls.size(), 1u);  // the lists do not know b: fetched once
  EXPECT_EQ(rig.manager.nodeCalls.front().maxRetries, 0);
  // The fetched list holds only node a, so b stays unknown and its name has to come from storage.
  answerNodes(std::vector{node("a")});
  ASSERT_TRUE(c().connectedServer.value().has_value());
  EXPECT_EQ(c().connectedServer.value()->id(), "b");
  EXPECT_EQ(c().connectedServer.value()->name(), "Osaka");
  // The loaded list knows n1, and its name wins over the stored "Home".
  EXPECT_EQ(c().connectedNetwork.value()->name(), "Net n1");
  // The name is now cached under network and node, so a later restore can find it even if the
  // stored name is unusable.
  EXPECT_EQ(UserLoginStorage::getConnectedNodeName("n1", "b"), "Osaka");
}

TEST_F(ConnectedDisplayTest, AnOutdatedConfigurationChangesNothingAfterTheNodeFetch) {
  offer({network("n1", 2)});
  loadNetworks();
  store("n1", "Home", "b", "Osaka", false);
  bool current = true;
  // The last argument is asked whether the configuration still applies. It reads a local variable
  // by reference, so the sync must finish within this test.
  start(c().syncConnectedDisplaySelection(false, "n1", "b", std::nullopt, [&] { return std::optional(current); }));
  loop.drain();
  const auto networkShown = c().connectedNetwork.value();
  // The configuration goes out of date while the node fetch is waiting, so only a check made after
  // the wait can notice it.
  current = false;
  // The answer does contain b, under a new name. Nothing shown or stored may pick up "Kyoto",
  // which proves that the result was dropped and not just missing.
  answerNodes(std::vector{node("b", "Kyoto")});
  EXPECT_FALSE(c().connectedServer.value().has_value());
  EXPECT_EQ(UserLoginStorage::getServerName(), "Osaka");
  EXPECT_TRUE(UserLoginStorage::getConnectedNodeName("n1", "b").isEmpty());
  ASSERT_TRUE(networkShown.has_value());  // set before the wait
}

TEST_F(ConnectedDisplayTest, PreserveOnMissKeepsAUsableDisplay) {
  // Nothing known anywhere about network m and node q.
  offer({});
  VpnConnectionController::setNetwork(c().connectedNetwork, VpnRig::network("m"));
  // This display is complete before the sync starts; the lists and the failing fetch have nothing
  // better to offer.
  VpnConnectionController::setNode(c().connectedServer, node("q", "Shown"));
  // The empty argument leaves out the check for an outdated configuration, and the final true asks
  // to keep the current display on a miss.
  start(c().syncConnectedDisplaySelection(false, "m", "q", std::nullopt, {}, true));
  loop.drain();
  answerNodes(std::nullopt);
  EXPECT_EQ(c().connectedServer.value()->name(), "Shown");
  EXPECT_EQ(c().connectedNetwork.value()->id(), "m");
  EXPECT_TRUE(rig.logged("|Connected node display sync failed: unavailable"));

  // Without preserving, the miss empties the display.
  start(c().syncConnectedDisplaySelection(false, "m2", "q2", std::nullopt));
  loop.drain();
  answerNodes(std::nullopt);
  // Both values were still set from the first half, so finding them empty shows an active
  // clearing.
  EXPECT_FALSE(c().connectedServer.value().has_value());
  EXPECT_FALSE(c().connectedNetwork.value().has_value());
}

}  // namespace
}  // namespace connection
