// Every request type's reply and error codes, through the real orchestrator
// over fake engines.
#include "tunnel_service/request_handling/request_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tests/tunnel_service/orchestrator/orchestrator_harness.h"
#include "tunnel_service/request_handling/state_changed_publisher.h"

namespace tunnelsvc::testing {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

Message request(std::string type, Fields fields = {}, std::string blob = {}) {
  Message m;
  m.type = std::move(type);
  for (auto& [key, value] : fields) m.addField(key, value);
  m.blob.assign(blob.begin(), blob.end());
  return m;
}

// "key=value" for each reply field, in order, after the type.
Lines replyOf(const Message& reply) {
  Lines out{reply.type};
  for (const auto& f : reply.fields) out.push_back(f.key + "=" + f.value);
  return out;
}

Lines ok(Lines fields = {}) {
  Lines out{"response", "ok=1"};
  out.insert(out.end(), fields.begin(), fields.end());
  return out;
}

Lines error(const std::string& code) { return {"response", "ok=0", "error=" + code}; }

Fields wireGuardFields(std::string generation, Fields extra = {}) {
  Fields f = {{"generation", std::move(generation)},
              {"provider", "wireguard"},
              {"peerPublicKey", "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI="},
              {"endpointIp", "203.0.113.5"},
              {"endpointPort", "51820"},
              {"allowedIps", "10.0.0.0/8"},
              {"clientAddress", "10.0.0.2/32"},
              {"serviceVirtualIp", "10.0.0.1"},
              {"dnsServers", "10.0.0.53"},
              {"managerIps", "198.51.100.1"}};
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

Fields sshFields(std::string generation, std::string provider = "ssh") {
  return {{"generation", std::move(generation)}, {"provider", std::move(provider)},
          {"endpoint", "203.0.113.5:2222"},      {"hostKey", "ssh-ed25519 AAAAhost"},
          {"clientVirtualIp", "10.8.0.2"},       {"serviceVirtualIp", "10.8.0.1"},
          {"proxyCidrs", "10.8.0.0/16"},         {"dnsServers", "10.8.0.53"}};
}

const std::string kKey32(32, '\x5a');

class RequestHandlerFixture {
 public:
  RequestHandlerFixture()
      : handler(*h.orch, ServiceLogControl{
                             [this](const std::string& line) { logs.push_back(line); },
                             [this](const std::string& folder) { logCalls.push_back("setLogPath " + folder); },
                             [this](bool on) { logCalls.push_back(on ? "enabled 1" : "enabled 0"); },
                         }) {}

  Message send(const Message& m) { return handler.handle(m); }

  OrchestratorHarness h;
  Lines logs;      // the handler's own lines
  Lines logCalls;  // service log operations
  RequestHandler handler;
};

struct Case {
  Case(const char* name, std::function<void(RequestHandlerFixture&)> setup, Message req, Lines reply,
       std::function<void(RequestHandlerFixture&)> check = {})
      : name(name), setup(std::move(setup)), req(std::move(req)), reply(std::move(reply)), check(std::move(check)) {}

  const char* name;
  std::function<void(RequestHandlerFixture&)> setup;
  Message req;
  Lines reply;
  std::function<void(RequestHandlerFixture&)> check;
};

const std::vector<Case>& cases() {
  using F = RequestHandlerFixture;
  static const std::vector<Case> table = {
      // applyConfig: fields checked before anything reaches the orchestrator.
      {"applyConfig without generation", {}, request("applyConfig", {{"provider", "ssh"}}), error("ipcMalformed"),
       [](F& f) {
         f.h.flush();
         EXPECT_TRUE(f.h.calls().empty());
       }},
      {"applyConfig with empty generation", {}, request("applyConfig", sshFields("")), error("ipcMalformed")},
      {"applyConfig with non-numeric generation", {}, request("applyConfig", sshFields("abc")), error("ipcMalformed")},
      {"applyConfig with negative generation", {}, request("applyConfig", sshFields("-3")), error("ipcMalformed"),
       [](F& f) {
         f.h.flush();
         EXPECT_TRUE(f.h.calls().empty());
         EXPECT_EQ(f.h.orch->generation(), 0u);
       }},
      {"applyConfig with generation beyond 64 bits", {},
       request("applyConfig", sshFields("9223372036854775808")), error("ipcMalformed")},
      {"applyConfig without provider", {}, request("applyConfig", {{"generation", "1"}}),
       error("invalidOnlineConfig")},
      {"applyConfig with empty provider", {}, request("applyConfig", sshFields("1", "")),
       error("invalidOnlineConfig")},
      {"applyConfig ssh generation 0 on a fresh service", {},
       request("applyConfig", sshFields("0"), "-----BEGIN OPENSSH PRIVATE KEY-----k"), ok({"accepted=1"}),
       [](F& f) {
         f.h.flush();
         EXPECT_EQ(f.h.orch->state(), "connecting");
         EXPECT_EQ(f.h.ssh().lastPrivateKey, "-----BEGIN OPENSSH PRIVATE KEY-----k");
         EXPECT_EQ(f.h.ssh().lastHost, "203.0.113.5");
       }},
      {"applyConfig with a provider differing from wireguard in case", {},
       request("applyConfig", sshFields("1", "WireGuard")), error("unsupportedProvider")},
      {"applyConfig below the current generation",
       [](F& f) { ASSERT_EQ(replyOf(f.send(request("applyConfig", sshFields("5")))), ok({"accepted=1"})); },
       request("applyConfig", sshFields("4")), error("staleGeneration")},
      {"applyConfig at the current generation",
       [](F& f) { ASSERT_EQ(replyOf(f.send(request("applyConfig", sshFields("5")))), ok({"accepted=1"})); },
       request("applyConfig", sshFields("5")), ok({"accepted=1"})},
      {"applyConfig wireguard with a 31-byte key", {},
       request("applyConfig", wireGuardFields("1"), std::string(31, '\x5a')), error("invalidConfig"),
       [](F& f) {
         EXPECT_EQ(f.logs, Lines{"ipc: wireguard config rejected: private key blob must be exactly 32 bytes"});
       }},
      {"applyConfig wireguard that fails validation", {},
       request("applyConfig", wireGuardFields("1", {{"mtu", "1279"}}), kKey32), error("invalidConfig"),
       [](F& f) { EXPECT_EQ(f.logs, Lines{"ipc: wireguard config invalid: mtu out of range"}); }},
      {"applyConfig wireguard valid", {}, request("applyConfig", wireGuardFields("2"), kKey32), ok({"accepted=1"}),
       [](F& f) {
         f.h.flush();
         EXPECT_EQ(f.h.orch->state(), "connected");
         // The path monitor learns the tunnel adapter (the fake's interface index) and the bypass routes follow
         // the path.
         EXPECT_EQ(f.h.calls(), (Lines{"wg.stop", "wg.start orbelan_client", "mon.set 22359", "wg.followPath"}));
       }},
      {"applyConfig wireguard below the current generation",
       [](F& f) { ASSERT_EQ(replyOf(f.send(request("applyConfig", sshFields("5")))), ok({"accepted=1"})); },
       request("applyConfig", wireGuardFields("4"), kKey32), error("staleGeneration")},

      // streamState.
      {"streamState without state", {}, request("streamState", {{"generation", "0"}}), error("ipcMalformed")},
      {"streamState with an empty state", {}, request("streamState", {{"state", ""}}), ok(),
       [](F& f) { EXPECT_FALSE(f.h.orch->needsRestart()); }},
      {"streamState disconnected", {}, request("streamState", {{"state", "disconnected"}}), ok(),
       [](F& f) { EXPECT_TRUE(f.h.orch->needsRestart()); }},
      {"streamState with a negative generation is passed on as a large one",
       [](F& f) { ASSERT_EQ(replyOf(f.send(request("applyConfig", sshFields("5")))), ok({"accepted=1"})); },
       request("streamState", {{"state", "disconnected"}, {"generation", "-1"}}), ok(),
       [](F& f) { EXPECT_TRUE(f.h.orch->needsRestart()); }},

      // stop.
      {"stop without reason stops for ipc and keeps the service", {}, request("stop"), ok(),
       [](F& f) {
         f.h.flush();
         EXPECT_TRUE(f.h.logged("orchestrator: stopped reason=ipc"));
         EXPECT_EQ(f.h.shutdownRequests, 0);
       }},
      {"stop with an empty reason", {}, request("stop", {{"reason", ""}}), ok(),
       [](F& f) {
         f.h.flush();
         EXPECT_TRUE(f.h.logged("orchestrator: stopped reason="));
       }},
      {"stop by the user ends the service", {}, request("stop", {{"reason", "user"}}), ok(),
       [](F& f) {
         f.h.flush();
         EXPECT_EQ(f.h.orch->state(), "stopped");
         EXPECT_EQ(f.h.shutdownRequests, 1);
       }},

      // Queries.
      {"getState on a fresh service", {}, request("getState"),
       ok({"state=idle", "generation=0", "needsRestart=0"})},
      {"getState after a failure",
       [](F& f) {
         f.h.ssh().startResult = false;
         f.send(request("applyConfig", sshFields("3")));
         f.h.flush();
         f.send(request("streamState", {{"state", "disconnected"}, {"generation", "3"}}));
       },
       request("getState"),
       ok({"state=failed", "generation=3", "needsRestart=1", "lastError=tunnelStartFailed"})},
      {"getStats",
       [](F& f) {
         f.h.ssh().rx = 18446744073709551615ull;
         f.h.ssh().tx = 20;
       },
       request("getStats"), ok({"rxBytes=18446744073709551615", "txBytes=20"})},
      {"getPublicKey", {}, request("getPublicKey"), ok({"publicKey=ssh-ed25519 AAAAtestkey"})},
      {"getPublicKey without a key", [](F& f) { f.h.ssh().key.clear(); }, request("getPublicKey"),
       error("keyUnavailable")},

      // The service log.
      {"setLogPath", {}, request("setLogPath", {{"path", "/var/log/orbelan"}}), ok(),
       [](F& f) {
         EXPECT_EQ(f.logCalls, Lines{"setLogPath /var/log/orbelan"});
         EXPECT_EQ(f.logs, Lines{"log directory set by app"});
       }},
      {"setLogPath with an empty path", {}, request("setLogPath", {{"path", ""}}), error("ipcMalformed"),
       [](F& f) { EXPECT_TRUE(f.logCalls.empty()); }},
      {"setLogPath without a path", {}, request("setLogPath"), error("ipcMalformed")},
      {"setLoggingEnabled without a value switches on", {}, request("setLoggingEnabled"), ok(),
       [](F& f) { EXPECT_EQ(f.logCalls, Lines{"enabled 1"}); }},
      {"setLoggingEnabled with a non-number switches on", {}, request("setLoggingEnabled", {{"enabled", "off"}}),
       ok(), [](F& f) { EXPECT_EQ(f.logCalls, Lines{"enabled 1"}); }},
      {"setLoggingEnabled 0 switches off", {}, request("setLoggingEnabled", {{"enabled", "0"}}), ok(),
       [](F& f) { EXPECT_EQ(f.logCalls, Lines{"enabled 0"}); }},

      // Everything else.
      {"resolveViaPhysical", {}, request("resolveViaPhysical"), error("notImplemented")},
      {"a type in other case", {}, request("GetState"), error("notImplemented")},
      {"an unknown type", {}, request("frobnicate", {{"x", "1"}}), error("notImplemented")},
  };
  return table;
}

class RequestHandlerCase : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RequestHandlerCase, Replies) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  RequestHandlerFixture f;
  if (c.setup) c.setup(f);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  f.h.flush();
  f.h.clearRecords();
  f.logs.clear();
  f.logCalls.clear();

