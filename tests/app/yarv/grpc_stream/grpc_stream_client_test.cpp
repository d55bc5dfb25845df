// The control stream's owner against the test manager: the opening request, the
// setup wait, the reactions to MFA demands, token refreshes, time restrictions
// and a missing token, outage and recovery forwarding, the hidden reconnect, and
// when a reopening keeps its wrapper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/grpc_stream/real_time_pump.h"
#include "tests/support/test_manager/test_manager.h"

using namespace std::chrono_literals;
using testmanager::Reply;
using yarv::ControlStreamMessage;
using yarv::ControlStreamRequest;

namespace {

// Without withConfig the onlineconfig submessage stays unset, so has_onlineconfig() is false on
// the receiving side. With it, only the node id is filled in; the endpoint stays empty, and
// config() in the fixture adds one for tests that need it.
ControlStreamMessage frame(ControlStreamMessage::Action action, bool withConfig = false, int64_t timestamp = 0) {
  ControlStreamMessage m;
  m.set_action(action);
  m.set_timestamp(timestamp);
  if (withConfig) m.mutable_onlineconfig()->set_servicenodeid("node-7");
  return m;
}

// The port is left at its default of 0. The opening-request test relies on that to tell node
// entries from port entries once both sit in one list.
yarv::ProbeInfo nodeEntry(const std::string& node) {
  yarv::ProbeInfo p;
  p.set_servicenodeid(node);
  p.set_latency(12.5);
  p.set_measureat(1000);
  return p;
}

yarv::ProbeInfo portEntry(const std::string& node, int port) {
  yarv::ProbeInfo p = nodeEntry(node);
  p.set_port(port);
  p.set_state("blocked");
  return p;
}

// Runs a real client against an in-process manager: network answers arrive in real time, while
// timers follow the virtual clock of loop. The dependency callbacks read the fixture's fields when
// they are called, so a test steers the client by changing a field before the step that reads it,
// and judges it by the counters and vectors the callbacks fill.
class GrpcStreamClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(manager.start(&error)) << error;
    // This is the standing answer. A reply queued with once() or times() is used up first, after
    // which calls fall back to a stream that stays open, so a test can let the first attempt fail
    // and the retry succeed.
    manager.on("ClientConnectTunnel").reply(Reply::liveStream());
    yarv::GrpcStreamClientDeps deps;
    deps.virtualNetwork = network;
    // The security mode is read per channel, so a test may still change it after SetUp as long as
    // it does so before opening.
    deps.newChannel = [this]() -> kit::Task<std::shared_ptr<grpc::Channel>> { co_return manager.channel(security); };
    deps.accessToken = [this] { return token; };
    // Returns a copy and leaves the list filled, so a later request gets the same node entries
    // again.
    deps.nodeProbeEntries = [this](const std::string&) { return nodeEntries; };
    // The exchange empties the list as it hands it over, so port entries go out with one request
    // and a reopen finds none.
    deps.takePortProbeEntries = [this](const std::string&) { return std::exchange(portEntries, {}); };
    deps.onlineConfigNodeId = [this] { return configNode; };
    deps.vpnService = [this] { return vpn; };
    deps.userDisconnect = [this]() -> kit::Task<void> {
      ++userDisconnects;
      co_return;
    };
    deps.presentMfaGate = [this](QString code) -> kit::Task<void> {
      gates.push_back(code.toStdString());
      co_return;
    };
    deps.refreshToken = [this](neterrors::CallFailure failure) -> kit::Task<bool> {
      refreshAsked.push_back(failure.statusCode);
      co_return refreshAnswer;
    };
    deps.log.line = [this](connection::LogLevel, const std::string&, const std::string& text) { lines.push_back(text); };
    deps.ping = [this]() -> kit::Task<bool> {
      ++pings;
      co_return pingAnswer;
    };
    deps.storeKeyPair = [this](const connection::WireGuardKeyPair& pair) { storedKeys.push_back(pair.publicKey); };
    // The most recently stored key counts as the current one, and an empty string stands for no
    // key. A test can therefore supply an existing key by pushing it onto storedKeys.
    deps.currentPublicKey = [this] { return storedKeys.empty() ? std::string() : storedKeys.back(); };
    client = std::make_unique<yarv::GrpcStreamClient>(std::move(deps));
  }

  void TearDown() override {
    // The stream has to end while the whole fixture still exists: its callbacks write to fields
    // declared after client, which are destroyed before it. The null check covers a SetUp that
    // stopped at its assertion, since TearDown runs then too.
    if (client) testsupport::pumpTask(loop, client->disposeStream());
  }

  // Real answers only; virtual time moves only where a test advances it.
  bool waitReal(const std::function<bool()>& done) { return testsupport::waitReal(loop, done); }
  void settle() { testsupport::settleReal(loop); }
  // Waits until the `n`-th reconnect of the test has been scheduled, then lets its back-off run out.
  void backOff(int n, kit::Duration delay) {
    // The count covers the whole log so far, not one stream, so n keeps rising through a test.
    // Waiting for the schedule line first matters: if the clock moved before the timer existed,
    // the timer would start from the later time and not fire. The streamed lambda runs on failure
    // and prints the collected log.
    ASSERT_TRUE(waitReal([&] { return linesWith("triggerReconnect schedule delayMs=") == n; })) << [&] {
      std::string all;
      for (const auto& l : lines) all += l + "\n";
      return all;
    }();
    // A fatal assertion above leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    loop.advance(delay);
  }

  // Opens with fixed key and network, so repeated calls with the defaults describe the same
  // stream. Messages passed on end up in delivered as action numbers, errors in errorBacks as
  // text. A test that needs the setup answer takes the completer's future first and then hands in
  // a copy, which completes that same future.
  bool open(bool autoSelect = false, const std::string& node = "node-1", const std::string& group = "staff",
            std::optional<yarv::GrpcStreamClient::SetupCompleter> setup = std::nullopt) {
    return testsupport::waitTask(
        loop, client->initClientNodeOnlineStream(
                  "wg-pub", "net-1", group, node, autoSelect,
                  [this](const ControlStreamMessage& m) { delivered.push_back(m.action()); },
                  [this](std::exception_ptr e, std::string) -> kit::Task<void> {
                    errorBacks.push_back(yarv::describeStreamError(e));
                    co_return;
                  },
                  std::move(setup)));
  }

  // Waits for index + 1 calls because the index is zero-based and the call reaches the manager
  // some time after open() returns. The index counts the calls of the whole test.
  ControlStreamRequest request(size_t index) {
    EXPECT_TRUE(manager.waitForCalls("ClientConnectTunnel", index + 1));
    return manager.calls("ClientConnectTunnel").at(index).request<ControlStreamRequest>();
  }

  bool logged(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  // Counts lines that contain the text, which suits lines with changing values behind a fixed
  // start; logged() wants the whole line to match.
  int linesWith(const std::string& part) const {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  // The loop, the manager and the rig come before client, so they are destroyed after it and are
  // still there while it is torn down.
  testsupport::VirtualLoop loop;
  testmanager::TestManager manager;
  testmanager::ClientSecurity security = testmanager::ClientSecurity::plaintext;
  testsupport::VpnRig rig;
  std::shared_ptr<testsupport::FakeVpnService> vpn = rig.vpn;
  std::shared_ptr<connection::VirtualNetwork> network = rig.virtualNetwork;
  std::unique_ptr<yarv::GrpcStreamClient> client;
  std::string token = "token-1";
  std::string configNode;
  std::vector<yarv::ProbeInfo> nodeEntries;
  std::vector<yarv::ProbeInfo> portEntries;
  bool refreshAnswer = false;
  std::vector<int> refreshAsked;
  int userDisconnects = 0;
  std::vector<std::string> gates;
  std::vector<int> delivered;
  std::vector<std::string> errorBacks;
  std::vector<std::string> lines;
  int pings = 0;
  bool pingAnswer = true;
  std::vector<std::string> storedKeys;

  using Fetched = std::shared_ptr<std::optional<std::optional<ControlStreamMessage>>>;
  // The two optionals answer different questions: the outer one is set once the task has finished,
  // the inner one says whether it produced a message. A fetch that ended with nothing is thus
  // distinct from one still running. The parameters are taken by value so that the coroutine owns
  // them across its suspension.
  static kit::Task<void> keep(kit::Task<std::optional<ControlStreamMessage>> task, Fetched into) {
    *into = co_await task;
  }
  // The task handle goes out of scope on return while the fetch carries on; its result reaches the
  // caller through the shared holder, which the running coroutine keeps alive.
  Fetched fetch(bool isReconnect) {
    auto into = std::make_shared<std::optional<std::optional<ControlStreamMessage>>>();
    auto runner = keep(client->clientNodeOnline([this](const ControlStreamMessage& m) { delivered.push_back(m.action()); },
                                                nullptr, false, isReconnect, "net-1", "node-1", "staff"),
                       into);
    return into;
  }
  // Fills both things a usable configuration needs, an endpoint and a non-zero time stamp. Passing
  // 0 or an empty endpoint spoils exactly one of them.
  static ControlStreamMessage config(int64_t timestamp, const std::string& endpoint = "198.51.100.9:51820") {
    ControlStreamMessage m = frame(ControlStreamMessage::ACTION_CONNECT, true, timestamp);
    m.mutable_onlineconfig()->set_serviceendpoint(endpoint);
    return m;
  }
};

TEST_F(GrpcStreamClientTest, TheOpeningRequestFollowsTheSelectionKeysAndProbes) {
  struct Case {
    const char* name;
    bool autoSelect;
    std::string node;
    std::string sshKey;
    std::string group;
    int nodeProbes;
    int portProbes;
    // expected
    bool hasNode;
    std::string sshSent;
  };
  // A node id is sent when the choice is manual and not empty, so "Auto" does not reach the
  // request. The SSH field falls back to the WireGuard key: with no session key it carries
  // "wg-pub", with "ssh-pub" set it carries that, while the WireGuard field stays "wg-pub" in
  // both.
  const std::vector<Case> cases = {
      {"chosen node", false, "node-1", "", "staff", 0, 0, true, "wg-pub"},
      {"automatic choice", true, "Auto", "", "staff", 0, 0, false, "wg-pub"},
      {"chosen but empty", false, "", "", "", 0, 0, false, "wg-pub"},
      {"ssh session key", false, "node-1", "ssh-pub", "staff", 2, 0, true, "ssh-pub"},
      {"probe entries", true, "", "", "", 2, 1, false, "wg-pub"},
  };
  // Runs on through the cases because the manager keeps the calls of earlier rows, and each open()
  // adds one.
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->setSshSessionPublicKey(c.sshKey);
    // Node entries survive a request and must be cleared by hand between rows; the port entries
    // were already taken by the request before.
    nodeEntries.clear();
    for (int i = 0; i < c.nodeProbes; ++i) nodeEntries.push_back(nodeEntry("node-" + std::to_string(i)));
    for (int i = 0; i < c.portProbes; ++i) portEntries.push_back(portEntry("node-9", 51820));
    ASSERT_TRUE(open(c.autoSelect, c.node, c.group));
    const ControlStreamRequest sent = request(index++);
    EXPECT_EQ(sent.accesstoken(), "token-1");
    EXPECT_EQ(sent.networkid(), "net-1");
    EXPECT_EQ(sent.wgpublickey(), "wg-pub");
    EXPECT_EQ(sent.servicenodeid(), c.hasNode ? c.node : "");
    EXPECT_EQ(sent.sshpublickey(), c.sshSent);
    EXPECT_EQ(sent.usergroup(), c.group);
    // The tunnel model keeps the group the connection snapshot is saved under.
    EXPECT_EQ(network->userGroup, std::optional<std::string>(c.group));
    // In the last row 2 node entries and 1 port entry give 3: positions 0 and 1 have port 0,
    // position 2 has port 51820.
    ASSERT_EQ(sent.probeinfo_size(), c.nodeProbes + c.portProbes);
    // Node entries first, then the port entries.
    for (int i = 0; i < sent.probeinfo_size(); ++i) EXPECT_EQ(sent.probeinfo(i).port() != 0, i >= c.nodeProbes);
    const auto call = manager.calls("ClientConnectTunnel").back();
    // The token travels inside the request, not as call metadata, and there is no deadline because
    // one would cut off a stream meant to stay open.
    EXPECT_FALSE(call.authorization().has_value());
    EXPECT_FALSE(call.deadline.has_value());
  }
  EXPECT_TRUE(logged("clientConnectTunnel build autoSelect=true attachServiceNodeId=false probeNodeEntries=2 "
                     "probePortEntries=1"));

  // A reopen after a dropped connection sends the node entries again, the port entries not.
  portEntries.push_back(portEntry("node-9", 51820));
  nodeEntries = {nodeEntry("node-1")};
  client->setSshSessionPublicKey("");
  ASSERT_TRUE(open());
  // One node entry plus one port entry. After the drop below the same stream asks again and sends
  // 1, since the port entry was used up here.
  EXPECT_EQ(request(index++).probeinfo_size(), 2);
  // Takes the present count as a base, so that the wait below looks for one more schedule whatever
  // the earlier openings logged.
  const int scheduled = linesWith("triggerReconnect schedule delayMs=");
  manager.openStream("ClientConnectTunnel", index - 1)->dropConnection();
  ASSERT_NO_FATAL_FAILURE(backOff(scheduled + 1, 2s));
  ASSERT_TRUE(waitReal([&] { return manager.callCount("ClientConnectTunnel") == index + 1; }));
  EXPECT_EQ(request(index).probeinfo_size(), 1);
}

