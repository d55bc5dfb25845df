/*
 * Checks which strings count as IPv4 literals, how the dial list of one manager host filters,
 * rotates and asks for a refresh, and how a host lookup ends on an answer, on an empty answer and
 * on silence. The list tests are plain calls on a local object, where each expectation depends on
 * the calls before it. Lookups through the fake resolvers run on a virtual clock, while the system
 * resolver is driven by real Qt events.
 */
#include "app/shared/net/grpc_client/manager_dial_addresses.h"
#include "app/shared/net/grpc_client/ipv4_resolver.h"

#include "tests/support/kit/virtual_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace orbelan::net {
namespace {

TEST(ManagerDialAddresses, Ipv4Literals) {
  for (const char* good : {"0.0.0.0", "255.255.255.255", "010.0.0.1", "127.0.0.2"}) {
    EXPECT_TRUE(ManagerDialAddresses::isIpv4(good)) << good;
  }
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "01234.1.1.1", "256.0.0.1", " 1.2.3.4", "1.2.3.4 ", "1..3.4",
                          "a.b.c.d", "", "::1", "1.2.3.-4"}) {
    EXPECT_FALSE(ManagerDialAddresses::isIpv4(bad)) << bad;
  }
}

TEST(ManagerDialAddresses, AdoptKeepsOnlyIpv4AndRefusesWithoutChange) {
  ManagerDialAddresses dial;
  ASSERT_TRUE(dial.adopt(" m.example.com ", {" 10.0.0.1", "::1", "host.name", "10.0.0.2", "10.0.0.1"}));
  EXPECT_EQ(dial.host(), "m.example.com");
  EXPECT_EQ(dial.addresses(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.1"}));
  EXPECT_TRUE(dial.hasAddressesFor("m.example.com  "));
  EXPECT_FALSE(dial.hasAddressesFor("other.example.com"));
  // Moves the index to 1 and the failure count to 1, so the refused calls below would show if they
  // reset either.
  dial.recordFailureAndRotate();

  // A blank host is refused even with a good address, and a good host is refused when no IPv4
  // address is left.
  EXPECT_FALSE(dial.adopt("   ", {"10.0.0.9"}));
  EXPECT_FALSE(dial.adopt("x.example.com", {"::1", "name"}));
  EXPECT_EQ(dial.host(), "m.example.com");
  EXPECT_EQ(dial.currentIndex(), 1);
  EXPECT_EQ(dial.failuresSinceSuccess(), 1);
}

TEST(ManagerDialAddresses, RotationAndRefresh) {
  ManagerDialAddresses one;
  ASSERT_TRUE(one.adopt("h.example.com", {"10.0.0.1"}));
  // With a single address there is nowhere to move, so rotate() returns false. One failure still
  // covers the whole list, so recordFailureAndRotate() returns true.
  EXPECT_FALSE(one.rotate());
  EXPECT_TRUE(one.recordFailureAndRotate());
  EXPECT_EQ(one.current(), "10.0.0.1");

  ManagerDialAddresses three;
  ASSERT_TRUE(three.adopt("h.example.com", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(three.current(), "10.0.0.1");
  EXPECT_FALSE(three.recordFailureAndRotate());
  EXPECT_EQ(three.current(), "10.0.0.2");
  // The result turns true once the failures reach the list size: false, false, true for three
  // addresses, while the index goes 0, 1, 2, 0.
  EXPECT_FALSE(three.recordFailureAndRotate());
  EXPECT_TRUE(three.recordFailureAndRotate());
  EXPECT_EQ(three.current(), "10.0.0.1");  // wrapped around
  EXPECT_TRUE(three.needsRefresh());
  three.markSucceeded();
  EXPECT_FALSE(three.needsRefresh());

  // An empty list counts no failures, so it never asks for a refresh this way.
  ManagerDialAddresses empty;
  EXPECT_FALSE(empty.recordFailureAndRotate());
  EXPECT_EQ(empty.failuresSinceSuccess(), 0);
  EXPECT_FALSE(empty.needsRefresh());
  EXPECT_EQ(empty.current(), "");

  three.clear();
  EXPECT_EQ(three.host(), "");
  EXPECT_TRUE(three.addresses().empty());
  EXPECT_EQ(three.currentIndex(), 0);
}

class SilentResolver : public Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override {
    // The coroutine stays suspended until a test completes `pending`.
    auto never = pending.future();
    co_return co_await never;
  }
  kit::Completer<std::vector<std::string>> pending;
};

TEST(ManagerIpv4Lookup, GivesUpAfterThreeSeconds) {
  testsupport::VirtualLoop loop;
  SilentResolver resolver;
  const kit::MonoTime start = loop.now();
  auto answer = loop.run(resolveManagerIpv4List(resolver, "slow.example.com"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->addresses.empty());
  ASSERT_TRUE(answer->error);
  EXPECT_EQ(app::classifyDnsError(*answer->error), app::DnsErrorKind::timeout);
  EXPECT_EQ(loop.now() - start, std::chrono::seconds(3));
  // Answers the resolve that was left waiting, while the resolver and the loop still exist.
  resolver.pending.complete({});
}

kit::Task<void> resolveInto(std::string host, Ipv4Lookup* out, bool* done) {
  // Lives in the coroutine frame, so the resolver outlasts the lookup it runs.
  SystemIpv4Resolver resolver;
  auto looking = resolver.lookUp(std::move(host));
  *out = co_await looking;
  *done = true;
}

Ipv4Lookup systemLookUp(const std::string& host) {
  Ipv4Lookup lookup;
  bool done = false;
  // The coroutine writes through pointers to these locals, so they are declared before the task
  // and outlive it.
  auto task = resolveInto(host, &lookup, &done);
  QEventLoop wait;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &wait, &QEventLoop::quit);
  guard.start(10000);
  // Ends when the answer is in or when the single-shot timer has fired after 10 s, which makes it
  // inactive.
  while (!done && guard.isActive()) {
    wait.processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_TRUE(done);
  return lookup;
}

// A resolver that only answers addresses: an empty answer is a failure of unknown cause.
class AddressesOnly : public Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string host) override {
    co_return host == "known" ? std::vector<std::string>{"10.0.0.5"} : std::vector<std::string>{};
  }
};

TEST(ManagerIpv4Lookup, AddressOnlyResolverStillReportsAFailure) {
  testsupport::VirtualLoop loop;
  AddressesOnly resolver;
  auto found = loop.run(resolveManagerIpv4List(resolver, "known"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->addresses, std::vector<std::string>{"10.0.0.5"});
  EXPECT_FALSE(found->error);
  // The resolver returns an empty list without an error, and the lookup adds one of kind unknown,
  // so callers can tell failure from success by `error`.
  auto missing = loop.run(resolveManagerIpv4List(resolver, "unknown"));
  ASSERT_TRUE(missing);
  ASSERT_TRUE(missing->error);
  EXPECT_EQ(app::classifyDnsError(*missing->error), app::DnsErrorKind::unknown);
}

TEST(ManagerIpv4Lookup, SystemResolverAnswersOnTheLoop) {
  const Ipv4Lookup found = systemLookUp("127.0.0.2");
  EXPECT_EQ(found.addresses, std::vector<std::string>{"127.0.0.2"});
  EXPECT_FALSE(found.error);

  // No name at all fails inside the resolver, without asking a server.
  const Ipv4Lookup failed = systemLookUp("");
  EXPECT_TRUE(failed.addresses.empty());
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(app::classifyDnsError(*failed.error), app::DnsErrorKind::dnsFailure) << failed.error->message.toStdString();
  EXPECT_TRUE(failed.error->osErrorCode.has_value());
}

}  // namespace
}  // namespace orbelan::net
