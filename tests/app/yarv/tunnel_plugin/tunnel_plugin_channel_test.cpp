// The "wgcontrol" calls against the recording fake plug-in: method names,
// argument maps (key order and value types), answers and errors, and the stages.
#include <gtest/gtest.h>

#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/kit/virtual_loop.h"

namespace yarv {
namespace {

using testsupport::FakePlugin;
using uiengine::Bytes;
using uiengine::PlatformError;
using uiengine::Value;
using uiengine::ValueList;
using uiengine::ValueMap;

// Tests TunnelPluginChannel from both ends of a linked pair of messengers. The channel calls from
// the application side, while FakePlugin on the runner side records each request and returns the
// answer a test has set. run() drives a call's task to its end on the virtual loop and hands back
// a TunnelCall with its value or error. Event tests put a FakeEventSource on the runner side and
// drain the loop before looking at what the listeners received. The last test stands apart from
// the fixture and checks the shared instance.
class TunnelPluginChannelTest : public ::testing::Test {
 protected:
  TunnelPluginChannelTest() { uiengine::BinaryMessenger::link(runner, application); }

  template <typename T>
  TunnelCall<T> run(QCoro::Task<TunnelCall<T>> task) {
    // The loop gives no value when the task does not finish. That fails the test, and a default
    // TunnelCall lets the remaining lines go on.
    auto result = loop.run(std::move(task));
    EXPECT_TRUE(result.has_value());
    return result.value_or(TunnelCall<T>{});
  }
  std::vector<std::string> keysOf(const Value& v) {
    std::vector<std::string> keys;
    // Reads the entries in their stored order, which lets tests check key order. The value must
    // hold a map and its keys must be strings, since both pointers are dereferenced unchecked.
    for (const auto& entry : v.map()->entries()) keys.push_back(*entry.key.string());
    return keys;
  }
  // Leaves the mtu unset, so the 1280 expected further down is a default and not a value from
  // here.
  static SshStartArguments sshArguments() {
    SshStartArguments a;
    a.clientPrivateKey = "cHJpdmF0ZQ==";
    a.clientVirtualIp = "10.99.3.4";
    a.dnsServers = {"10.99.0.53", "10.99.0.54"};
    a.endpoint = "203.0.113.7:22";
    a.generation = 7;
    a.hostKey = "ssh-ed25519 AAAA";
    a.managerIps = {"198.51.100.1"};
    a.proxyCidrs = {"10.20.0.0/22", "10.30.0.0/16"};
    a.serviceVirtualIp = "10.99.0.1";
    return a;
  }

  testsupport::VirtualLoop loop;
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger application;
  // Declared after the messengers it and the channel use, so both are destroyed before those
  // messengers.
  FakePlugin plugin{runner, wgcontrolChannelName()};
  TunnelPluginChannel channel{&application};
};

TEST_F(TunnelPluginChannelTest, ChannelNamesShareOnePrefix) {
  const std::string prefix = std::string(kTunnelPluginChannelPrefix) + "/";
  EXPECT_EQ(wgcontrolChannelName(), prefix + "wgcontrol");
  EXPECT_EQ(tunnelLogChannelName(), prefix + "log");
  EXPECT_EQ(wgstageChannelName(), prefix + "wgstage");
  EXPECT_EQ(grpcStreamChannelName(), prefix + "grpc_stream");
}

TEST_F(TunnelPluginChannelTest, MethodsSendTheirNamesAndArguments) {
  // Answers every method alike, since this test looks only at the requests.
  plugin.setDefaultReply(Value(true));
  run(channel.stopVpn());
  run(channel.stopVpn(true));
  run(channel.sshStop("logout"));
  run(channel.sshStreamState(5, "connected"));
  // 2 to the 40th does not fit in 32 bits, so this generation must travel as Int64, while the 5
  // above travels as a 32-bit integer.
  run(channel.sshStreamState(int64_t{1} << 40, "disconnected"));
  run(channel.stage());
  run(channel.stopTrafficCounter());

  const auto& calls = plugin.calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].method, "stop");
  // The flag is sent even when the caller leaves it out, with false as its default.
  EXPECT_EQ(calls[0].arguments, Value(ValueMap{{"preserveConnectionIntent", false}}));
  EXPECT_EQ(calls[1].arguments, Value(ValueMap{{"preserveConnectionIntent", true}}));
  EXPECT_EQ(calls[2].method, "sshStop");
  EXPECT_EQ(calls[2].arguments, Value(ValueMap{{"reason", "logout"}}));
  EXPECT_EQ(calls[3].method, "sshStreamState");
  EXPECT_EQ(calls[3].arguments, Value(ValueMap{{"state", "connected"}, {"generation", int32_t{5}}}));
  EXPECT_EQ(calls[4].arguments.map()->find("generation")->kind(), uiengine::ValueKind::Int64);
  EXPECT_EQ(calls[5].method, "stage");
  // These two calls carry a null argument, not an empty map as sshGetState does.
  EXPECT_EQ(calls[5].arguments, Value());
  EXPECT_EQ(calls[6].method, "stopTrafficCounter");
  EXPECT_EQ(calls[6].arguments, Value());
}