TEST_F(GrpcStreamClientTest, TheFirstConfigurationAnswersTheSetupWaitAndLaterOnesAreDelivered) {
  yarv::GrpcStreamClient::SetupCompleter setup;
  auto answer = setup.future();
  ASSERT_TRUE(open(false, "node-1", "staff", setup));
  auto live = manager.openStream("ClientConnectTunnel");
  live->send(frame(ControlStreamMessage::ACTION_CONNECT, true, 1));
  waitReal([&] { return answer.isReady(); });
  ASSERT_TRUE(answer.isReady());
  // The configuration that completes the setup goes to the waiting future and not to the message
  // callback as well, so the caller does not apply it twice.
  EXPECT_TRUE(delivered.empty());
  // The setup is complete by now, so this message goes to the callback although it has the same
  // action as the first.
  live->send(frame(ControlStreamMessage::ACTION_CONNECT, true, 2));
  live->send(frame(ControlStreamMessage::ACTION_DISCONNECT));
  waitReal([&] { return delivered.size() == 2; });
  EXPECT_EQ(delivered, (std::vector<int>{ControlStreamMessage::ACTION_CONNECT, ControlStreamMessage::ACTION_DISCONNECT}));
  EXPECT_TRUE(logged("ResilientGrpcStream setup completed by online config"));
  EXPECT_TRUE(logged("ResilientGrpcStream online config callback dispatched"));
}

