// A WireGuard tunnel through the orchestrator over the real engine and path
// monitor while the client's physical path changes under it: the endpoint sits
// behind a gateway, and every row changes links, addresses or gateways the way
// a user's network does. After each change that leaves a path the tunnel must
// carry traffic again within 3 s; while no path exists the tunnel must never
// send into itself; after a user stop the namespace is as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/wireguard/uapi_socket.h"
#include "tests/support/root_guard.h"
#include "tests/tunnel_service/engines/wireguard/routed_peer_fixture.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_wire_recorder.h"
#include "tunnel_service/orchestrator/runtime_binding.h"

namespace tunnelsvc::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Net = RoutedWireGuardPeerFixture;

constexpr const char* kTunnelIf = "orbelan_client";
constexpr const char* kServiceIp = "10.100.0.1";
constexpr const char* kClientIp = "10.100.0.2";
// A tunnel that sends into itself re-encrypts its own packets without end (tens
// of megabytes a second); without a loop only the test's pings and a handshake
// attempt or two leave while the path is gone.
constexpr unsigned long long kMaxBytesWithoutPath = 256 * 1024;

// `ip` arguments run in one of the fixture's namespaces.
struct Command {
  enum Where { Client, Router } where;
  std::vector<std::string> args;
};

struct Step {
  const char* what;
  std::function<std::vector<Command>(const Net&)> commands;
  // How long the path stays away after the commands; 0: a path exists afterwards.
  std::chrono::seconds pathGoneFor{0};
  unsigned tunnelMtu = 0;  // expected once the path is back (automatic MTU)
  // How soon traffic flows again once a path exists. After a long loss the
  // userspace engine may be between handshake retries (5 s apart).
  std::chrono::seconds recoversWithin{3};
};

struct PathCase {
  const char* name;
  std::vector<const char*> allowedIps;
  std::vector<Step> steps;
  // Back to the network the tunnel started on; the tunnel's leftovers are not touched.
  std::function<std::vector<Command>(const Net&)> undo;
};

std::vector<Command> defaultVia(const char* gateway, const std::string& link) {
  return {{Command::Client, {"route", "replace", "default", "via", gateway, "dev", link, "metric", "100"}}};
}