TEST_F(TunnelPluginChannelTest, SshStartMapKeysInOrderWithTheirTypes) {
  plugin.setReply("sshStart", Value(true));
  EXPECT_TRUE(run(channel.startSshTunnel(sshArguments())).value);
  ASSERT_EQ(plugin.callCount("sshStart"), 1u);
  const Value args = plugin.callsOf("sshStart")[0].arguments;
  EXPECT_EQ(keysOf(args), (std::vector<std::string>{"endpoint", "clientVirtualIp", "generation", "hostKey",
                                                     "serviceVirtualIp", "proxyCidrs", "dnsServers", "managerIps",
                                                     "mtu", "clientPrivateKey"}));
  const ValueMap expected{{"endpoint", "203.0.113.7:22"},
                          {"clientVirtualIp", "10.99.3.4"},
                          {"generation", int32_t{7}},
                          {"hostKey", "ssh-ed25519 AAAA"},
                          {"serviceVirtualIp", "10.99.0.1"},
                          {"proxyCidrs", "10.20.0.0/22,10.30.0.0/16"},
                          {"dnsServers", "10.99.0.53,10.99.0.54"},
                          {"managerIps", "198.51.100.1"},
                          {"mtu", int32_t{1280}},
                          {"clientPrivateKey", Bytes{'c', 'H', 'J', 'p', 'd', 'm', 'F', '0', 'Z', 'Q', '=', '='}}};
  EXPECT_EQ(args, Value(expected));
}

TEST_F(TunnelPluginChannelTest, SshStartWithoutKeySendsNineKeysAndEmptyListsAsEmptyText) {
  auto a = sshArguments();
  a.clientPrivateKey.clear();
  a.dnsServers.clear();
  a.managerIps.clear();
  run(channel.startSshTunnel(a));
  const Value args = plugin.callsOf("sshStart")[0].arguments;
  // Ten keys less the private key. An empty key removes its entry, while an empty list keeps its
  // entry with empty text.
  EXPECT_EQ(args.map()->entries().size(), 9u);
  EXPECT_FALSE(args.map()->contains("clientPrivateKey"));
  EXPECT_EQ(*args.map()->find("dnsServers"), Value(""));
  EXPECT_EQ(*args.map()->find("managerIps"), Value(""));
}

TEST_F(TunnelPluginChannelTest, OnlyABooleanTrueIsTrue) {
  struct Case {
    const char* name;
    FakePlugin::Outcome answer;
    bool value;
    std::string errorCode;
  };
  // Null and wrongly typed answers count as false without an error; only a platform error fills
  // the error field. The platform error must stay last, because the call after the loop relies on
  // its reply still being set.
  const Case cases[] = {
      {"true", Value(true), true, ""},
      {"false", Value(false), false, ""},
      {"null", Value(), false, ""},
      {"text", Value("true"), false, ""},
      {"int", Value(int32_t{1}), false, ""},
      {"platform error", PlatformError{"SERVICE_DOWN", "pipe closed", Value()}, false, "SERVICE_DOWN"},
  };
  for (const auto& c : cases) {
    // All four methods get the same answer, which shows that they share one rule for reading it.
    for (const char* method : {"stop", "sshStop", "sshStart", "sshStreamState"}) plugin.setReply(method, c.answer);
    const TunnelCall<bool> answers[] = {run(channel.stopVpn()), run(channel.sshStop("user")),
                                        run(channel.startSshTunnel(sshArguments())),
                                        run(channel.sshStreamState(1, "connected"))};
    for (const auto& a : answers) {
      EXPECT_EQ(a.value, c.value) << c.name;
      EXPECT_EQ(a.error ? a.error->code : "", c.errorCode) << c.name;
    }
  }
  // The last case's reply is still in force, so this call is refused and its message can be
  // checked too.
  const auto refused = run(channel.startSshTunnel(sshArguments()));
  EXPECT_EQ(refused.error->message, "pipe closed");
}

