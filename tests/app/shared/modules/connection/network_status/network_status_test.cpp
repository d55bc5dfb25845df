// The connectivity watch on virtual time with a scripted connectivity service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QStandardPaths>

#include "app/shared/common/logging/log_tags.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "tests/support/connection/fake_connectivity_service.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using namespace std::chrono_literals;
using connection::LinkKind;
using connection::NetworkStatus;
using Kinds = std::vector<LinkKind>;

using FakeConnectivity = testsupport::FakeConnectivityService;

// The two subscriptions are declared last and so are destroyed first, before the vectors their
// callbacks write to and before `status`. `logs` precedes `status` for the same reason, as the log
// sink appends to it.
class NetworkStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    subscription = status.onRealNetworkChanged([this](const Kinds& kinds) { announced.push_back(kinds); });
    availability = status.realNetworkAvailableListenable().listen([this](const bool& v) { availableChanges.push_back(v); });
    // Lets the first connectivity query finish, so that each test starts with [wifi] as the
    // compared set and its first report is measured against that.
    loop.drain();
  }

  testsupport::VirtualLoop loop;
  std::shared_ptr<FakeConnectivity> service = std::make_shared<FakeConnectivity>();
  std::vector<std::string> logs;
  NetworkStatus status{service, [this](const std::string& m, const std::string& tag) { logs.push_back(tag + " " + m); }};
  std::vector<Kinds> announced;
  std::vector<bool> availableChanges;
  kit::Subscription subscription;
  kit::Subscription availability;
};

TEST_F(NetworkStatusTest, BurstIsComparedOnce300msAfterTheLastReport) {
  ASSERT_EQ(service->queries, 1);  // primed with [wifi]
  // The first report would be compared at 300 ms, but the second, at 100 ms, restarts the wait.
  // Nothing has been announced at 399 ms, and the comparison runs once at 400 ms with the latest
  // set.
  service->report({LinkKind::wifi});
  loop.advance(100ms);
  service->report({LinkKind::wifi, LinkKind::ethernet});
  loop.advance(299ms);
  EXPECT_TRUE(announced.empty());
  loop.advance(1ms);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], (Kinds{LinkKind::wifi, LinkKind::ethernet}));
  EXPECT_EQ(logs, std::vector<std::string>{"network.status Real network changed from=[wifi] to=[wifi, ethernet]"});
}

TEST_F(NetworkStatusTest, LosingEveryLinkIsNotAnnouncedButTheObservableFollowsAtOnce) {
  service->report({LinkKind::none});
  // Checked without advancing the loop: availability follows the report directly, and only the
  // announcement waits for the 300 ms.
  EXPECT_FALSE(status.realNetworkAvailableListenable().value());
  EXPECT_FALSE(status.hasRealNetworkCached());
  loop.advance(1s);
  EXPECT_TRUE(announced.empty());
  service->report({LinkKind::wifi});
  EXPECT_TRUE(status.realNetworkAvailableListenable().value());
  loop.advance(300ms);
  ASSERT_EQ(announced.size(), 1u);
  // The empty set was not announced, yet it was stored as the compared set. That is why wifi
  // coming back is a change from "[]" and gets announced, although wifi was also the set before
  // the loss.
  EXPECT_EQ(logs.back(), "network.status Real network changed from=[] to=[wifi]");
  EXPECT_EQ(availableChanges, (std::vector<bool>{false, true}));
}