std::vector<Command> join(std::vector<Command> a, const std::vector<Command>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<PathCase>& pathCases() {
  static const std::vector<PathCase> table = {
      {.name = "LinkDownFiveSecondsThenUpWithItsDefaultRoute",
       .allowedIps = {"0.0.0.0/0"},
       .steps = {{.what = "link A down",
                  .commands = [](const Net& n) {
                    return std::vector<Command>{{Command::Client, {"link", "set", n.linkA, "down"}}};
                  },
                  .pathGoneFor = 5s},
                 {.what = "link A up, default route back",
                  .commands = [](const Net& n) {
                    return join({{Command::Client, {"link", "set", n.linkA, "up"}}}, defaultVia("172.16.1.1", n.linkA));
                  },
                  .tunnelMtu = 1420}}},
      {.name = "NewAddressAndGatewayOnTheSameLink",
       .allowedIps = {"0.0.0.0/0"},
       .steps = {{.what = "old lease gone",
                  .commands = [](const Net& n) {
                    return std::vector<Command>{
                        {Command::Client, {"addr", "del", "172.16.1.2/24", "dev", n.linkA}},
                        {Command::Router, {"addr", "del", "172.16.1.1/24", "dev", n.routerA}},
                        {Command::Router, {"addr", "add", "172.16.3.1/24", "dev", n.routerA}}};
                  },
                  .pathGoneFor = 2s},
                 {.what = "new lease on link A",
                  .commands = [](const Net& n) {
                    return join({{Command::Client, {"addr", "add", "172.16.3.2/24", "dev", n.linkA}}},
                                defaultVia("172.16.3.1", n.linkA));
                  },
                  .tunnelMtu = 1420}},
       .undo = [](const Net& n) {
         return join({{Command::Client, {"addr", "del", "172.16.3.2/24", "dev", n.linkA}},
                      {Command::Client, {"addr", "add", "172.16.1.2/24", "dev", n.linkA}}},
                     defaultVia("172.16.1.1", n.linkA));
       }},
      {.name = "DefaultRouteMovesToTheSecondLinkThenTheFirstLosesItsCarrier",
       .allowedIps = {"0.0.0.0/0"},
       .steps = {{.what = "default route over link B",
                  .commands = [](const Net& n) {
                    return join({{Command::Client, {"route", "del", "default", "dev", n.linkA}}},
                                defaultVia("172.16.2.1", n.linkB));
                  },
                  .tunnelMtu = 1320},
                 {.what = "link A loses its carrier",
                  .commands = [](const Net& n) {
                    return std::vector<Command>{{Command::Router, {"link", "set", n.routerA, "down"}}};
                  },
                  .tunnelMtu = 1320}},
       .undo = [](const Net& n) {
         return join({{Command::Router, {"link", "set", n.routerA, "up"}},
                      {Command::Client, {"route", "del", "default", "dev", n.linkB}}},
                     defaultVia("172.16.1.1", n.linkA));
       }},
      {.name = "PathLostForTwentySeconds",
       .allowedIps = {"0.0.0.0/0"},
       .steps = {{.what = "default route over link B",
                  .commands = [](const Net& n) {
                    return join({{Command::Client, {"route", "del", "default", "dev", n.linkA}}},
                                defaultVia("172.16.2.1", n.linkB));
                  },
                  .tunnelMtu = 1320},
                 {.what = "link B down",
                  .commands = [](const Net& n) {
                    return std::vector<Command>{{Command::Client, {"link", "set", n.linkB, "down"}}};
                  },
                  .pathGoneFor = 20s},
                 {.what = "link B up, default route back",
                  .commands = [](const Net& n) {
                    return join({{Command::Client, {"link", "set", n.linkB, "up"}}}, defaultVia("172.16.2.1", n.linkB));
                  },
                  .tunnelMtu = 1320,
                  .recoversWithin = 12s}},
       .undo = [](const Net& n) {
         return join({{Command::Client, {"route", "del", "default", "dev", n.linkB}}},
                     defaultVia("172.16.1.1", n.linkA));
       }},
      {.name = "SplitTunnelCoveringTheEndpointFollowsAGatewayChangeAndItsMtu",
       .allowedIps = {"10.96.0.0/12"},
       .steps = {{.what = "default route over link B",
                  .commands = [](const Net& n) {
                    return join({{Command::Client, {"route", "del", "default", "dev", n.linkA}}},
                                defaultVia("172.16.2.1", n.linkB));
                  },
                  .tunnelMtu = 1320},
                 {.what = "link B down",
                  .commands = [](const Net& n) {
                    return std::vector<Command>{{Command::Client, {"link", "set", n.linkB, "down"}}};
                  },
                  .pathGoneFor = 2s},
                 {.what = "link B up, default route back",
                  .commands = [](const Net& n) {
                    return join({{Command::Client, {"link", "set", n.linkB, "up"}}}, defaultVia("172.16.2.1", n.linkB));
                  },
                  .tunnelMtu = 1320}},
       .undo = [](const Net& n) {
         return join({{Command::Client, {"route", "del", "default", "dev", n.linkB}}},
                     defaultVia("172.16.1.1", n.linkA));
       }},
  };
  return table;
}

Message request(std::string type, std::vector<std::pair<std::string, std::string>> fields = {},
                const WireGuardKey* blob = nullptr) {
  Message m;
  m.type = std::move(type);
  for (auto& [k, v] : fields) m.addField(k, v);
  if (blob) m.blob.assign(blob->begin(), blob->end());
  return m;
}

std::string joined(const std::vector<const char*>& items) {
  std::string out;
  for (const char* item : items) out += (out.empty() ? "" : ",") + std::string(item);
  return out;
}

class WireGuardPathChange : public ::testing::TestWithParam<std::size_t> {
 protected:
  bool run(const std::vector<Command>& commands) {
    for (const auto& c : commands) {
      auto& ns = c.where == Command::Client ? net.client : net.router;
      auto result = ns.ip(c.args);
      if (result.exitCode != 0) {
        ADD_FAILURE() << "ip " << ::testing::PrintToString(c.args) << ": " << result.output;
        return false;
      }
    }
    return true;
  }

  bool pingOnce() { return net.client.exec({"ping", "-c", "1", "-W", "0.5", kServiceIp}).exitCode == 0; }

  // Polls until the tunnel answers; the bound is what a user would notice.
  bool trafficWithin(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline)
      if (pingOnce()) return true;
    return false;
  }

  unsigned tunnelMtu() {
    static const std::regex mtu(" mtu (\\d+) ");
    std::smatch m;
    const std::string text = net.client.ip({"-o", "link", "show", kTunnelIf}).output;
    return std::regex_search(text, m, mtu) ? unsigned(std::stoul(m[1])) : 0;
  }

  bool mtuWithin(unsigned expected, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (tunnelMtu() != expected && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return tunnelMtu() == expected;
  }

  // Wall-clock time to the microsecond, to line the log up with the recorded messages.
  static std::string timeOfDay() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06d", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000));
    return text;
  }

  void note(const std::string& line) {
    std::lock_guard lock(mutex);
    log += timeOfDay() + " " + line + "\n";
  }

  // A device's state as its control socket tells it, without the keys.
  static std::string deviceState(const std::string& adapter) {
    platform::WipedText answer;
    std::string out = "--- " + adapter + " (get)\n";
    if (int err = platform::uapiGet(adapter, &answer); err != 0) return out + "get failed: " + std::to_string(err) + "\n";
    std::string_view rest = answer.view();
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (!line.starts_with("private_key=") && !line.starts_with("preshared_key=")) out.append(line).append("\n");
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    answer.wipeBuffer();
    return out;
  }

  std::string logText() {
    std::lock_guard lock(mutex);
    return log;
  }

  // What tells a slow handshake from a lost route or a crossed one: both ends'
  // handshakes, endpoints and counts (no keys), the client's routes to the
  // endpoint, and the last handshake and data messages on both sides' links.
  std::string pathState() {
    std::string out = "--- path state\n";
    for (const char* what : {"latest-handshakes", "endpoints", "transfer"})
      out += net.client.exec({"wg", "show", "all", what}).output;
    out += net.client.ip({"route", "get", Net::kEndpoint}).output;
    out += net.client.ip({"-4", "route", "show", "table", "all"}).output;
    out += net.client.ip({"-4", "neigh", "show"}).output;
    out += deviceState(kTunnelIf) + deviceState(net.peerIf);
    out += clientWire.dump() + nodeWire.dump();
    return out;
  }
  std::vector<std::string> eventList() {
    std::lock_guard lock(mutex);
    return events;
  }

  Net net;
  // What crossed the client's links and the node's, for a failure's dump.
  WireGuardWireRecorder clientWire{net.client, 51821};
  WireGuardWireRecorder nodeWire{net.peer, 51821};
  std::mutex mutex;
  std::string log;
  std::vector<std::string> events;
};