TEST_F(GrpcStreamClientTest, ADisconnectDuringSetupEndsTheWaitEmptyAndIsDelivered) {
  yarv::GrpcStreamClient::SetupCompleter setup;
  auto answer = setup.future();
  ASSERT_TRUE(open(false, "node-1", "staff", setup));
  // Unlike a first configuration, this message does both: it releases the waiting setup and still
  // reaches the callback, so the caller learns of the disconnect.
  manager.openStream("ClientConnectTunnel")->send(frame(ControlStreamMessage::ACTION_DISCONNECT));
  waitReal([&] { return answer.isReady(); });
  ASSERT_TRUE(answer.isReady());
  EXPECT_EQ(delivered, std::vector<int>{ControlStreamMessage::ACTION_DISCONNECT});
}

TEST_F(GrpcStreamClientTest, AnMfaDemandDisconnectsDisposesAndPresentsTheGateWithoutReconnecting) {
  manager.on("ClientConnectTunnel").once(Reply::error(grpc::StatusCode::PERMISSION_DENIED, "shared.auth.mfa.needed"));
  ASSERT_TRUE(open());
  waitReal([&] { return !gates.empty(); });
  EXPECT_EQ(gates, std::vector<std::string>{"shared.auth.mfa.needed"});
  EXPECT_EQ(userDisconnects, 1);
  EXPECT_EQ(client->stream(), nullptr);
  EXPECT_TRUE(refreshAsked.empty());
  // Far beyond the first back-off delays of 2, 4 and 8 seconds, so a reconnect left pending would
  // fire here. settle() then gives a resulting call real time to reach the manager before the
  // count is checked.
  loop.advance(120s);
  settle();
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 1u);
}