  EXPECT_EQ(replyOf(f.send(c.req)), c.reply);
  if (c.check) c.check(f);
}

std::string caseName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (const char ch : std::string(cases()[info.param].name)) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, RequestHandlerCase, ::testing::Range<std::size_t>(0, cases().size()), caseName);

// 1.5 million pipelined "stop" requests while a long cold start holds the
// worker: repeats fold into the queued stop, stops of ever new reasons are
// bounded and refused beyond it, and a user stop is carried out as soon as the
// running task ends.
TEST(RequestHandlerStops, PipelinedStopsStayBoundedAndAUserStopWaitsForNoneOfThem) {
  RequestHandlerFixture f;
  f.h.hold();
  for (int i = 0; i < 1500000; ++i) {
    ASSERT_EQ(replyOf(f.send(request("stop", {{"reason", "reconnect"}}))), ok()) << i;
  }
  EXPECT_EQ(f.h.orch->queuedTasks(), 1u);

  // Alternating reasons never repeat the latest stop.
  std::size_t accepted = 0;
  Message refused;
  for (int i = 0; i < 1000000; ++i) {
    refused = f.send(request("stop", {{"reason", i % 2 == 0 ? "ipc" : "reconnect"}}));
    if (refused.stringField("ok") != "1") break;
    ++accepted;
  }
  EXPECT_EQ(replyOf(refused), error("stopQueueFull"));
  EXPECT_GT(accepted, 1000u);
  EXPECT_LE(f.h.orch->queuedTasks() * sizeof(OrchestratorTask), Orchestrator::kMaxQueuedStopBytes);

  EXPECT_EQ(replyOf(f.send(request("stop", {{"reason", "user"}}))), ok());
  EXPECT_EQ(f.h.orch->queuedTasks(), 1u);
  const auto released = std::chrono::steady_clock::now();
  f.h.release();
  while (f.h.shutdownRequests == 0 && std::chrono::steady_clock::now() - released < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(1));
  f.h.flush();
  EXPECT_EQ(f.h.shutdownRequests, 1);
  const auto runs = f.h.runs();
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const std::string& r) { return r.rfind("stop", 0) == 0; }),
            1);
  EXPECT_EQ(f.h.orch->state(), "stopped");
}