TEST_P(WireGuardPathChange, TunnelFollowsThePathAndNeverSendsIntoItself) {
  ORBELAN_REQUIRE_ROOT();
  const PathCase& pathCase = pathCases()[GetParam()];
  ASSERT_TRUE(net.ok());
  const std::string before = net.client.dumpAddressesAndRoutes();

  bool shutdownAsked = false;
  LogSink sink = [&](const std::string& line) { note(line); };
  std::unique_ptr<RuntimeOrchestrator> orchestrator;
  IpcRequestHandler handle;
  {
    // The orchestrator's threads, and the wireguard-go it starts, live in the client namespace.
    testsupport::ScopedNetnsEntry inside(net.client);
    ASSERT_TRUE(inside.ok());
    ServiceRuntimeParts parts;
    bindOrchestratorRuntime(parts);
    orchestrator = parts.makeOrchestrator(sink, parts.makeStatePublisher(
                                                    [&](const Message& e) {
                                                      std::lock_guard lock(mutex);
                                                      events.push_back(e.stringField("state") + "@" +
                                                                       e.stringField("generation"));
                                                    },
                                                    sink));
    orchestrator->setShutdownCallback([&] { shutdownAsked = true; });
    ASSERT_TRUE(orchestrator->start());
    handle = parts.makeRequestHandler(*orchestrator, sink);
  }
  const auto txBytes = [&] { return std::stoull(handle(request("getStats")).stringField("txBytes")); };

  const Message applied = handle(request("applyConfig",
                                         {{"generation", "1"},
                                          {"provider", "wireguard"},
                                          {"peerPublicKey", base64Key(net.peerKeys.publicKey)},
                                          {"endpointIp", Net::kEndpoint},
                                          {"endpointPort", "51821"},
                                          {"allowedIps", joined(pathCase.allowedIps)},
                                          {"clientAddress", "10.100.0.2/32"},
                                          {"serviceVirtualIp", kServiceIp},
                                          {"mtu", "0"},
                                          {"persistentKeepalive", "1"}},
                                         &net.clientKeys.privateKey));
  ASSERT_EQ(applied.stringField("accepted"), "1");
  const auto connected = Clock::now() + 20s;
  while (eventList().size() < 2 && Clock::now() < connected) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(eventList(), (std::vector<std::string>{"connecting@1", "connected@1"})) << logText();
  ASSERT_TRUE(trafficWithin(5s)) << logText();
  ASSERT_EQ(tunnelMtu(), 1420u);
  // The path monitor settles its reports within 750 ms; the network stays put
  // that long, so that the changes below are the first it reports after the connect.
  std::this_thread::sleep_for(1s);

  for (const Step& step : pathCase.steps) {
    SCOPED_TRACE(step.what);
    note(std::string("test: ") + step.what);
    ASSERT_TRUE(run(step.commands(net)));
    if (step.pathGoneFor > 0s) {
      // Traffic for the tunnel while its path is away: it must be dropped, not looped.
      const auto txBefore = txBytes();
      const auto seconds = std::to_string(step.pathGoneFor.count());
      // The peer keeps talking to us meanwhile, so its handshake retries go to
      // whatever address it last knew of ours, which may be on a link still up.
      std::thread peerTalks([&] { net.peer.exec({"ping", "-i", "0.5", "-w", seconds, kClientIp}); });
      EXPECT_NE(net.client.exec({"ping", "-i", "0.5", "-w", seconds, kServiceIp}).exitCode, 0)
          << "the path was not gone";
      peerTalks.join();
      const auto sent = txBytes() - txBefore;
      EXPECT_LT(sent, kMaxBytesWithoutPath) << "the tunnel sent into itself\n" << logText();
    } else {
      EXPECT_TRUE(trafficWithin(step.recoversWithin)) << logText() << pathState();
      if (step.tunnelMtu) EXPECT_TRUE(mtuWithin(step.tunnelMtu, 3s)) << tunnelMtu() << "\n" << logText();
    }
  }
  // Path changes are the tunnel's own business: no state was reported for them.
  EXPECT_EQ(eventList(), (std::vector<std::string>{"connecting@1", "connected@1"}));

  ASSERT_EQ(handle(request("stop", {{"reason", "user"}})).stringField("ok"), "1");
  const auto stopped = Clock::now() + 20s;
  while (eventList().size() < 4 && Clock::now() < stopped) std::this_thread::sleep_for(50ms);
  orchestrator->shutdown();
  EXPECT_TRUE(shutdownAsked);
  EXPECT_EQ(eventList(),
            (std::vector<std::string>{"connecting@1", "connected@1", "stopping@1", "stopped@1"}));

  const std::string after = net.client.dumpAddressesAndRoutes();
  EXPECT_EQ(after.find("proto 158"), std::string::npos) << after;
  EXPECT_EQ(after.find(kTunnelIf), std::string::npos) << after;
  if (pathCase.undo) ASSERT_TRUE(run(pathCase.undo(net)));
  EXPECT_EQ(net.client.dumpAddressesAndRoutes(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, WireGuardPathChange, ::testing::Range<std::size_t>(0, pathCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(pathCases()[info.param].name);
                         });

}  // namespace
}  // namespace tunnelsvc::testing