TEST_F(GrpcStreamClientTest, ARefreshedTokenReconnectsAtOnceWithAFreshBackoff) {
  manager.on("ClientConnectTunnel").once(Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.access_token_expired"));
  refreshAnswer = true;
  // Virtual time moves only through loop.advance(), so an unchanged clock after the second call
  // proves that no timer was needed for it.
  const kit::MonoTime before = loop.now();
  ASSERT_TRUE(open());
  waitReal([&] { return manager.callCount("ClientConnectTunnel") == 2; });
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 2u);
  EXPECT_EQ(loop.now(), before);  // no back-off wait
  // 16 is the numeric value of gRPC's UNAUTHENTICATED.
  EXPECT_EQ(refreshAsked, std::vector<int>{16});
  EXPECT_TRUE(logged("onError -> reconnectNow (after token refresh)"));
  // The pending 2 s timer was cancelled: no third call.
  loop.advance(3s);
  settle();
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 2u);
  // The failed first attempt is still reported as an outage, even though the reconnect followed
  // without a wait.
  EXPECT_EQ(vpn->streamOutages.size(), 1u);
}

TEST_F(GrpcStreamClientTest, TimeRestrictionsEndTheSetupWaitAndTheStreamKeepsRetrying) {
  // The status is the same PERMISSION_DENIED as for an MFA demand, so the message text decides:
  // here the stream is kept and retried instead of disposed.
  manager.on("ClientConnectTunnel").once(Reply::status(grpc::StatusCode::PERMISSION_DENIED, "network time restrictions apply"));
  yarv::GrpcStreamClient::SetupCompleter setup;
  auto answer = setup.future();
  ASSERT_TRUE(open(false, "node-1", "staff", setup));
  waitReal([&] { return answer.isReady(); });
  ASSERT_TRUE(answer.isReady());
  EXPECT_EQ(errorBacks.size(), 1u);
  EXPECT_TRUE(logged("onError complete setupCompleter (time restrictions)"));
  ASSERT_NO_FATAL_FAILURE(backOff(1, 2s));
  waitReal([&] { return manager.callCount("ClientConnectTunnel") == 2; });
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 2u);
  EXPECT_NE(client->stream(), nullptr);
}

