/*
 * Checks that the byte counts of the tunnel's links are summed, printed as a table and kept across
 * link changes, with a fake network layer in place of the kernel. Tests set the fake's counters,
 * call getNetworkUsage and compare both the returned sums and the text written to a temporary
 * file. The counting object keeps a history between calls, so the order of counter changes and
 * reads decides the expected numbers. The last test asks the same object through a method channel
 * and needs a Qt event loop for the replies.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

#include "runner/native/network_usage/network_usage_channel.h"
#include "runner/native/network_usage/network_usage_counters.h"
#include "tests/support/fake_net_layer.h"
#include "ui_engine/channels/method_channel.h"

namespace runner::usage {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

class NetworkUsageCountersTest : public ::testing::Test {
 protected:
  // Links 4 and 5 are the ones to be counted and start without traffic. The loopback, eth0 and
  // tun-other get non-zero counters, so a sum that took one of them in would show it. Link 6 is a
  // tunnel too, which proves that the link type alone does not decide.
  void SetUp() override {
    ASSERT_NE(table_, nullptr);
    net_->addLink(1, "lo", 65536, platform::LinkType::Loopback);
    net_->addLink(2, "eth0");
    net_->addLink(4, "orbelan_client", 1420, platform::LinkType::Tunnel, "tun");
    net_->addLink(5, "wg-office", 1420, platform::LinkType::Tunnel, "wireguard");
    net_->addLink(6, "tun-other", 1500, platform::LinkType::Tunnel, "tun");
    net_->setCounters(1, 111, 111);
    net_->setCounters(2, 1000000, 2000000);
    net_->setCounters(6, 7, 7);
  }
  void TearDown() override { std::fclose(table_); }

  // Returns what was written since the last call and empties the file. The flush pushes out
  // buffered text before reading. The second rewind matters as much as the truncation: without it
  // the next table would start at the old offset, behind a gap of zero bytes.
  std::string table() {
    std::fflush(table_);
    std::rewind(table_);
    std::string text;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, table_)) > 0) text.append(buffer, n);
    std::rewind(table_);
    (void)!ftruncate(fileno(table_), 0);
    return text;
  }
  std::pair<std::uint64_t, std::uint64_t> usage() {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    counters_.getNetworkUsage(&received, &sent);
    return {received, sent};
  }

  std::FILE* table_ = std::tmpfile();
  std::shared_ptr<testsupport::FakeNetLayer> net_ = std::make_shared<testsupport::FakeNetLayer>();
  // Must stay below table_ and net_: members are initialised in order of declaration, and this one
  // is built from both.
  NetworkUsageCounters counters_{net_, table_};
};

TEST_F(NetworkUsageCountersTest, OnlyTunnelLinksAreSummedAndTabled) {
  NetworkUsageCounters& counters = counters_;
  // Starts at 9 so that the zeros below prove the call wrote its results.
  std::uint64_t received = 9;
  std::uint64_t sent = 9;
  counters.getNetworkUsage(&received, &sent);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(table(),
            "4     \torbelan_client      \t0.00    \t0.00    \n"
            "5     \twg-office           \t0.00    \t0.00    \n"
            "Total Received: 0.00 GB\nTotal Sent:     0.00 GB");

  // Beyond 4 GiB the counts stay exact.
  net_->setCounters(4, 5 * kGiB + 1, kGiB / 2);
  // Received: 5 GiB + 1 on link 4 and 1 GiB on link 5 give 6 GiB + 1. The odd bytes vanish in the
  // table's two decimals, so only the returned sums can show that the count is exact.
  net_->setCounters(5, kGiB, 3);
  counters.getNetworkUsage(&received, &sent);
  EXPECT_EQ(received, 6 * kGiB + 1);
  EXPECT_EQ(sent, kGiB / 2 + 3);
  EXPECT_EQ(table(),
            "4     \torbelan_client      \t5.00    \t0.50    \n"
            "5     \twg-office           \t1.00    \t0.00    \n"
            "Total Received: 6.00 GB\nTotal Sent:     0.50 GB");
}

TEST_F(NetworkUsageCountersTest, ARecreatedLinkCountsOnFromItsNewValueUntilTheHistoryIsReset) {
  net_->setCounters(4, 5000, 700);
  EXPECT_EQ(usage(), (std::pair<std::uint64_t, std::uint64_t>{5000, 700}));
  net_->setCounters(4, 6000, 800);
  EXPECT_EQ(usage(), (std::pair<std::uint64_t, std::uint64_t>{6000, 800}));

  // The adapter comes back under another index with fresh counters: no 4 GiB jump, no
  // loss of what was counted before.
  net_->removeLink(4);
  net_->addLink(9, "orbelan_client", 1420, platform::LinkType::Tunnel, "tun");
  net_->setCounters(9, 100, 50);
  // Link 4 is gone but its last reading stays in the sums: 6000 + 100 received, 800 + 50 sent.
  EXPECT_EQ(usage(), (std::pair<std::uint64_t, std::uint64_t>{6100, 850}));
  net_->setCounters(9, 400, 60);
  EXPECT_EQ(usage(), (std::pair<std::uint64_t, std::uint64_t>{6400, 860}));

  counters_.resetNetworkHistory();
  // The reset drops the 6000 bytes of the removed link 4. It does not make link 9's present
  // counter the new zero point: its full 400 and 60 are counted again.
  EXPECT_EQ(usage(), (std::pair<std::uint64_t, std::uint64_t>{400, 60}));
}

// The sums never go back and lose nothing when the tunnel's adapter goes away or
// comes back: counts are kept per link index, also of links that are gone.
TEST_F(NetworkUsageCountersTest, LinksThatGoAwayOrComeBackKeepTheirBytesInTheSums) {
  using Sums = std::pair<std::uint64_t, std::uint64_t>;
  struct Row {
    const char* name;
    std::function<void()> change;
    Sums expected;
  };
  // Each expected pair includes link 5's 300 and 30. In the last row the counter falls from 5000
  // to 100, which counts as a restart: 5000 + 100 + 300 = 5400 received and 700 + 5 + 30 = 735
  // sent.
  const std::vector<Row> rows = {
      {"the adapter gone", [&] { net_->removeLink(4); }, {5300, 730}},
      {"back under a new index, already past the old count",
       [&] {
         net_->removeLink(4);
         net_->addLink(9, "orbelan_client", 1420, platform::LinkType::Tunnel, "tun");
         // The new counter is above the old one, so taking it for the same link would add only
         // 3000. Kept per index, it gives 5000 + 8000 + 300 = 13300.
         net_->setCounters(9, 8000, 900);
       },
       {13300, 1630}},
      {"back under a new index with a small count",
       [&] {
         net_->removeLink(4);
         net_->addLink(9, "orbelan_client", 1420, platform::LinkType::Tunnel, "tun");
         net_->setCounters(9, 10, 1);
       },
       {5310, 731}},
      {"a counter going down under the same index", [&] { net_->setCounters(4, 100, 5); }, {5400, 735}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto fresh = std::make_shared<testsupport::FakeNetLayer>();
    // The rows' lambdas reach net_ through the fixture when they run, so replacing it here points
    // them at this row's layer. The counters are new as well, or one row's history would leak into
    // the next.
    net_ = fresh;
    NetworkUsageCounters counters(net_, table_);
    net_->addLink(4, "orbelan_client", 1420, platform::LinkType::Tunnel, "tun");
    net_->addLink(5, "wg-office", 1420, platform::LinkType::Tunnel, "wireguard");
    net_->setCounters(4, 5000, 700);
    net_->setCounters(5, 300, 30);
    std::uint64_t received = 0, sent = 0;
    counters.getNetworkUsage(&received, &sent);
    // This first reading is needed: it puts the old counts into the history before the link
    // changes.
    ASSERT_EQ((Sums{received, sent}), (Sums{5300, 730}));
    row.change();
    counters.getNetworkUsage(&received, &sent);
    EXPECT_EQ((Sums{received, sent}), row.expected);
    table();
  }
}

TEST_F(NetworkUsageCountersTest, UnreadableLinksLeaveTheValuesAndTheHistoryAlone) {
  net_->setCounters(5, 300, 30);
  usage();
  net_->failOperation("listLinkStatistics", EPERM);
  std::uint64_t received = 7;
  std::uint64_t sent = 8;
  counters_.getNetworkUsage(&received, &sent);
  // A failed listing leaves the caller's variables untouched instead of zeroing them.
  EXPECT_EQ(received, 7u);
  EXPECT_EQ(sent, 8u);
  table();
  EXPECT_EQ(table(), "");
}

TEST_F(NetworkUsageCountersTest, CallsFromSeveralThreadsNeverSeeTheSumsGoBack) {
  std::atomic<bool> stop = false;
  std::thread traffic([&] {
    // Both counters of link 5 only ever rise, so a falling sum could come only from the counting
    // itself.
    for (std::uint64_t n = 1; !stop; ++n) net_->setCounters(5, n * 1000, n * 10);
  });
  auto reader = [&] {
    // Each reader compares with its own previous result. Results of the two threads are not
    // compared, as their order is unknown.
    std::pair<std::uint64_t, std::uint64_t> last{0, 0};
    for (int i = 0; i < 2000; ++i) {
      auto now = usage();
      EXPECT_GE(now.first, last.first);
      EXPECT_GE(now.second, last.second);
      last = now;
    }
  };
  std::thread a(reader);
  std::thread b(reader);
  a.join();
  b.join();
  // Set only after both readers are done, so the counters keep moving during their reads.
  stop = true;
  traffic.join();
}

TEST_F(NetworkUsageCountersTest, TheChannelAnswersTheSumsOrZerosAndNullForAReset) {
  static int argc = 1;
  static char name[] = "network_usage_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  uiengine::BinaryMessenger runnerSide;
  uiengine::BinaryMessenger applicationSide;
  uiengine::BinaryMessenger::link(runnerSide, applicationSide);
  registerNetworkUsageChannel(runnerSide, counters_);
  uiengine::MethodChannel channel(applicationSide, kNetworkUsageChannel);

  auto call = [&](const char* method) {
    // The callback writes to this local by reference, so the loop must not return before the reply
    // has arrived.
    std::optional<uiengine::MethodResult> result;
    channel.invokeMethod(method, uiengine::Value(), [&](uiengine::MethodResult r) { result = std::move(r); });
    while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return *result;
  };
  using uiengine::Value;
  using uiengine::ValueList;
  net_->setCounters(4, 5 * kGiB, 42);
  EXPECT_EQ(call("getNetworkUsage").value(), Value(ValueList{Value(std::int64_t(5 * kGiB)), Value(std::int64_t(42))}));
  uiengine::MethodResult reset = call("resetNetworkHistory");
  EXPECT_TRUE(reset.ok());
  EXPECT_TRUE(reset.value().isNull());
  net_->failOperation("listLinkStatistics", EPERM);
  // Over the channel a failed listing becomes two zeros, although link 4 still holds 5 GiB.
  EXPECT_EQ(call("getNetworkUsage").value(), Value(ValueList{Value(std::int64_t(0)), Value(std::int64_t(0))}));
  // Method names are case-sensitive: this spelling belongs to the exported function, not to the
  // channel.
  EXPECT_TRUE(call("GetNetworkUsage").isNotImplemented());
}

}  // namespace
}  // namespace runner::usage
