// Switching a running connection in place: every way out answers as the user
// expects, with its toast, the tunnel latency released and the sweep cleared.
#include <gtest/gtest.h>

#include "app/shared/modules/connection/latency/port_sweep.h"
#include "tests/app/shared/modules/connection/control/selection_fixture.h"

namespace connection {
namespace {

using testsupport::FakeVpnService;
using Answer = FakeVpnService::Answer;

// Every test starts with n1 both selected and connected and with nodes a, b and c in the shown
// list. A test calls run, which drives one in-place switch to its end on the virtual loop, and
// then reads what the rig recorded: toasts, log lines, platform switch calls and sweep probes.
// Those records stay for the life of the fixture, so a test that makes several switches clears
// them or reads only the latest entry.
class NodeSwitchTest : public SelectionFixture {
 protected:
  // The offered networks differ in one property each: forbid does not allow automatic choice, and
  // s has another tunnel type than the connected n1. The list must be loaded before the selection
  // is set, because a switch to another network looks its target up there.
  NodeSwitchTest() {
    NetworkInfo ssh = network("s", 2);
    ssh.set_tunneltype("ssh");
    offer({network("n1", 2), network("n2", 2), network("forbid", 2, false), ssh});
    loadNetworks();
    VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
    VpnConnectionController::setNetwork(c().connectedNetwork, network("n1", 2));
    c().serviceNodeList.assign({node("a"), node("b"), node("c")});
  }
  // The result has three levels. An empty outer optional means the coroutine is still suspended,
  // an empty inner one means the switch was declined in place, and true or false is its answer.
  // The targetNodes argument is nested the same way: left out, no fetch is answered; holding
  // nullopt, the fetch fails.
  std::optional<std::optional<bool>> run(bool autoSelect, const std::string& networkId, const std::string& nodeId,
                                         bool networkSwitch, std::optional<std::optional<std::vector<ServiceNodeInfo>>>
                                                                 targetNodes = std::nullopt) {
    // Shared with the wrapper coroutine, so a switch that is still suspended when run returns has
    // a live place to write its result.
    auto result = std::make_shared<std::optional<std::optional<bool>>>();
    // The task and the result go in as parameters, since a coroutine copies those into its frame.
    // Captures would live in the temporary lambda, which is gone once this statement ends.
    [](kit::Task<std::optional<bool>> t, auto out) -> kit::Task<void> { *out = co_await t; }(
        c().switchConnectedNodeInPlace(autoSelect, networkId, nodeId, std::string("g"), networkSwitch), result);
    loop.drain();
    // The first drain has brought the switch to its node-list request, so there is a pending fetch
    // to answer; the second drain carries it on from there.
    if (targetNodes) answerNodes(*targetNodes);
    loop.drain();
    return *result;
  }
};

TEST_F(NodeSwitchTest, EveryOutcomeShowsItsToastAndReleasesTheHold) {
  using Nodes = std::optional<std::optional<std::vector<ServiceNodeInfo>>>;
  struct Case {
    const char* what;
    bool autoSelect;
    std::string network;
    std::string nodeId;
    bool networkSwitch;
    Nodes targetNodes;
    Answer answer;
    NodeSwitchResult platform;
    // Empty means the switch was declined without a toast or a platform call, which is a different
    // result from false, a switch that failed.
    std::optional<bool> outcome;
    QString toast;  // "<key>/<identifier>", empty for none
    bool errorToast;
    std::optional<FakeVpnService::SwitchCall> call;
    const char* line;
  };
  // Yankee sorts before Zulu, so the case that takes the first node in display order expects y
  // although z comes first in the list.
  const std::vector<ServiceNodeInfo> named{node("z", "Zulu"), node("y", "Yankee")};
  const Case cases[] = {
      {"node switch succeeds", false, "n1", "b", false, {}, Answer::value, {true, {}}, true, "", false,
       FakeVpnService::SwitchCall{false, "n1", "b", "g"}, nullptr},
      {"platform answers not ok", false, "n1", "b", false, {}, Answer::value, {false, "config_apply_failed"}, false,
       "connectionVpnError/connection.error.toast", true, FakeVpnService::SwitchCall{false, "n1", "b", "g"},
       "vpn.node_switch|Switch node failed error=config_apply_failed"},
      {"platform throws", false, "n1", "b", false, {}, Answer::exception, {true, {}}, false,
       "connectionVpnError/connection.error.toast", true, FakeVpnService::SwitchCall{false, "n1", "b", "g"}, nullptr},
      {"network of another tunnel provider", true, "s", "Auto", true, {}, Answer::value, {true, {}}, std::nullopt, "",
       false, std::nullopt, "vpn.node_switch|in-place network switch declined: tunnel provider differs"},
      {"network missing from the list", true, "gone", "Auto", true, {}, Answer::value, {true, {}}, std::nullopt, "",
       false, std::nullopt, nullptr},
      {"automatic choice forbidden, no node list", true, "forbid", "Auto", true, Nodes(std::optional<std::vector<ServiceNodeInfo>>()),
       Answer::value, {true, {}}, false, "checkNetwork/connection.error.toast", false, std::nullopt,
       "vpn.node_switch|Load target network nodes failed hasCache=false"},
      {"automatic choice forbidden, no node", true, "forbid", "Auto", true, Nodes(std::vector<ServiceNodeInfo>{}),
       Answer::value, {true, {}}, false, "noAvailNode/connection.notice.toast", false, std::nullopt, nullptr},
      {"automatic choice forbidden: the first node in display order", true, "forbid", "Auto", true, Nodes(named),
       Answer::value, {true, {}}, true, "", false, FakeVpnService::SwitchCall{false, "forbid", "y", "g"}, nullptr},
      {"automatic choice allowed, no node list: Auto", false, "n2", "x", true,
       Nodes(std::optional<std::vector<ServiceNodeInfo>>()), Answer::value, {true, {}}, true, "", false,
       FakeVpnService::SwitchCall{true, "n2", "Auto", "g"}, nullptr},
  };
  // The loop variable hides the fixture's c(), which is why the controller is reached through
  // this->c() in the body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.toasts.clear();
    rig.lines.clear();
    rig.vpn->switches.clear();
    // Nodes cached by an earlier case could stand in for a failed fetch, and the case without a
    // node list expects hasCache=false.
    rig.nodeCache->clearAllCache();
    rig.vpn->switchAnswer = c.answer;
    rig.vpn->switchResult = c.platform;
    this->c().holdUdpProbeLatency();
    this->c().releaseUdpProbeLatency();

    const auto outcome = run(c.autoSelect, c.network, c.nodeId, c.networkSwitch, c.targetNodes);
    ASSERT_TRUE(outcome.has_value()) << "the switch did not end";
    EXPECT_EQ(*outcome, c.outcome);
    if (c.toast.isEmpty()) {
      EXPECT_TRUE(rig.toasts.toasts.empty());
    } else {
      // Comparing the whole list proves there is exactly one toast, which also makes index 0 valid
      // on the next line.
      ASSERT_EQ(rig.toasts.texts(), std::vector<QString>{c.toast});
      EXPECT_EQ(rig.toasts.toasts[0].type == appui::FeedbackToastType::error, c.errorToast);
    }
    // No expected call means the platform must not have been reached at all, as when a network is
    // declined or has no node to offer.
    ASSERT_EQ(rig.vpn->switches.size(), c.call ? 1u : 0u);
    if (c.call) {
      EXPECT_EQ(rig.vpn->switches[0].autoSelect, c.call->autoSelect);
      EXPECT_EQ(rig.vpn->switches[0].networkId, c.call->networkId);
      EXPECT_EQ(rig.vpn->switches[0].nodeId, c.call->nodeId);
    }
    if (c.line) EXPECT_TRUE(rig.logged(c.line));
    // The hold is released and nothing swept is left for a later tunnel-open.
    this->c().updateUdpProbeLatency(42);
    EXPECT_EQ(this->c().udpProbeLatencyMs.value(), 42);
    this->c().clearUdpProbeLatency();
    EXPECT_TRUE(rig.sweep->takeEntriesFor(c.network).empty());
  }
}

// With three nodes in the list, Auto gives the prober three targets, while naming b gives it one.
TEST_F(NodeSwitchTest, AutoSweepsEveryNodeANamedNodeOnlyItself) {
  ASSERT_EQ(run(true, "n1", "Auto", false), std::optional<std::optional<bool>>(true));
  ASSERT_FALSE(rig.sweepProber->calls.empty());
  EXPECT_EQ(rig.sweepProber->last()->targets.size(), 3u);
  ASSERT_EQ(run(false, "n1", "b", false), std::optional<std::optional<bool>>(true));
  EXPECT_EQ(rig.sweepProber->last()->targets.size(), 1u);
  // A node the list does not know: nothing swept, the switch is still tried.
  const auto calls = rig.sweepProber->calls.size();
  ASSERT_EQ(run(false, "n1", "ghost", false), std::optional<std::optional<bool>>(true));
  EXPECT_EQ(rig.vpn->switches.back().nodeId, "ghost");
  EXPECT_LE(rig.sweepProber->calls.size(), calls + 1);
}


// The stack is written into the log line itself, so the test cuts it out of that line and checks
// its frames as text.
TEST_F(NodeSwitchTest, AThrowingSwitchLogsTheStackWhereItWasCaught) {
  rig.lines.clear();
  rig.vpn->switchAnswer = Answer::exception;
  const auto outcome = run(false, "n1", "b", false);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, std::optional<bool>(false));
  std::string line;
  for (const auto& l : rig.lines) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // If several lines match, the last one is kept.
    if (l.rfind("vpn.node_switch|Switch node threw error=", 0) == 0) line = l;
  }
  ASSERT_FALSE(line.empty());
  const size_t at = line.find(" stack=");
  ASSERT_NE(at, std::string::npos);
  // The marker " stack=" is seven characters long, so the stack text begins at + 7.
  const std::string stack = line.substr(at + 7);
  // Frames one a line, outwards from the catch: the switch itself, by name and its
  // place in the program.
  EXPECT_EQ(stack.rfind("#0 ", 0), 0u) << stack;
  EXPECT_NE(stack.find("\n#1 "), std::string::npos) << stack;
  EXPECT_NE(stack.find("switchConnectedNodeInPlace"), std::string::npos) << stack;
  // The module name is that of the test binary, so renaming the build target means changing this
  // string too.
  EXPECT_NE(stack.find(" (app_connection_selection_test+0x"), std::string::npos) << stack;
}

}  // namespace
}  // namespace connection