TEST_F(GrpcStreamClientTest, WithoutAStoredTokenAFailedStreamIsDisposed) {
  // Emptied before opening, because the stored token decides the reaction: the same
  // UNAUTHENTICATED status with a token present leads to a refresh attempt.
  token.clear();
  manager.on("ClientConnectTunnel").once(Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.unauthenticated"));
  ASSERT_TRUE(open());
  waitReal([&] { return client->stream() == nullptr; });
  EXPECT_EQ(client->stream(), nullptr);
  EXPECT_TRUE(logged("onError -> disposeStream (token empty)"));
  loop.advance(60s);
  settle();
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 1u);
}

TEST_F(GrpcStreamClientTest, TheLogNamesWhyTheStreamFails) {
  std::string error;
  ASSERT_TRUE(manager.setTransport(testmanager::Transport::tls, &error)) << error;
  security = testmanager::ClientSecurity::tlsByName;
  ASSERT_TRUE(open());
  ASSERT_TRUE(manager.waitForCalls("ClientConnectTunnel", 1));
  EXPECT_EQ(linesWith("onError error="), 0);

  // The manager comes back with a certificate the client does not trust: the stream
  // reconnects for good, and the log has to say why.
  ASSERT_TRUE(manager.setTransport(testmanager::Transport::untrustedTls, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(backOff(1, 2s));
  // The first failure is the lost connection. The retry after 2 s meets the new certificate, and
  // its failure schedules the second wait, doubled to 4 s.
  ASSERT_NO_FATAL_FAILURE(backOff(2, 4s));
  const auto handshake = [&] {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      // Lower-casing makes the search independent of how the error text spells the word.
      QString line = QString::fromStdString(l).toLower();
      return line.startsWith("onerror error=") && line.contains("handshake");
    });
  };
  ASSERT_TRUE(waitReal(handshake)) << [&] {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }();
  // Both failures belong to one unbroken outage, so it is reported once and not per attempt.
  EXPECT_EQ(vpn->streamOutages.size(), 1u);
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 1u) << "no call gets through a refused handshake";
}