// Each case gets its own service and watch, so it starts from [wifi] and not from the report of
// the case before. VPN, bluetooth and other links are left out of the comparison: wifi plus VPN
// equals the old set, and bluetooth plus other leaves an empty set, which is not announced.
TEST_F(NetworkStatusTest, AnnouncementTable) {
  struct Case {
    const char* name;
    Kinds report;
    bool announced;
  } cases[] = {
      {"vpn beside wifi: same real set", {LinkKind::wifi, LinkKind::vpn}, false},
      {"ethernet instead of wifi: same size, other kind", {LinkKind::ethernet}, true},
      {"bluetooth and other only", {LinkKind::bluetooth, LinkKind::other}, false},
      {"mobile and ethernet", {LinkKind::mobile, LinkKind::ethernet}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnectivity fresh;
    auto shared = std::make_shared<FakeConnectivity>();
    NetworkStatus watch(shared, nullptr);
    int count = 0;
    auto sub = watch.onRealNetworkChanged([&](const Kinds&) { ++count; });
    // The first query must be answered before the report. With no set to compare against, the "vpn
    // beside wifi" case would count as a change and be announced.
    loop.drain();
    shared->report(c.report);
    loop.advance(300ms);
    EXPECT_EQ(count, c.announced ? 1 : 0);
  }
}

TEST_F(NetworkStatusTest, FirstReportBeforeTheFirstAnswerIsAnnouncedFromNone) {
  auto held = std::make_shared<FakeConnectivity>();
  // Keeps the first query unanswered, so the report arrives while there is no compared set. The
  // log shows that state as "-", which differs from "[]" for a known but empty set.
  held->holdQueries = true;
  NetworkStatus watch(held, [this](const std::string& m, const std::string& tag) { logs.push_back(tag + " " + m); });
  EXPECT_TRUE(watch.realNetworkAvailableListenable().value()) << "optimistic before the first answer";
  EXPECT_TRUE(watch.hasRealNetworkCached());
  held->report({LinkKind::ethernet});
  loop.advance(300ms);
  EXPECT_EQ(logs.back(), "network.status Real network changed from=- to=[ethernet]");
  held->release();  // the late prime does not overwrite the compared set
  loop.drain();
  // Repeats the same report after the late answer. Had that answer replaced the compared set with
  // [wifi], this would be a change and would add a second log line.
  held->report({LinkKind::ethernet});
  loop.advance(300ms);
  EXPECT_EQ(logs.size(), 1u);
}

TEST_F(NetworkStatusTest, WithoutASinkTheLineGoesToTheApplicationLog) {
  QStandardPaths::setTestModeEnabled(true);  // the process logger's folder stays out of the user's data
  app::LogUtils& appLog = app::logUtil();
  ASSERT_TRUE(loop.run(appLog.enterAccountTransition()));  // lines are kept until an account is known
  auto held = std::make_shared<FakeConnectivity>();
  // With the first query held, the expected line starts from "-" whatever the query would answer.
  held->holdQueries = true;
  NetworkStatus watch(held);
  watch.initNetworkWatch();
  held->report({LinkKind::wifi, LinkKind::ethernet});
  loop.advance(300ms);
  const QString text = appLog.memoryLog().text();
  EXPECT_EQ(text.count(QStringLiteral("Real network changed")), 1) << text.toStdString();
  // The expected tag goes through `normalizeTag`, so the check follows the form in which the
  // application log writes tags instead of repeating it here.
  EXPECT_TRUE(text.contains(QStringLiteral("[INFO] [") + app::normalizeTag(u"network.status") +
                            QStringLiteral("] Real network changed from=- to=[wifi, ethernet]\n")))
      << text.toStdString();
  // Lets the held query finish while `watch` still exists.
  held->release();
  loop.drain();
}

TEST_F(NetworkStatusTest, FreshQueryAnswersTrueWhenItFailsAndChangesNothingElse) {
  // An empty optional stands for a failed query. The answer is then true, so a failing query is
  // not taken for a lost network.
  service->answer = std::nullopt;
  auto answer = loop.run(status.hasRealNetwork());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  service->answer = Kinds{LinkKind::none};
  answer = loop.run(status.hasRealNetwork());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_TRUE(status.realNetworkAvailableListenable().value()) << "the fresh query leaves the observable alone";
  EXPECT_FALSE(status.hasRealNetworkCached()) << "but the last known links follow it";
  // One second is well past the 300 ms wait, so an announcement started by the fresh query would
  // have shown up by now.
  loop.advance(1s);
  EXPECT_TRUE(announced.empty());
}

TEST_F(NetworkStatusTest, WatchThatCannotStartIsRetriedByTheNextCaller) {
  auto failing = std::make_shared<FakeConnectivity>();
  failing->failWatch = true;
  NetworkStatus watch(failing, nullptr);
  // With the watch unable to start, the cached answer stays at its optimistic true, and the first
  // query is not sent either.
  EXPECT_TRUE(watch.hasRealNetworkCached());
  EXPECT_EQ(failing->queries, 0);
  failing->failWatch = false;
  watch.initNetworkWatch();
  EXPECT_EQ(failing->queries, 1);
  watch.initNetworkWatch();
  EXPECT_EQ(failing->queries, 1) << "started once";
}

// Satellite does not count as a real link, just like VPN. Filtering keeps the order of the input,
// but comparison ignores it, so [wifi, ethernet] and [ethernet, wifi] are the same set. An empty
// set is not announced even when nothing was known before.
TEST(NetworkStatusHelpers, KindsAndSets) {
  EXPECT_TRUE(NetworkStatus::hasRealNetworkIn({LinkKind::vpn, LinkKind::mobile}));
  EXPECT_FALSE(NetworkStatus::hasRealNetworkIn({LinkKind::vpn, LinkKind::satellite, LinkKind::none}));
  EXPECT_EQ(NetworkStatus::realNetworkTypesIn({LinkKind::ethernet, LinkKind::vpn, LinkKind::wifi}),
            (Kinds{LinkKind::ethernet, LinkKind::wifi}));
  EXPECT_FALSE(NetworkStatus::shouldNotifyRealNetworkChange({}, std::nullopt));
  EXPECT_TRUE(NetworkStatus::shouldNotifyRealNetworkChange({LinkKind::wifi}, std::nullopt));
  EXPECT_FALSE(NetworkStatus::shouldNotifyRealNetworkChange({LinkKind::wifi, LinkKind::ethernet},
                                                            Kinds{LinkKind::ethernet, LinkKind::wifi}));
}

}  // namespace