TEST_F(TunnelPluginChannelTest, MissingPluginReachesTheCaller) {
  plugin.unplug();
  EXPECT_EQ(run(channel.stopVpn()).error->code, uiengine::kMissingPluginCode);
  EXPECT_EQ(run(channel.stage()).error->code, uiengine::kMissingPluginCode);
  EXPECT_EQ(run(channel.stopTrafficCounter()).error->code, uiengine::kMissingPluginCode);
  // A channel without a messenger reports the same code as an absent plug-in, so callers need only
  // one check for both.
  TunnelPluginChannel unwired(nullptr);
  EXPECT_EQ(run(unwired.sshStop("user")).error->code, uiengine::kMissingPluginCode);
}

TEST_F(TunnelPluginChannelTest, StageCodes) {
  // "waitingConnection" is the name of the enum value and not its code, "wait_connection", so it
  // falls back to disconnected like the empty, null and non-text answers.
  const std::pair<FakePlugin::Outcome, VpnStage> cases[] = {
      {Value("connected"), VpnStage::connected},
      {Value("wait_connection"), VpnStage::waitingConnection},
      {Value("prepare"), VpnStage::preparing},
      {Value("no_connection"), VpnStage::noConnection},
      {Value("exiting"), VpnStage::exiting},
      {Value("denied"), VpnStage::disconnected},
      {Value(""), VpnStage::disconnected},
      {Value(), VpnStage::disconnected},
      {Value("waitingConnection"), VpnStage::disconnected},
      {Value(int32_t{0}), VpnStage::disconnected},
  };
  for (const auto& [answer, stage] : cases) {
    plugin.setReply("stage", answer);
    const auto got = run(channel.stage());
    // An unknown stage is still a successful answer, so callers see disconnected and not an error.
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(vpnStageText(got.value), vpnStageText(stage));
  }
  EXPECT_EQ(vpnStageText(VpnStage::waitingConnection), "VpnStage.waitingConnection");
  EXPECT_EQ(vpnStageCode(VpnStage::preparing), "prepare");
  // The mapping does not go both ways: denied is written as "denied", but that code is read back
  // as disconnected.
  EXPECT_EQ(vpnStageCode(VpnStage::denied), "denied");
}

TEST_F(TunnelPluginChannelTest, PendingGrpcEventCallsSendNothing) {
  EXPECT_FALSE(channel.clearPendingGrpcEvents());
  EXPECT_EQ(channel.drainPendingGrpcEvents(), 0);
  // Draining first lets a call that had only been queued show up in the recording.
  loop.drain();
  EXPECT_TRUE(plugin.calls().empty());
}

TEST_F(TunnelPluginChannelTest, InitializeNamesTheServiceTwice) {
  const auto answered = run(channel.initialize("orbelan_client"));
  EXPECT_TRUE(answered.ok());
  ASSERT_EQ(plugin.callCount("initialize"), 1u);
  const Value args = plugin.callsOf("initialize")[0].arguments;
  EXPECT_EQ(keysOf(args), (std::vector<std::string>{"localizedDescription", "win32ServiceName"}));
  EXPECT_EQ(*args.map()->find("localizedDescription")->string(), "orbelan_client");
  EXPECT_EQ(*args.map()->find("win32ServiceName")->string(), "orbelan_client");

  // With no reply set the call above ended well, so the failure here comes from this reply alone.
  plugin.setReply("initialize", PlatformError{"SERVICE", "missing", {}});
  EXPECT_EQ(run(channel.initialize("orbelan_client")).error->code, "SERVICE");
}