TEST_F(GrpcStreamClientTest, ManyFailuresMakeOneOutageAndOneRecoveryAndAHiddenReconnectOnlyRecovers) {
  // Three refusals give waits of 2, 4 and 8 seconds; the fourth call gets the standing live
  // stream.
  manager.on("ClientConnectTunnel").times(3, Reply::status(grpc::StatusCode::UNAVAILABLE, "down"));
  ASSERT_TRUE(open());
  ASSERT_NO_FATAL_FAILURE(backOff(1, 2s));
  ASSERT_NO_FATAL_FAILURE(backOff(2, 4s));
  ASSERT_NO_FATAL_FAILURE(backOff(3, 8s));
  waitReal([&] { return manager.callCount("ClientConnectTunnel") == 4; });
  manager.openStream("ClientConnectTunnel")->send(frame(ControlStreamMessage::ACTION_UPDATE_STATS));
  waitReal([&] { return vpn->streamRecoveries == 1; });
  EXPECT_EQ(vpn->streamOutages.size(), 1u);
  EXPECT_EQ(vpn->streamRecoveries, 1);

  // Silent for longer than the idle limit: the hidden reconnect opens a new call.
  loop.advance(25s);
  ASSERT_TRUE(testsupport::waitTask(loop, client->requestGrpcStreamReconnectBurstNow()));
  EXPECT_TRUE(manager.waitForCalls("ClientConnectTunnel", 5));
  // openStream() counts streams that were really opened, not calls. The three refused calls do not
  // count, so the fourth call is stream 0 and the fifth, made by the hidden reconnect, is stream
  // 1.
  manager.openStream("ClientConnectTunnel", 1)->send(frame(ControlStreamMessage::ACTION_DISCONNECT));
  waitReal([&] { return vpn->streamRecoveries == 2; });
  // The replacement of the silent stream adds a recovery but no outage, so the counts are now 1
  // and 2.
  EXPECT_EQ(vpn->streamOutages.size(), 1u);
  EXPECT_EQ(vpn->streamRecoveries, 2);

  // With a recent message a hidden reconnect does nothing.
  ASSERT_TRUE(testsupport::waitTask(loop, client->requestGrpcStreamReconnectNow()));
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 5u);
}

TEST_F(GrpcStreamClientTest, ReopeningKeepsTheWrapperUnlessTheIdentityOrTheSshKeyChanged) {
  ASSERT_TRUE(open());
  auto first = client->stream();
  ASSERT_NE(manager.openStream("ClientConnectTunnel", 0), nullptr);
  ASSERT_TRUE(open());
  // The same object serves again, although the manager sees a second call.
  EXPECT_EQ(client->stream(), first);
  ASSERT_NE(manager.openStream("ClientConnectTunnel", 1), nullptr);  // restarted on a new call
  // The SSH key is not an argument of open(), so the arguments below equal the earlier ones and
  // the key alone forces the new wrapper.
  client->setSshSessionPublicKey("ssh-new");
  ASSERT_TRUE(open());
  EXPECT_NE(client->stream(), first);
  EXPECT_TRUE(first->isStopped());
  EXPECT_EQ(manager.openStream("ClientConnectTunnel", 2)->call().request<ControlStreamRequest>().sshpublickey(),
            "ssh-new");
  // Here the SSH key is unchanged and the node differs, which changes the stream's identity.
  ASSERT_TRUE(open(false, "node-2"));
  EXPECT_EQ(client->stream()->identity().serviceNodeId, "node-2");
}

TEST_F(GrpcStreamClientTest, TheSelectedServerIsTheConfiguredNodeElseTheStreamsNeverAuto) {
  EXPECT_EQ(client->selectedServerId(), "");  // no stream
  configNode = "node-7";
  EXPECT_EQ(client->selectedServerId(), "node-7");
  struct Case {
    std::string streamNode;
    std::string configNode;
    std::string expected;
  };
  // The configured node wins unless it is empty or "Auto"; then the stream's node is used under
  // the same condition, and if both drop out the result is empty. For example, "node-1" with
  // "Auto" gives "node-1", and "Auto" with "Auto" gives "".
  for (const Case& c : {Case{"node-1", "", "node-1"}, Case{"node-1", "node-7", "node-7"}, Case{"Auto", "node-7", "node-7"},
                        Case{"Auto", "", ""}, Case{"Auto", "Auto", ""}, Case{"node-1", "Auto", "node-1"}}) {
    SCOPED_TRACE(c.streamNode + "/" + c.configNode);
    ASSERT_TRUE(open(c.streamNode == "Auto", c.streamNode));
    // Set after opening, since the configured node is looked up when the selection is asked for.
    configNode = c.configNode;
    EXPECT_EQ(client->selectedServerId(), c.expected);
  }
}

}  // namespace

