/*
 * Runs the configurator, the leftover clean-up and the path monitor against the real kernel,
 * inside throwaway network namespaces that need root. SetUp builds two veth paths and a TUN
 * device, then moves the test thread into the main namespace, so that netlink calls and name
 * lookups act there. DNS stays a fake. Several tests take a dump of addresses and routes before
 * they start and expect the same dump at the end, which proves both that the service's changes are
 * gone and that other people's entries survived.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/attached_tun.h"
#include "tests/support/fake_dns_backend.h"
#include "tests/support/netns.h"
#include "tests/support/recording_log_sink.h"
#include "tests/support/root_guard.h"
#include "tunnel_service/netcfg/leftover_network_state.h"
#include "tunnel_service/netcfg/network_configurator.h"
#include "tunnel_service/netcfg/physical_path_monitor.h"

namespace tunnelsvc {
namespace {

using namespace std::chrono_literals;
using testsupport::uniqueName;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A namespace with two "physical" veth links, each with a default route through its
// peer (veth0 metric 100 via 192.0.2.1, veth1 metric 200 via 198.51.100.1), and a
// TUN device with carrier as the tunnel. The test thread works inside it.
class NetcfgNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but TearDown still runs. It then resets
    // empty pointers, which does nothing.
    if (!testsupport::haveRoot()) GTEST_SKIP() << "needs root (TUN devices and network namespaces); run as root";
    ns = std::make_unique<testsupport::TestNetns>("cfg");
    peer0 = std::make_unique<testsupport::TestNetns>("cfa");
    peer1 = std::make_unique<testsupport::TestNetns>("cfb");
    ASSERT_TRUE(ns->ok() && peer0->ok() && peer1->ok());
    veth0 = uniqueName("cfv");
    veth1 = uniqueName("cfw");
    tun = uniqueName("orbcf");
    ASSERT_TRUE(testsupport::linkWithVeth(*ns, veth0, "192.0.2.10/24", *peer0, uniqueName("cfx"), "192.0.2.1/24"));
    ASSERT_TRUE(
        testsupport::linkWithVeth(*ns, veth1, "198.51.100.10/24", *peer1, uniqueName("cfy"), "198.51.100.1/24"));
    ASSERT_EQ(ns->ip({"route", "add", "default", "via", "192.0.2.1", "dev", veth0, "metric", "100"}).exitCode, 0);
    ASSERT_EQ(ns->ip({"route", "add", "default", "via", "198.51.100.1", "dev", veth1, "metric", "200"}).exitCode, 0);
    ASSERT_EQ(ns->ip({"tuntap", "add", "dev", tun, "mode", "tun"}).exitCode, 0);
    ASSERT_EQ(ns->ip({"link", "set", tun, "up"}).exitCode, 0);
    // Has to come before the TUN is attached and the indexes are read, because both look up names
    // in the thread's current namespace.
    inside = std::make_unique<testsupport::ScopedNetnsEntry>(*ns);
    ASSERT_TRUE(inside->ok());
    // A TUN device has no carrier until a process holds it open, so this object must live as long
    // as the test needs the tunnel link to be running.
    carrier = std::make_unique<testsupport::AttachedTun>(tun);
    ASSERT_TRUE(carrier->ok());
    v0 = if_nametoindex(veth0.c_str());
    v1 = if_nametoindex(veth1.c_str());
    tunIndex = if_nametoindex(tun.c_str());
    ASSERT_TRUE(v0 && v1 && tunIndex);
  }
  void TearDown() override {
    // The reverse of SetUp: the TUN is released while the thread is still inside, then the thread
    // leaves, and the namespaces go last.
    carrier.reset();
    inside.reset();
    ns.reset();
    peer0.reset();
    peer1.reset();
  }

  std::unique_ptr<NetworkConfigurator> makeConfigurator() {
    // The netlink layer works on the namespace of the calling thread, so this must be called after
    // SetUp has entered it.
    return std::make_unique<NetworkConfigurator>(log.sink(), NetcfgBackends{platform::makeNetlinkLayer(), dns});
  }

  static NetworkSettings settings() {
    NetworkSettings s;
    s.clientIp = "10.77.0.2";
    s.serviceIp = "10.77.0.1";
    // The two /1 routes form a full tunnel: they win over the default routes by prefix length
    // without replacing them.
    s.routes = {{"10.77.0.0", 24}, {"0.0.0.0", 1}, {"128.0.0.0", 1}};
    s.dnsServers = {"10.77.0.53"};
    // Zero asks for an automatic MTU. With 1500 on the physical link the result is 1420, which is
    // 80 less.
    s.mtu = 0;
    return s;
  }

  std::string show(const std::vector<std::string>& args) { return ns->ip(args).output; }

  std::unique_ptr<testsupport::TestNetns> ns, peer0, peer1;
  std::unique_ptr<testsupport::ScopedNetnsEntry> inside;
  std::unique_ptr<testsupport::AttachedTun> carrier;
  std::string veth0, veth1, tun;
  unsigned v0 = 0, v1 = 0, tunIndex = 0;
  std::shared_ptr<testsupport::FakeDnsBackend> dns = std::make_shared<testsupport::FakeDnsBackend>();
  testsupport::RecordingLogSink log;
};

TEST_F(NetcfgNetnsTest, ApplyReapplyAndTeardownLeaveTheNamespaceAsBefore) {
  // A host route the user made before the tunnel: it must survive.
  ASSERT_EQ(ns->ip({"route", "add", "203.0.113.7/32", "via", "192.0.2.1", "dev", veth0}).exitCode, 0);
  // Taken after the user's route was added, so equality at the end also proves that this route
  // survived.
  const std::string before = ns->dumpAddressesAndRoutes();

  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->addBypassRoute("203.0.113.5", tunIndex));
  // The same route already exists, so it is recorded as found and not created, and teardown must
  // leave it.
  ASSERT_TRUE(cfg->addBypassRoute("203.0.113.7", tunIndex));
  ASSERT_TRUE(cfg->apply(tunIndex, settings()));

  EXPECT_THAT(show({"-4", "addr", "show", "dev", tun}), HasSubstr("inet 10.77.0.2/32"));
  EXPECT_THAT(show({"link", "show", tun}), HasSubstr("mtu 1420"));
  const std::string tunRoutes = show({"-4", "route", "show", "dev", tun});
  // Three routes come from the settings, and the service address and the DNS server get a host
  // route each. The ip tool prints a /32 without its length, hence the last two forms.
  for (const char* expected : {"0.0.0.0/1 proto 158 scope link metric 5", "128.0.0.0/1 proto 158 scope link metric 5",
                               "10.77.0.0/24 proto 158 scope link metric 5", "10.77.0.1 proto 158 scope link metric 5",
                               "10.77.0.53 proto 158 scope link metric 5"})
    EXPECT_THAT(tunRoutes, HasSubstr(expected));
  EXPECT_THAT(show({"-4", "route", "show", "203.0.113.5"}), HasSubstr("via 192.0.2.1 dev " + veth0));
  EXPECT_THAT(show({"-4", "route", "get", "198.18.0.9"}), HasSubstr("dev " + tun));
  EXPECT_THAT(show({"-4", "route", "get", "203.0.113.5"}), HasSubstr("dev " + veth0));

  EXPECT_TRUE(log.has("netcfg: physical interface ifIndex=" + std::to_string(v0) + " metric=100"));
  EXPECT_TRUE(log.has("netcfg: bypass route added for 203.0.113.5 ifIndex=" + std::to_string(v0)));
  EXPECT_TRUE(log.has("netcfg: auto mtu = 1420"));
  // routes=7 counts the five tunnel routes and the two bypass records, including the one that was
  // only found.
  EXPECT_TRUE(log.has("netcfg: applied ip=10.77.0.2 routes=7 dns=1 mtu=1420"));
  EXPECT_THAT(dns->link(tunIndex).domains, ElementsAre(platform::LinkDomain{"~.", true}));

  log.clear();
  cfg->warnRoutingLoops({"203.0.113.5", "198.18.0.9"}, tunIndex);
  EXPECT_THAT(log.lines(), ElementsAre("netcfg: warning: 198.18.0.9 is routed INTO the tunnel (prefix /1) — "
                                       "self-loop for the endpoint, control-plane deadlock for the manager"));

  log.clear();
  auto narrower = settings();
  narrower.routes = {{"10.77.0.0", 24}};
  narrower.mtu = 1400;
  ASSERT_TRUE(cfg->reapply(tunIndex, narrower));
  // The gap is a measured time, so the line is matched by its form and not by its value.
  EXPECT_TRUE(std::regex_match(log.lines().back(), std::regex("netcfg: reapply ok, route gap [0-9]+ms")));
  EXPECT_THAT(show({"-4", "route", "show", "dev", tun}), Not(HasSubstr("0.0.0.0/1")));
  EXPECT_THAT(show({"link", "show", tun}), HasSubstr("mtu 1400"));
  // The reapply replaces the tunnel's routes but must leave the bypass in place, or traffic to
  // that target would lose its path.
  EXPECT_THAT(show({"-4", "route", "show", "203.0.113.5"}), HasSubstr("via 192.0.2.1 dev " + veth0));

  cfg->teardown();
  EXPECT_EQ(ns->dumpAddressesAndRoutes(), before);
  EXPECT_TRUE(dns->link(tunIndex).empty());
}

TEST_F(NetcfgNetnsTest, AutomaticMtuFollowsTheBestPhysicalLink) {
  ASSERT_EQ(ns->ip({"link", "set", tun, "down"}).exitCode, 0);  // apply brings it up
  auto cfg = makeConfigurator();
  auto s = settings();
  s.dnsServers.clear();
  ASSERT_TRUE(cfg->apply(tunIndex, s));
  EXPECT_THAT(show({"link", "show", tun}), HasSubstr("mtu 1420"));

  // The better link shrinks: its MTU decides, never below 576. IPv6 cannot live on
  // such a small tunnel, which is not fatal.
  ASSERT_EQ(ns->ip({"link", "set", veth0, "mtu", "600"}).exitCode, 0);
  // 600 - 80 = 520, which is below the floor, so the tunnel gets 576.
  ASSERT_TRUE(cfg->reapply(tunIndex, s));
  EXPECT_THAT(show({"link", "show", tun}), HasSubstr("mtu 576"));
  EXPECT_EQ(log.count("netcfg: GetIpInterfaceEntry(v6) (non-fatal) err="), 1u);

  ASSERT_EQ(ns->ip({"route", "del", "default", "dev", veth0}).exitCode, 0);
  ASSERT_EQ(ns->ip({"link", "set", veth1, "mtu", "1300"}).exitCode, 0);
  // veth0 is still up with its MTU of 600 but has no default route any more, so veth1 decides:
  // 1300 - 80 = 1220.
  ASSERT_TRUE(cfg->reapply(tunIndex, s));
  EXPECT_THAT(show({"link", "show", tun}), HasSubstr("mtu 1220"));
  EXPECT_EQ(NetworkConfigurator::automaticMtu(tunIndex), 1220u);

  ASSERT_EQ(ns->ip({"route", "del", "default", "dev", veth1}).exitCode, 0);
  log.clear();
  ASSERT_TRUE(cfg->reapply(tunIndex, s));
  EXPECT_TRUE(log.has("netcfg: auto mtu = 1280 (no default route, fell back)"));
  EXPECT_THAT(show({"link", "show", tun}), HasSubstr("mtu 1280"));
  // Zero reports that no physical default route was found. The fallback to 1280 is made by the
  // configurator when it applies the settings, not by this function.
  EXPECT_EQ(NetworkConfigurator::automaticMtu(tunIndex), 0u);
}

TEST_F(NetcfgNetnsTest, BypassRouteFollowsTheBestPhysicalInterface) {
  // No bypass exists yet, so this dump is what teardown has to restore.
  const std::string before = ns->dumpAddressesAndRoutes();
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", tunIndex));
  EXPECT_THAT(show({"-4", "route", "show", "203.0.113.5"}), HasSubstr("via 192.0.2.1 dev " + veth0));

  // veth1 becomes the better path.
  ASSERT_EQ(ns->ip({"route", "replace", "default", "via", "198.51.100.1", "dev", veth1, "metric", "50"}).exitCode,
            0);
  // The first call moves the route to veth1. The second finds its own route there and must add
  // neither a route nor a record.
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", tunIndex));
  ASSERT_TRUE(cfg->refreshBypassRoute("203.0.113.5", tunIndex));
  const std::string shown = show({"-4", "route", "show", "203.0.113.5"});
  EXPECT_THAT(shown, HasSubstr("via 198.51.100.1 dev " + veth1));
  EXPECT_THAT(shown, Not(HasSubstr(veth0)));
  EXPECT_EQ(cfg->installedRoutes().size(), 1u);

  // The metric is part of a route's identity, so the replace above added a route beside the one at
  // metric 200. Deleting the one at 50 restores the starting state.
  ASSERT_EQ(ns->ip({"route", "del", "default", "via", "198.51.100.1", "dev", veth1, "metric", "50"}).exitCode, 0);
  cfg->teardown();
  EXPECT_EQ(ns->dumpAddressesAndRoutes(), before);
}

TEST_F(NetcfgNetnsTest, ClientAddressCopiesOnOtherLinks) {
  // Left on a service tunnel that is down: removed, the new tunnel gets the address.
  const std::string oldTun = uniqueName("orbco");
  // The device is created but never set up, and that is what makes its copy of the address stale.
  ASSERT_EQ(ns->ip({"tuntap", "add", "dev", oldTun, "mode", "tun"}).exitCode, 0);
  ASSERT_EQ(ns->ip({"addr", "add", "10.77.0.2/32", "dev", oldTun}).exitCode, 0);
  const unsigned oldIndex = if_nametoindex(oldTun.c_str());
  auto cfg = makeConfigurator();
  ASSERT_TRUE(cfg->apply(tunIndex, settings()));
  EXPECT_TRUE(log.has("netcfg: removed stale address from a disconnected interface, ifIndex=" +
                      std::to_string(oldIndex)));
  EXPECT_THAT(show({"-4", "addr", "show", "dev", oldTun}), Not(HasSubstr("10.77.0.2")));
  EXPECT_THAT(show({"-4", "addr", "show", "dev", tun}), HasSubstr("10.77.0.2/32"));
  cfg->teardown();

  // In use on a user's link that is up: apply fails and leaves it alone.
  ASSERT_EQ(ns->ip({"addr", "add", "10.77.0.2/32", "dev", veth1}).exitCode, 0);
  // Includes the duplicate address on veth1, so the last comparison fails if the failed apply or
  // the teardown removes it.
  const std::string before = ns->dumpAddressesAndRoutes();
  log.clear();
  EXPECT_FALSE(cfg->apply(tunIndex, settings()));
  EXPECT_THAT(log.lines().back(), HasSubstr("fail"));
  cfg->teardown();
  EXPECT_EQ(ns->dumpAddressesAndRoutes(), before);
}

// What a run killed with its tunnel up leaves (here: a configurator that never
// tears down) carries the service's mark; the next start's clean-up removes
// exactly that and leaves routes and addresses of others alone.
TEST_F(NetcfgNetnsTest, LeftoversOfAKilledRunAreRemovedAndNothingElse) {
  const std::string before = ns->dumpAddressesAndRoutes();
  ASSERT_EQ(ns->ip({"route", "add", "203.0.113.0/24", "via", "192.0.2.1", "dev", veth0}).exitCode, 0);
  ASSERT_EQ(ns->ip({"addr", "add", "192.0.2.77/32", "dev", veth0}).exitCode, 0);
  // The state that the clean-up must restore: the user's route and address are in it, the
  // service's entries are not yet.
  const std::string others = ns->dumpAddressesAndRoutes();
  auto net = platform::makeNetlinkLayer();
  {
    // The killed run: a child that configures and ends without its teardown.
    const pid_t child = fork();
    // The child inherits the namespace of the forking thread, so it changes the same links and
    // routes as the parent sees.
    ASSERT_GE(child, 0);
    if (child == 0) {
      NetworkConfigurator cfg(log.sink(), NetcfgBackends{platform::makeNetlinkLayer(), dns});
      const bool configured = cfg.addBypassRoute("198.18.0.9", tunIndex) && cfg.apply(tunIndex, settings());
      // _exit runs no destructors, so the child's addresses and routes stay in the kernel as after
      // a kill. The exit code brings the result back, because the child's log and fake resolver
      // are copies in its own memory.
      _exit(configured ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  platform::RouteRow drop;
  drop.destination = {198, 18, 0, 9};
  drop.prefixLength = 32;
  drop.metric = 4294967295u;
  // The child installs no drop route, so one is added here to have all three kinds of leftover.
  ASSERT_EQ(net->addUnreachableRoute(drop), 0);
  // Guards against an empty test: if the child had left nothing, the comparison after the clean-up
  // would pass without proving anything.
  ASSERT_NE(ns->dumpAddressesAndRoutes(), others);
  std::vector<platform::AddressRow> marked;
  ASSERT_EQ(net->listServiceAddresses(&marked), 0);
  EXPECT_EQ(marked.size(), 1u);

  log.clear();
  // Gets no configurator and no records, so it has to recognise the leftovers from what the kernel
  // stores with them.
  removeLeftoverNetworkState(log.sink(), *net);
  EXPECT_TRUE(log.has("netcfg: removed leftover route 198.18.0.9/32 via 192.0.2.1 ifIndex=" + std::to_string(v0) +
                      " from a previous run"));
  EXPECT_TRUE(log.has("netcfg: removed leftover address 10.77.0.2/32 ifIndex=" + std::to_string(tunIndex) +
                      " from a previous run"));
  EXPECT_TRUE(log.has("netcfg: removed leftover unreachable route 198.18.0.9/32 from a previous run"));
  EXPECT_EQ(ns->dumpAddressesAndRoutes(), others);
  EXPECT_NE(others, before);
}

// Collects path-change events.
struct PathEvents {
  // The callback can run on another thread than the test, so events are added and counted under
  // this lock.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<PhysicalPathSnapshot> events;

  PhysicalPathMonitor::PathChangeCallback callback() {
    // Captures this, so the object has to outlive the monitor. The test declares it first, and
    // locals are destroyed in reverse order.
    return [this](PhysicalPathSnapshot s) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(s));
      cv.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    // The count is tested before waiting, so events that came earlier are not missed. After 10
    // seconds without enough of them the result is false.
    return cv.wait_for(lock, 10s, [&] { return events.size() >= count; });
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

TEST_F(NetcfgNetnsTest, PathMonitorFollowsRouteChanges) {
  PathEvents events;
  PhysicalPathMonitor monitor(log.sink(), events.callback(), platform::makeNetlinkLayer());
  ASSERT_TRUE(monitor.start());
  const std::string path0 = "if=" + std::to_string(v0) + " gw=192.0.2.1 mtu=1500";
  const std::string path1 = "if=" + std::to_string(v1) + " gw=198.51.100.1 mtu=1500";
  // Waits up to 1000 times 10 ms for the baseline. A route changed before that would become part
  // of the baseline and cause no event.
  for (int i = 0; i < 1000 && log.count("pathmon: baseline resync ") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.has("pathmon: baseline resync " + path0));

  // One burst of changes, one event.
  ASSERT_EQ(ns->ip({"route", "add", "10.90.0.0/16", "dev", veth0}).exitCode, 0);
  ASSERT_EQ(ns->ip({"route", "add", "default", "via", "198.51.100.1", "dev", veth1, "metric", "50"}).exitCode, 0);
  ASSERT_EQ(ns->ip({"route", "del", "10.90.0.0/16", "dev", veth0}).exitCode, 0);
  ASSERT_TRUE(events.waitFor(1));
  // Leaves time for a second event, so that the count of one below means the burst was merged and
  // not that the rest was still to come.
  std::this_thread::sleep_for(800ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.events[0].text, path1);
  EXPECT_TRUE(log.has("pathmon: path changed old=" + path0 + " new=" + path1));

  // Every default route gone: logged, not reported.
  ASSERT_EQ(ns->ip({"route", "flush", "exact", "0.0.0.0/0"}).exitCode, 0);
  for (int i = 0; i < 1000 && log.count("pathmon: path lost") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.has("pathmon: path lost, defer restart"));
  EXPECT_EQ(events.size(), 1u);

  ASSERT_EQ(ns->ip({"route", "add", "default", "via", "192.0.2.1", "dev", veth0}).exitCode, 0);
  // After a loss the old path counts as none, so the return of a path is reported as a change.
  ASSERT_TRUE(events.waitFor(2));
  EXPECT_TRUE(log.has("pathmon: path changed old=(none) new=if=" + std::to_string(v0) + " gw=192.0.2.1 mtu=1500"));

  monitor.stop();
  EXPECT_TRUE(log.has("pathmon: stopped"));
}

}  // namespace
}  // namespace tunnelsvc