TEST_F(TunnelPluginChannelTest, StageListenersShareOneListen) {
  // The source has to be in place before the first subscription, or nobody would count the listen
  // request.
  testsupport::FakeEventSource stages{runner, wgstageChannelName()};
  std::vector<std::string> first;
  std::vector<std::string> second;
  auto a = channel.vpnStageSnapshot([&](const VpnStage& s) { first.push_back(vpnStageText(s)); });
  auto b = channel.vpnStageSnapshot([&](const VpnStage& s) { second.push_back(vpnStageText(s)); });
  loop.drain();
  EXPECT_EQ(stages.listenCount(), 1);
  for (const char* code : {"connected", "wait_connection", "denied", "bogus"}) stages.emitEvent(Value(code));
  // Five events in all. Unknown codes and null become disconnected, and the three equal stages in
  // a row are all delivered, not merged.
  stages.emitEvent(Value());
  loop.drain();
  const std::vector<std::string> expected{"VpnStage.connected", "VpnStage.waitingConnection", "VpnStage.disconnected",
                                          "VpnStage.disconnected", "VpnStage.disconnected"};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);

  a.cancel();
  loop.drain();
  // One listener is left, so the runner must not be told to stop yet.
  EXPECT_EQ(stages.cancelCount(), 0);
  stages.emitEvent(Value("connecting"));
  loop.drain();
  // The cancelled listener stays at five entries while the other one receives the sixth.
  EXPECT_EQ(first.size(), expected.size());
  EXPECT_EQ(second.back(), "VpnStage.connecting");

  b.cancel();
  loop.drain();
  EXPECT_EQ(stages.cancelCount(), 1) << "the last listener ends the listen";
  // Listening again after the last cancel has to open a new listen, which raises the count from 1
  // to 2.
  auto c = channel.vpnStageSnapshot([](const VpnStage&) {});
  loop.drain();
  EXPECT_EQ(stages.listenCount(), 2);
}

TEST_F(TunnelPluginChannelTest, WireGuardApplyMapKeyByKeyWithTypes) {
  plugin.setReply("wgApplyConfig", Value(true));
  WireGuardApplyArguments a;
  // The key is held as 32 raw bytes here and must arrive as bytes, unlike the peer's key, which is
  // text.
  a.privateKey = std::vector<uint8_t>(32, 0xAB);
  a.peerPublicKey = "peer-pub";
  a.endpointIp = "2001:db8::1";
  a.endpointPort = 51820;
  a.clientAddress = "10.9.0.2/16";
  a.allowedIps = {"10.9.0.0/16", "192.168.7.0/24"};
  a.serviceVirtualIp = "10.9.0.1";
  a.dnsServers = {};
  a.managerIps = {"203.0.113.1"};
  a.mtu = 1420;
  // 2 to the 33rd exceeds 32 bits, so it arrives as a 64-bit value, while port and mtu stay
  // 32-bit.
  a.generation = int64_t{1} << 33;
  const auto answer = run(channel.applyWireGuardConfig(a));
  EXPECT_TRUE(answer.ok());
  EXPECT_TRUE(answer.value);
  ASSERT_EQ(plugin.callCount("wgApplyConfig"), 1u);
  const Value args = plugin.callsOf("wgApplyConfig")[0].arguments;
  EXPECT_EQ(keysOf(args), (std::vector<std::string>{"privateKey", "peerPublicKey", "endpointIp", "endpointPort",
                                                     "clientAddress", "allowedIps", "serviceVirtualIp", "dnsServers",
                                                     "managerIps", "mtu", "persistentKeepalive", "generation"}));
  const ValueMap& m = *args.map();
  EXPECT_EQ(*m.find("privateKey"), Value(Bytes(32, 0xAB)));
  EXPECT_EQ(*m.find("peerPublicKey"), Value("peer-pub"));
  // The IPv6 address travels without brackets, since the port has an entry of its own.
  EXPECT_EQ(*m.find("endpointIp"), Value("2001:db8::1"));
  EXPECT_EQ(*m.find("endpointPort"), Value(int32_t{51820}));
  EXPECT_EQ(*m.find("clientAddress"), Value("10.9.0.2/16"));
  EXPECT_EQ(*m.find("allowedIps"), Value("10.9.0.0/16,192.168.7.0/24"));
  EXPECT_EQ(*m.find("serviceVirtualIp"), Value("10.9.0.1"));
  EXPECT_EQ(*m.find("dnsServers"), Value(""));
  EXPECT_EQ(*m.find("managerIps"), Value("203.0.113.1"));
  EXPECT_EQ(*m.find("mtu"), Value(int32_t{1420}));
  // The arguments above never set this value, yet 15 is sent.
  EXPECT_EQ(*m.find("persistentKeepalive"), Value(int32_t{15})) << "the keep-alive is never the caller's";
  EXPECT_EQ(*m.find("generation"), Value(int64_t{1} << 33));

  plugin.setReply("wgApplyConfig", Value());
  EXPECT_FALSE(run(channel.applyWireGuardConfig(a)).value) << "null counts as false";
  plugin.setReply("wgApplyConfig", PlatformError{"staleGeneration", "older", {}});
  // The plug-in's error code reaches the caller unchanged.
  EXPECT_EQ(run(channel.applyWireGuardConfig(a)).error->code, "staleGeneration");
}