namespace {

TEST_F(GrpcStreamClientTest, AFetchPingsOnlyBeforeAFirstConnectAndMakesAFreshKeyPairEachTime) {
  auto first = fetch(false);
  auto live = manager.openStream("ClientConnectTunnel");
  live->send(config(1));
  ASSERT_TRUE(waitReal([&] { return first->has_value(); }));
  ASSERT_TRUE(first->value().has_value());
  EXPECT_EQ(pings, 1);
  EXPECT_TRUE(delivered.empty()) << "the setup's configuration is not passed on";
  // The key must be stored as well as sent: the server ties the tunnel to the public key in the
  // request, so the two have to be the same pair.
  EXPECT_EQ(request(0).wgpublickey(), storedKeys.at(0));
  // A WireGuard public key has 32 bytes, which Base64 turns into 44 characters including padding.
  EXPECT_EQ(storedKeys[0].size(), 44u);

  auto again = fetch(true);
  ASSERT_TRUE(waitReal([&] { return manager.callCount("ClientConnectTunnel") == 2; }));
  manager.openStream("ClientConnectTunnel", 1)->send(config(2));
  ASSERT_TRUE(waitReal([&] { return again->has_value(); }));
  EXPECT_TRUE(again->value().has_value());
  EXPECT_EQ(pings, 1) << "no Ping before a reconnect's fetch";
  ASSERT_EQ(storedKeys.size(), 2u);
  EXPECT_NE(storedKeys[0], storedKeys[1]);
  EXPECT_EQ(request(1).wgpublickey(), storedKeys[1]);

  // A failed Ping ends a first fetch before any stream; a configuration without
  // endpoint or time stamp counts as none.
  pingAnswer = false;
  auto refused = fetch(false);
  ASSERT_TRUE(waitReal([&] { return refused->has_value(); }));
  EXPECT_FALSE(refused->value().has_value());
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 2u);
  pingAnswer = true;
  // The first has an endpoint but time stamp 0, the second a time stamp but no endpoint. Both do
  // end the wait, with no message as the result.
  for (const ControlStreamMessage& unusable : {config(0), config(3, "")}) {
    auto empty = fetch(true);
    const size_t calls = manager.callCount("ClientConnectTunnel");
    ASSERT_TRUE(waitReal([&] { return manager.callCount("ClientConnectTunnel") == calls + 1 || empty->has_value(); }));
    manager.openStream("ClientConnectTunnel", calls)->send(unusable);
    ASSERT_TRUE(waitReal([&] { return empty->has_value(); }));
    EXPECT_FALSE(empty->value().has_value());
  }
}

TEST_F(GrpcStreamClientTest, TheSetupWaitEndsAfterThirtySeconds) {
  // First connect: the error toast, the stream disposed, none.
  auto first = fetch(false);
  ASSERT_TRUE(waitReal([&] { return manager.callCount("ClientConnectTunnel") == 1; }));
  // The silent stream's handshake watchdog reopens it meanwhile. Time moves on only
  // once the reopened call is there: a jump over it would run out the shutdown's
  // grace limits while the cancelled call's real end is still on its way.
  loop.advance(15s);
  backOff(1, 2s);
  ASSERT_TRUE(waitReal([&] { return manager.callCount("ClientConnectTunnel") == 2; }));
  // 15 s and the 2 s back-off have passed, so this makes 29 s and the wait must still be open; one
  // more second reaches the limit of 30. The reopening in between does not restart the count.
  loop.advance(12s);
  EXPECT_FALSE(first->has_value());
  loop.advance(1s);
  ASSERT_TRUE(waitReal([&] { return first->has_value(); }));
  EXPECT_FALSE(first->value().has_value());
  // "connectionVpnError" has 18 characters, so just the start of the toast is compared and
  // whatever follows it is left open.
  EXPECT_EQ(rig.toasts.texts().back().left(18), QStringLiteral("connectionVpnError"));
  EXPECT_EQ(client->stream(), nullptr);

  // Reconnect (a shorter wait, inside the stream's idle watchdog): no toast, the
  // stream stays, a late configuration is delivered like any later one.
  const size_t toasts = rig.toasts.texts().size();
  // A single optional is enough here, because initAndWaitForSetup yields a message in either case;
  // a wait that ran out shows as one without a configuration.
  auto again = std::make_shared<std::optional<ControlStreamMessage>>();
  // The lambda captures nothing on purpose: the closure is gone after this statement while the
  // coroutine still runs, whereas its parameters live on in the coroutine's own frame.
  auto waiting = [](kit::Task<ControlStreamMessage> task,
                    std::shared_ptr<std::optional<ControlStreamMessage>> into) -> kit::Task<void> {
    *into = co_await task;
  }(client->initAndWaitForSetup(
        "wg-pub", "net-1", "staff", "node-1", false,
        [this](const ControlStreamMessage& m) { delivered.push_back(m.action()); }, nullptr, true, 10s),
    again);
  ASSERT_TRUE(waitReal([&] { return manager.callCount("ClientConnectTunnel") == 3; }));
  loop.advance(10s);
  ASSERT_TRUE(waitReal([&] { return again->has_value(); }));
  EXPECT_FALSE(again->value().has_onlineconfig());
  EXPECT_EQ(rig.toasts.texts().size(), toasts);
  ASSERT_NE(client->stream(), nullptr);
  // The third call: the first two may have ended before the manager answered them.
  auto third = manager.streamOfCall("ClientConnectTunnel", 2);
  ASSERT_NE(third, nullptr);
  third->send(config(5));
  ASSERT_TRUE(waitReal([&] { return delivered.size() == 1; }));
  EXPECT_EQ(delivered[0], ControlStreamMessage::ACTION_CONNECT);
}

