// The allowed-IP calculation: worked example, range edge cases, the fixes to the
// base entry, to splitting and to configurations without proxy ranges, and the
// exclude-host lookup with its cache.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <QThread>

#include "app/kit/loop.h"
#include "app/shared/modules/connection/allowed_ips/calculate_allowed_ips.h"
#include "app/shared/modules/connection/allowed_ips/util_calculate_allowed_ips.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

// Keeps what the calculation logs so that tests can compare it. The sink's callbacks hold `this`,
// so the object must stay where it is and outlive each calculation that was given the sink.
struct RecordedLog {
  std::vector<std::pair<LogLevel, std::string>> lines;
  std::vector<GovernedEvent> events;
  ConnectionLog sink() {
    // The middle string of a line is dropped, so has() compares the level and the whole text and
    // nothing else.
    return {[this](LogLevel l, const std::string&, const std::string& t) { lines.emplace_back(l, t); },
            [this](const GovernedEvent& e) { events.push_back(e); }};
  }
  bool has(LogLevel level, const std::string& text) const {
    for (const auto& [l, t] : lines)
      if (l == level && t == text) return true;
    return false;
  }
};

// Answers from a table, one lookup at a time, each on a later turn.
class FakeResolver final : public ExcludeHostResolver {
 public:
  std::map<std::string, HostResolution> answers;
  std::vector<std::string> asked;
  int inFlight = 0;
  int maxInFlight = 0;

  kit::Task<HostResolution> resolve(std::string host) override {
    // Noted before the first suspension, so `asked` holds the hosts in the order the lookups
    // began, repeats included.
    asked.push_back(host);
    ++inFlight;
    // The count stays raised across the wait for the next turn. A caller that began a second
    // lookup without awaiting the first would bring the maximum to 2.
    maxInFlight = std::max(maxInFlight, inFlight);
    auto turn = kit::nextTurn();
    co_await turn;
    --inFlight;
    auto it = answers.find(host);
    if (it != answers.end()) {
      HostResolution answer = it->second;  // QCoro moves from a non-const lvalue given to co_return
      co_return answer;
    }
    // A host missing from the table is a failed lookup: no address, and an error text in the form
    // the system resolver's test expects too.
    co_return HostResolution{std::nullopt, "Could not resolve hostname: " + host};
  }
};

std::vector<std::string> texts(const std::vector<IPNetwork>& ns) {
  std::vector<std::string> out;
  for (const auto& n : ns) out.push_back(n.toString());
  return out;
}

class AllowedIps : public ::testing::Test {
 protected:
  // The cache outlives a single calculation and is shared by the tests in this process. An address
  // left by an earlier test could stand in for a lookup that is meant to fail.
  void SetUp() override { resolvedExcludeHostCache().clear(); }

  // Runs the coroutine to its end on the virtual loop. If it does not finish, the empty optional
  // becomes an outcome with an error text, so the test reports that instead of reading a missing
  // value.
  AllowedIpsOutcome split(std::string include, std::vector<std::string> excludes) {
    auto r = loop.run(utilCalculateAllowedIPs(std::move(include), std::move(excludes), &resolver, log.sink()));
    return r.value_or(AllowedIpsOutcome{{}, "did not finish"});
  }
  AllowedIpsResult calculate(AllowedIpsInputs in) {
    auto r = loop.run(calculateAllowedIPs(std::move(in), &resolver, log.sink()));
    return r.value_or(AllowedIpsResult{{}, {}, {}, "did not finish"});
  }
  static AllowedIpsInputs example() {
    AllowedIpsInputs in;
    in.managerAddress = "10.30.0.5:7926";
    in.serverAddress = "10.20.1.7:51820";
    in.routedNetwork = "10.20.0.0/22";
    in.serviceVirtualIP = "10.99.0.1";
    in.clientVirtualIP = "10.99.3.4";
    return in;
  }

  testsupport::VirtualLoop loop;
  FakeResolver resolver;
  RecordedLog log;
};

TEST_F(AllowedIps, WorkedExample) {
  const auto r = calculate(example());
  ASSERT_TRUE(r.ok()) << r.error;
  const std::string routed =
      "10.20.0.0/24,10.20.1.0/30,10.20.1.4/31,10.20.1.6/32,10.20.1.8/29,10.20.1.16/28,10.20.1.32/27,"
      "10.20.1.64/26,10.20.1.128/25,10.20.2.0/23";
  EXPECT_EQ(r.actualAllowedIPs, "10.99.0.0/16," + routed);
  // The serving networks keep the ranges as they were before splitting and deduplication, with the
  // service /32 and the whole /22 still there.
  EXPECT_EQ(r.servingNetworks, "10.99.0.1/32,10.99.0.0/16,10.20.0.0/22");
  EXPECT_EQ(r.managerExcludeIp, "10.30.0.5");
  EXPECT_TRUE(log.has(LogLevel::info, "AllowedIPs deduped: 10.99.0.1/32,10.99.0.0/16," + routed + " -> 10.99.0.0/16," +
                                          routed));
  EXPECT_TRUE(log.has(LogLevel::info, "Actual allowed IPs calculated: 10.99.0.0/16," + routed));
  EXPECT_TRUE(resolver.asked.empty());
}