TEST_F(TunnelPluginChannelTest, QueriesAndTheirAnswerShapes) {
  plugin.setDefaultReply(Value());
  // Null answers: an empty map, no key, an empty map; never a failure.
  const auto state = run(channel.sshGetState());
  EXPECT_TRUE(state.ok());
  EXPECT_TRUE(state.value.empty());
  const auto key = run(channel.sshGetPublicKey());
  EXPECT_TRUE(key.ok());
  EXPECT_FALSE(key.value.has_value());
  EXPECT_TRUE(run(channel.getState()).value.empty());
  EXPECT_TRUE(run(channel.startTrafficCounter()).ok());
  ASSERT_EQ(plugin.calls().size(), 4u);
  EXPECT_EQ(plugin.calls()[0].method, "sshGetState");
  // An empty map is sent here, while getState sends null. The two forms are checked separately
  // because they are different values.
  EXPECT_EQ(plugin.calls()[0].arguments, Value(ValueMap{}));
  EXPECT_EQ(plugin.calls()[1].method, "sshGetPublicKey");
  EXPECT_EQ(plugin.calls()[1].arguments, Value(ValueMap{}));
  EXPECT_EQ(plugin.calls()[2].method, "getState");
  EXPECT_TRUE(plugin.calls()[2].arguments.isNull());
  EXPECT_EQ(plugin.calls()[3].method, "startTrafficCounter");

  const ValueMap serviceState{{"state", "connected"}, {"generation", int64_t{7}}, {"needsRestart", true}};
  plugin.setReply("sshGetState", Value(serviceState));
  // The map comes back whole, with its value types kept, so a 64-bit generation of 7 is not
  // narrowed.
  EXPECT_EQ(run(channel.sshGetState()).value, serviceState);
  plugin.setReply("getState", Value(ValueList{Value("connected")}));
  EXPECT_TRUE(run(channel.getState()).value.empty()) << "a list is not a state map";
  plugin.setReply("sshGetPublicKey", Value("ssh-ed25519 AAAAsession"));
  EXPECT_EQ(run(channel.sshGetPublicKey()).value, "ssh-ed25519 AAAAsession");

  // Earlier calls are removed first, so the empty recording below speaks only for
  // getLastStartError.
  plugin.clearCalls();
  const auto last = run(channel.getLastStartError());
  EXPECT_TRUE(last.ok());
  EXPECT_FALSE(last.value.has_value());
  loop.drain();
  EXPECT_TRUE(plugin.calls().empty()) << "getLastStartError asks nothing";
}

TEST_F(TunnelPluginChannelTest, GrpcStreamEventsReachListenersAsMaps) {
  testsupport::FakeEventSource events{runner, grpcStreamChannelName()};
  std::vector<ValueMap> seen;
  auto stream = channel.grpcStream();
  // Stops the test here if there is no stream, since the next line dereferences it.
  ASSERT_TRUE(stream.has_value());
  auto subscription = stream->listen({[&](const ValueMap& e) { seen.push_back(e); }, nullptr});
  loop.drain();
  EXPECT_EQ(events.listenCount(), 1);
  events.emitEvent(Value(ValueMap{{"method", "setUp"}, {"data", Value(Bytes{1, 2})}}));
  events.emitEvent(Value(ValueList{Value("method")}));
  events.emitEvent(Value("updateConfig"));
  loop.drain();
  // A list and a plain text are not dropped. Each reaches the listener as an empty map, so
  // listeners must allow for a missing "method" key.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(*seen[0].find("method"), Value("setUp"));
  EXPECT_TRUE(seen[1].empty());
  EXPECT_TRUE(seen[2].empty());
  EXPECT_FALSE(TunnelPluginChannel(nullptr).grpcStream().has_value()) << "no engine, no stream";
}

// Compares addresses, so instance() and registerWith() called without arguments must both return
// the very same object and not an equal copy.
TEST(TunnelPlugin, OneInstance) {
  TunnelPluginChannel& first = TunnelPlugin::instance();
  EXPECT_EQ(&first, &TunnelPlugin::instance());
  EXPECT_EQ(&first, &TunnelPlugin::registerWith());
}

}  // namespace
}  // namespace yarv