TEST_F(GrpcStreamClientTest, OnlineConfigErrorsAreExplained) {
  // An aborted call gives "true" and stays quiet; the other rows give "false" and log a line. The
  // result is text, not a bool. Some messages are recognised by a part of the text, as the one
  // with the node id "svc-3" inside shows, and an unknown error is logged with its original text.
  struct Row {
    std::string error;
    std::string result;
    std::string line;  // "" when nothing is logged
  } rows[] = {
      {"call aborted by peer", "true", ""},
      {"node already online", "false", "连接出错：节点已在线 - node already online"},
      {"target service node svc-3 is not running", "false", "目标服务节点未运行。"},
      {"invalid input parameter: client", "false", "未知的客户端 ID (Invalid Input)。"},
      {"target server not in network", "false", "目标服务器不在当前网络中。"},
      {"boom", "false", "获取客户端配置发生未知错误: boom"},
  };
  for (const Row& r : rows) {
    // Needed for the row that expects silence, which checks that the log is entirely empty.
    lines.clear();
    EXPECT_EQ(client->handleOnlineConfigError(r.error), r.result) << r.error;
    if (r.line.empty())
      EXPECT_TRUE(lines.empty()) << r.error;
    else
      EXPECT_TRUE(logged(r.line)) << r.error;
  }
}

TEST_F(GrpcStreamClientTest, ASwitchKeepsTheKeyAndNeedsAConfiguration) {
  auto none = std::make_shared<std::optional<std::optional<ControlStreamMessage>>>();
  auto noKey = keep(client->switchClientNodeOnline(nullptr, false, "net-1", "node-2", "staff"), none);
  // Draining the loop is enough, as without a key the switch ends before it contacts the manager
  // and there is no real answer to wait for.
  loop.drain();
  ASSERT_TRUE(none->has_value());
  EXPECT_FALSE(none->value().has_value()) << "no key, no switch";
  EXPECT_EQ(manager.callCount("ClientConnectTunnel"), 0u);

  // currentPublicKey returns the last element, so this makes it the key in use. The switch has to
  // send it unchanged, where a fetch would generate and store a new pair.
  storedKeys.push_back("wg-existing");
  auto switched = std::make_shared<std::optional<std::optional<ControlStreamMessage>>>();
  auto running = keep(client->switchClientNodeOnline(nullptr, false, "net-1", "node-2", "staff", 5s), switched);
  ASSERT_TRUE(waitReal([&] { return manager.callCount("ClientConnectTunnel") == 1; }));
  EXPECT_EQ(request(0).wgpublickey(), "wg-existing");
  EXPECT_EQ(request(0).servicenodeid(), "node-2");
  EXPECT_EQ(pings, 0);
  // Exactly the limit passed to the switch. The manager accepted the call but sent no
  // configuration, so the switch ends without a result.
  loop.advance(5s);
  ASSERT_TRUE(waitReal([&] { return switched->has_value(); }));
  EXPECT_FALSE(switched->value().has_value());
}

}  // namespace