TEST_F(AllowedIps, ManagerCachedExcludeAddressReplacesTheHost) {
  auto in = example();
  in.managerAddress = "manager.example:7926";
  std::string askedFor;
  // The callback is asked with the port already removed, and its answer is used in place of a
  // lookup.
  in.cachedManagerExcludeIpFor = [&](const std::string& host) {
    askedFor = host;
    return std::string("10.20.3.9");
  };
  const auto r = calculate(in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(askedFor, "manager.example");
  EXPECT_EQ(r.managerExcludeIp, "10.20.3.9");
  EXPECT_EQ(r.actualAllowedIPs.find("10.20.2.0/23"), std::string::npos);  // split around the manager too
  EXPECT_NE(r.actualAllowedIPs.find("10.20.3.8/32"), std::string::npos);
  EXPECT_TRUE(resolver.asked.empty());
}

TEST_F(AllowedIps, RangeEdgeCases) {
  struct Case {
    const char* name;
    const char* include;
    std::vector<std::string> excludes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"address outside every range", "10.1.0.0/16,10.3.0.0/16", {"10.2.0.1"}, {"10.1.0.0/16", "10.3.0.0/16"}},
      {"exclude CIDR equal to a range", "10.1.0.0/16,10.3.0.0/16", {"10.1.0.0/16"}, {"10.3.0.0/16"}},
      {"exclude CIDR containing a range", "10.1.0.0/16,10.3.0.0/16", {"10.0.0.0/8"}, {}},
      {"nested ranges, larger first", "10.0.0.0/8,10.1.0.0/16", {}, {"10.0.0.0/8"}},
      {"nested ranges, smaller first", "10.1.0.0/16,10.0.0.0/8", {}, {"10.0.0.0/8"}},
      {"duplicates", "10.1.0.0/16,10.1.0.0/16", {}, {"10.1.0.0/16"}},
      {"/32 equal to an excluded address", "10.1.1.1/32,10.1.1.2/32", {"10.1.1.1"}, {"10.1.1.2/32"}},
      {"sorted by address", "192.168.0.0/24,10.0.0.0/8,172.16.0.0/12", {}, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/24"}},
      {"exclude CIDR inside a range", "10.0.0.0/30", {"10.0.0.2/31"}, {"10.0.0.0/31"}},
      {"whole space against its lower half", "0.0.0.0/0", {"0.0.0.0/1"}, {"128.0.0.0/1"}},
      {"unaligned range is aligned", "10.0.0.200/24", {"10.0.0.0/25"}, {"10.0.0.128/25"}},
      {"no ranges", "", {"10.0.0.1"}, {}},
  };
  for (const auto& c : cases) {
    const auto r = split(c.include, c.excludes);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(texts(r.networks), c.expected) << c.name;
  }
}

// One bad entry fails the whole calculation, even beside a good one: here a range without a prefix
// length, then the empty entry after a trailing comma. A routed network that is empty as a whole
// is accepted, as EmptyProxyRangesUseTheBaseAlone shows.
TEST_F(AllowedIps, MalformedRangeFailsAndStoresNothing) {
  auto in = example();
  in.routedNetwork = "10.20.0.0/22,10.21.0.0";
  const auto r = calculate(in);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.actualAllowedIPs.empty());
  EXPECT_TRUE(r.servingNetworks.empty());
  EXPECT_TRUE(log.lines.empty());
  in.routedNetwork = "10.20.0.0/22,";
  EXPECT_FALSE(calculate(in).ok());
}

TEST_F(AllowedIps, BaseIsTheClientsOwnSlash16) {
  auto in = example();
  in.clientVirtualIP = "172.16.5.4";
  in.routedNetwork = "10.16.0.0/16";
  const auto r = calculate(in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.servingNetworks, "10.99.0.1/32,172.16.0.0/16,10.16.0.0/16");
  EXPECT_EQ(r.actualAllowedIPs, "10.99.0.1/32,172.16.0.0/16,10.16.0.0/16");
  EXPECT_TRUE(log.lines.size() == 1u);  // nothing deduped
}

// Both cases leave the base entry out and still succeed, but only the malformed address raises an
// event. With no /16 to cover it, the service /32 stays in the result.
TEST_F(AllowedIps, BaseWithoutOrWithBadClientAddress) {
  auto in = example();
  in.clientVirtualIP = "";
  auto r = calculate(in);
  EXPECT_EQ(r.servingNetworks, "10.99.0.1/32,10.20.0.0/22");
  EXPECT_TRUE(log.events.empty());

  in.clientVirtualIP = "10.99.x.4";
  r = calculate(in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.servingNetworks, "10.99.0.1/32,10.20.0.0/22");
  // rfind with position 0 can match only at the start, so this checks the beginning of the text.
  EXPECT_EQ(r.actualAllowedIPs.rfind("10.99.0.1/32,10.20.0.0/24,", 0), 0u);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].name, app::LogEventName::connectionAddressParseFailed);
  EXPECT_EQ(log.events[0].level, LogLevel::error);
  EXPECT_EQ(log.events[0].tag, app::LogTag::vpn);
  EXPECT_EQ(log.events[0].errorKind, app::LogEventErrorKind::unknown);
}

