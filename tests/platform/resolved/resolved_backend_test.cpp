/*
 * Tests the resolver backend and its rule record from the outside: against a fake resolver on a
 * private bus, against buses that are missing, silent or flooding, and against files in temporary
 * folders. The fixture gives each of its tests a fresh bus, fake and backend. A test calls the
 * backend, then compares the returned status with what the fake recorded or what the disk holds.
 * Time limits are measured on the steady clock, with one second of margin above the limit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/resolved/dns_backend.h"
#include "platform/resolved/rule_record.h"
#include "tests/platform/resolved/fake_resolve1_bus.h"
#include "tests/support/private_bus/hello_only_bus.h"
#include "tests/support/private_bus/unanswered_socket.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::HelloOnlyBus;

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// still fails.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ResolvedBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so no test uses a bus or a
    // backend that is not there.
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    ASSERT_TRUE(resolver.ok());
    backend = makeResolvedBackend(bus.address(), bus.folder() + "/run/orbelan/rule");
  }

  // The order of these members matters: the resolver needs the bus's address when it is built, and
  // destruction runs in reverse, so the backend and the resolver go before the bus.
  testsupport::PrivateBus bus;
  testsupport::FakeResolve1 resolver{bus.address()};
  std::shared_ptr<DnsBackend> backend;
};

TEST_F(ResolvedBackendTest, SendsTheResolversOwnCalls) {
  EXPECT_TRUE(backend->setLinkDns(7, {{10, 0, 0, 53}, {10, 0, 0, 54}}).ok());
  EXPECT_TRUE(backend->setLinkDomains(7, {{"~.", true}}).ok());
  EXPECT_TRUE(backend->setLinkDefaultRoute(7, true).ok());
  EXPECT_EQ(resolver.linkState(7), "dns=[2:10.0.0.53, 2:10.0.0.54] domains=[~.:routing] default-route=true");
  // An empty list must still be sent as a call of its own, seen as "SetLinkDNS 7 []" below; it is
  // not the same as a revert.
  EXPECT_TRUE(backend->setLinkDns(7, {}).ok());
  EXPECT_TRUE(backend->revertLink(7).ok());
  EXPECT_EQ(resolver.linkState(7), "");
  // linkState() shows only the end result, while this list also proves the order and that no extra
  // call was made.
  EXPECT_THAT(resolver.calls(),
              ElementsAre("SetLinkDNS 7 [2:10.0.0.53, 2:10.0.0.54]", "SetLinkDomains 7 [~.:routing]",
                          "SetLinkDefaultRoute 7 true", "SetLinkDNS 7 []", "RevertLink 7"));
}

TEST_F(ResolvedBackendTest, RefusalsComeBackAsStatus) {
  resolver.setUnknownLink(42);
  // Only the resolver's NoSuchLink error may set linkUnknown; the denied call below must fail with
  // EACCES and leave the flag unset.
  DnsStatus unknown = backend->revertLink(42);
  EXPECT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.linkUnknown);

  resolver.setDeniedLink(43);
  DnsStatus denied = backend->setLinkDomains(43, {{"~.", true}});
  EXPECT_EQ(denied.error, EACCES);
  EXPECT_FALSE(denied.linkUnknown);
}

TEST_F(ResolvedBackendTest, NoResolverIsAnErrorNotAnUnknownLink) {
  // A bus without the resolver on it.
  testsupport::PrivateBus empty;
  ASSERT_TRUE(empty.ok());
  auto lonely = makeResolvedBackend(empty.address(), empty.folder() + "/rule");
  DnsStatus status = lonely->setLinkDns(7, {{10, 0, 0, 53}});
  // Which error comes back is left open; what counts is that a missing resolver is not reported as
  // a missing link.
  EXPECT_NE(status.error, 0);
  EXPECT_FALSE(status.linkUnknown);

  // No bus at all.
  auto nowhere = makeResolvedBackend("unix:path=" + bus.folder() + "/no-such-socket", bus.folder() + "/rule");
  status = nowhere->revertLink(7);
  EXPECT_NE(status.error, 0);
  EXPECT_FALSE(status.linkUnknown);
}

// The service's start asks whether the resolver answers: the connect and the answer
// together get 300 ms, and only a silence (not an absence) is named.
TEST_F(ResolvedBackendTest, ReachableAnswersWithin300MsAndNamesASilence) {
  testsupport::PrivateBus empty;
  testsupport::UnansweredSocket silent(testsupport::UnansweredSocket::Name::path);
  HelloOnlyBus quiet(HelloOnlyBus::After::silence);
  HelloOnlyBus flooding(HelloOnlyBus::After::signalFlood);
  ASSERT_TRUE(empty.ok() && silent.ok() && quiet.ok() && flooding.ok());
  // Cuts off the 10 characters of "unix:path=", because the expected message names the bare socket
  // path.
  const std::string silentPath = silent.address().substr(std::string("unix:path=").size());
  // An absence is expected to leave the silence text empty. Where the bus itself never answers,
  // the text names the bus; where it answers the hello and then nothing useful, the text names
  // systemd-resolved.
  const struct {
    const char* name;
    std::string address;
    bool reachable;
    std::string silence;
  } cases[] = {
      {"resolver", bus.address(), true, ""},
      {"no resolver on the bus", empty.address(), false, ""},
      {"no bus", "unix:path=" + bus.folder() + "/none", false, ""},
      {"silent bus", silent.address(), false, "the bus (socket " + silentPath + ") did not answer within 300 ms"},
      {"hello only", quiet.address(), false,
       "systemd-resolved on the bus (socket " + quiet.path() + ") did not answer within 300 ms"},
      {"hello, then a flood", flooding.address(), false,
       "systemd-resolved on the bus (socket " + flooding.path() + ") did not answer within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that text from one case cannot pass for the result of the next.
    std::string silence;
    const auto started = Clock::now();
    EXPECT_EQ(resolvedReachable(c.address, &silence), c.reachable);
    EXPECT_LT(Clock::now() - started, 300ms + 1s);  // its limit, and a margin for a loaded machine
    EXPECT_EQ(silence, c.silence);
  }
}

// A bus that floods signals does not stretch a resolver call past its 5 s.
TEST_F(ResolvedBackendTest, ACallOnAFloodingBusEndsAtItsLimit) {
  HelloOnlyBus flooding(HelloOnlyBus::After::signalFlood);
  ASSERT_TRUE(flooding.ok());
  auto hung = makeResolvedBackend(flooding.address(), bus.folder() + "/rule");
  const auto started = Clock::now();
  DnsStatus status = hung->setLinkDns(7, {{10, 0, 0, 53}});
  const auto took = Clock::now() - started;
  EXPECT_EQ(status.error, ETIMEDOUT);
  EXPECT_FALSE(status.linkUnknown);
  // The lower bound shows that the call waited for its limit and did not fail early for another
  // reason; with the upper bound the accepted range is 5 s up to, but not including, 6 s.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 5s + 1s);
}

TEST_F(ResolvedBackendTest, RuleRecordNamesTheLink) {
  const std::string path = bus.folder() + "/run/orbelan/rule";
  // No record has been saved yet, and that reads as no link, not as an error.
  EXPECT_EQ(backend->loadRuleLink(), std::nullopt);
  ASSERT_EQ(backend->saveRuleLink({7, "orbtun0"}), 0);  // creates the folder
  EXPECT_EQ(readFile(path), "ifindex=7\nname=orbtun0\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: the owner may write,
  // everyone may read.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(backend->loadRuleLink(), (RuleLink{7, "orbtun0"}));

  // A second save replaces the record, so only the latest link is loaded.
  ASSERT_EQ(backend->saveRuleLink({9, "orbtun1"}), 0);
  EXPECT_EQ(backend->loadRuleLink(), (RuleLink{9, "orbtun1"}));

  EXPECT_EQ(backend->clearRuleLink(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(backend->clearRuleLink(), 0);  // nothing there is fine
}

TEST(RuleRecordTest, DamagedRecordsAreNotActedOn) {
  char pattern[] = "/tmp/orbelan-rule-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  RuleRecord record(folder + "/rule");
  // In turn: an empty file, an index without digits, letters, zero (no valid interface index on
  // Linux) and digits followed by a stray character. Each must load as no link at all, not as a
  // partly read one.
  for (const char* text : {"", "ifindex=\nname=x\n", "ifindex=abc\n", "ifindex=0\nname=lo\n", "ifindex=7x\n"}) {
    // The temporary stream truncates the old file and closes at the end of this statement, so the
    // text is on file before load() reads it.
    std::ofstream(folder + "/rule") << text;
    EXPECT_EQ(record.load(), std::nullopt) << text;
  }
  // The name comes before the index here: the order of the lines must not matter.
  std::ofstream(folder + "/rule") << "name=orbtun3\nifindex=12\n";
  EXPECT_EQ(record.load(), (RuleLink{12, "orbtun3"}));
  std::filesystem::remove_all(folder);

  // Folders cannot be created under /proc, not even by root, so the save fails whoever runs the
  // test.
  RuleRecord unwritable("/proc/orbelan-no/rule");
  EXPECT_NE(unwritable.save({1, "x"}), 0);
}

}  // namespace
}  // namespace platform