TEST(StateChangedPublisher, PostsTheEventAndLogsTheChange) {
  std::vector<Message> posted;
  Lines logs;
  auto publish = makeStateChangedPublisher([&](const Message& event) { posted.push_back(event); },
                                           [&](const std::string& line) { logs.push_back(line); });
  publish("connecting", 7, "");
  publish("failed", 18446744073709551615ull, "tunnelStartFailed");

  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(replyOf(posted[0]), (Lines{"stateChanged", "state=connecting", "generation=7"}));
  EXPECT_EQ(replyOf(posted[1]), (Lines{"stateChanged", "state=failed", "generation=18446744073709551615",
                                       "error=tunnelStartFailed"}));
  EXPECT_TRUE(posted[0].blob.empty());
  EXPECT_EQ(logs, (Lines{"state -> connecting gen=7",
                         "state -> failed gen=18446744073709551615 reason=tunnelStartFailed"}));
}

TEST(StateChangedPublisher, DropsEventsSilentlyWithoutAServer) {
  Lines logs;
  auto publish = makeStateChangedPublisher({}, [&](const std::string& line) { logs.push_back(line); });
  publish("stopped", 2, "");
  EXPECT_EQ(logs, Lines{"state -> stopped gen=2"});
}

TEST(StateChangedPublisher, OrchestratorEventsArriveInOrderWithTheirGeneration) {
  std::mutex mutex;
  std::vector<Message> posted;
  FakeEngines fakes;
  Orchestrator orch({},
                    makeStateChangedPublisher(
                        [&](const Message& event) {
                          std::lock_guard lock(mutex);
                          posted.push_back(event);
                        },
                        {}),
                    fakes.make());
  ASSERT_TRUE(orch.start());
  ASSERT_TRUE(orch.applyWireGuardConfig(wgConfig(), 4));
  orch.shutdown();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(replyOf(posted[0]), (Lines{"stateChanged", "state=connecting", "generation=4"}));
  EXPECT_EQ(replyOf(posted[1]), (Lines{"stateChanged", "state=connected", "generation=4"}));
}

}  // namespace
}  // namespace tunnelsvc::testing