TEST_F(AllowedIps, EmptyProxyRangesUseTheBaseAlone) {
  auto in = example();
  in.routedNetwork = "";
  const auto r = calculate(in);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.servingNetworks, "10.99.0.1/32,10.99.0.0/16");
  EXPECT_EQ(r.actualAllowedIPs, "10.99.0.0/16");
  EXPECT_TRUE(log.has(LogLevel::info, "AllowedIPs deduped: 10.99.0.1/32,10.99.0.0/16 -> 10.99.0.0/16"));
}

// The routed range is the server itself, so splitting leaves nothing of it. The joined text must
// then be the base alone, while the serving networks still name the range.
TEST_F(AllowedIps, AllRangesExcludedLeavesNoTrailingComma) {
  auto in = example();
  in.routedNetwork = "10.20.1.7/32";
  const auto r = calculate(in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.actualAllowedIPs, "10.99.0.0/16");
  EXPECT_EQ(r.servingNetworks, "10.99.0.1/32,10.99.0.0/16,10.20.1.7/32");
}

TEST_F(AllowedIps, ExcludeHostsResolvedInOrderOneAtATime) {
  resolver.answers["a.example"] = {IPAddress::fromString("10.0.0.1"), ""};
  resolver.answers["b.example"] = {IPAddress::fromString("10.0.0.2"), ""};
  const auto r = split("10.0.0.0/30", {"a.example", "10.0.0.3", "b.example"});
  EXPECT_EQ(resolver.asked, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(resolver.maxInFlight, 1);
  EXPECT_EQ(texts(r.networks), std::vector<std::string>{"10.0.0.0/32"});
  EXPECT_EQ(resolvedExcludeHostCache().at("a.example").toString(), "10.0.0.1");
  EXPECT_EQ(resolvedExcludeHostCache().at("b.example").toString(), "10.0.0.2");
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(AllowedIps, FailedLookupReusesTheCacheOrSkipsTheHost) {
  resolver.answers["a.example"] = {IPAddress::fromString("10.0.0.1"), ""};
  split("10.0.0.0/31", {"a.example"});
  // The first split has cached a.example. With the table empty every further lookup fails, so only
  // the cache can still supply an address.
  resolver.answers.clear();

  auto r = split("10.0.0.0/31", {"a.example", "c.example"});
  EXPECT_EQ(texts(r.networks), std::vector<std::string>{"10.0.0.0/32"});
  EXPECT_TRUE(log.has(LogLevel::warning, "resolve exclude host failed, reuse cached ip host=a.example"));
  EXPECT_TRUE(log.has(LogLevel::error, "resolve exclude host failed with no cached ip, skipping host=c.example"));
  EXPECT_EQ(resolvedExcludeHostCache().count("c.example"), 0u);
  // Lookups happen on every calculation, cache or not.
  EXPECT_EQ(resolver.asked, (std::vector<std::string>{"a.example", "a.example", "c.example"}));
}

TEST(SystemHostResolver, LocalhostAndAFailure) {
  testsupport::VirtualLoop loop;
  SystemHostResolver resolver;
  // The answer comes from a worker thread: let real time pass for it.
  auto wait = [&](kit::Task<HostResolution> task) {
    // Shared between this function and the coroutine, so an answer that comes after the wait has
    // given up still has somewhere to be written.
    auto state = std::make_shared<std::optional<HostResolution>>();
    // The lambda captures nothing and takes the task and the state as parameters. Parameters are
    // kept in the coroutine's own frame, while captures would be lost with the temporary lambda at
    // the first suspension.
    auto runner = [](kit::Task<HostResolution> t, std::shared_ptr<std::optional<HostResolution>> s) -> kit::Task<> {
      *s = co_await t;
    }(std::move(task), state);
    // At most 2000 rounds with 5 ms of sleep each, so about ten seconds before an empty result is
    // returned.
    for (int i = 0; i < 2000 && !*state; ++i) {
      loop.drain();
      QThread::msleep(5);
    }
    return *state;
  };
  const auto local = wait(resolver.resolve("localhost"));
  ASSERT_TRUE(local.has_value());
  ASSERT_TRUE(local->address.has_value());
  // The first octet is in the top byte, so any 127.x.x.x address is accepted.
  EXPECT_EQ(local->address->value >> 24, 127u);

  // Names under .invalid are reserved and do not resolve, so the failure does not depend on the
  // network.
  const auto bad = wait(resolver.resolve("no-such-host.invalid"));
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->address.has_value());
  EXPECT_EQ(bad->error, "Could not resolve hostname: no-such-host.invalid");
}

}  // namespace
}  // namespace connection
