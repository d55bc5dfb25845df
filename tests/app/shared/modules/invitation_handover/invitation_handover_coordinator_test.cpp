// The hand-over on virtual time: when a held invitation is shown, what each flow
// exit leads to, and that neither links nor codes reach the log.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
#include "tests/app/shared/net/support/app_log_capture.h"
#include "tests/support/kit/virtual_loop.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using Exit = InvitationFlowExit;

// Drives the hand-over coordinator with recording hooks on a virtual loop, where time passes only
// when a test advances it. A link comes in through receive(), is held as the pending request, and
// is presented once the login or home stage has settled. The exit returned by the present hook
// then decides whether the spaces are refreshed, a space is opened or the request is kept. Tests
// steer the hooks through the fixture's fields, which are read at each call, so a field must be
// set before the clock reaches the step that uses it.
const QString kManager = QStringLiteral("vpn.example.com");

// Both values go into the query as given, without percent-encoding, so callers pass only plain
// characters.
QString link(const QString& code, const QString& manager = kManager) {
  return QStringLiteral("orbelan://invite?v=2&code=%1&manager=%2").arg(code, manager);
}

class InvitationCoordinatorTest : public ::testing::Test {
 protected:
  struct Presented {
    QString code;
    bool autoJoin;
  };

  InvitationCoordinatorTest() {
    auto& h = coordinator.hooks;
    h.currentManagerAddress = [this] { return address; };
    h.hasToken = [this] { return signedIn; };
    h.hasPendingMfaGate = [this] { return mfaGate; };
    h.sessionReady = [this] { return sessionReady; };
    // Completes the held flow as superseded, which is how a run kept open by holdNext comes to its
    // end.
    h.supersede = [this] {
      ++supersedes;
      if (held) held->complete(InvitationFlowResult{Exit::superseded, {}});
    };
    h.present = [this](QString code, bool autoJoin) -> kit::Task<InvitationFlowResult> {
      presented.push_back({code, autoJoin});
      // A logout ends the session.
      if (nextResult.exit == Exit::loggedOut) signedIn = false;
      // Holds a single run: the flag is cleared at once, so the next presentation returns
      // nextResult straight away. The completer is created before the wait, so supersede has
      // something to complete.
      if (holdNext) {
        holdNext = false;
        held.emplace();
        auto future = held->future();
        co_return co_await future;
      }
      co_return nextResult;
    };
    h.openNetworkSpacePage = [this]() -> kit::Task<void> {
      ++spacePages;
      co_return;
    };
    h.refreshAfterJoin = [this](QString id) -> kit::Task<void> {
      refreshed.push_back(id);
      co_return;
    };
    h.openSpaceInManager = [this](QString id) -> kit::Task<void> {
      openedSpaces.push_back(id);
      co_return;
    };
    h.showError = [this](QString text) -> kit::Task<void> {
      errors.push_back(text);
      co_return;
    };
  }

  // handleUri finishes even while the flow it opened is still running, so a test can receive a
  // second link during a held run.
  void receive(const QString& text) { ASSERT_TRUE(loop.run(coordinator.handleUri(text))); }
  // Enters the login stage and lets its 500 ms settling time pass; a link received afterwards is
  // shown without a further wait.
  void onLoginPage() {
    coordinator.enterLoginPage();
    loop.advance(500ms);
  }
  // Covers only the first 500 ms. With a request pending, the spaces page opens then and the
  // invitation follows 300 ms later, which tests advance themselves.
  void onHome() {
    coordinator.completeAfterHomeFirstFrame();
    loop.advance(500ms);
  }

  testsupport::VirtualLoop loop;
  InvitationHandoverCoordinator coordinator;
  QString address = kManager;
  bool signedIn = false;
  bool mfaGate = false;
  bool sessionReady = true;
  bool holdNext = false;
  // A completer serves one run only, so each held run puts a new one here.
  std::optional<kit::Completer<InvitationFlowResult>> held;
  InvitationFlowResult nextResult{Exit::closed, {}};
  std::vector<Presented> presented;
  std::vector<QString> refreshed, openedSpaces, errors;
  int spacePages = 0;
  int supersedes = 0;
};

TEST_F(InvitationCoordinatorTest, ASignedOutLinkWaitsForTheLoginPageAndIsKeptAcrossTheSignIn) {
  receive(link("c-1"));
  EXPECT_TRUE(presented.empty());  // still waiting for a stage

  coordinator.enterLoginPage();
  loop.advance(499ms);
  EXPECT_TRUE(presented.empty());
  // Set before the last millisecond, because the present hook reads it at the moment the
  // invitation is shown. This exit keeps the request for after the sign-in.
  nextResult = {Exit::loginRequested, {}};
  loop.advance(1ms);
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].code, QStringLiteral("c-1"));
  EXPECT_FALSE(presented[0].autoJoin);
  ASSERT_TRUE(coordinator.pendingRequest());

  // Signed in, the home page opens the spaces first and joins without asking.
  signedIn = true;
  nextResult = {Exit::joined, QStringLiteral("space-9")};
  coordinator.completeAfterHomeFirstFrame();
  loop.advance(500ms);
  EXPECT_EQ(spacePages, 1);
  EXPECT_EQ(presented.size(), 1u);  // the spaces settle first
  // 500 ms for the home page plus 300 ms for the spaces: the second showing comes at 800 ms.
  loop.advance(300ms);
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_TRUE(presented[1].autoJoin);
  EXPECT_EQ(refreshed, std::vector<QString>{QStringLiteral("space-9")});
  EXPECT_FALSE(coordinator.pendingRequest());
  EXPECT_FALSE(coordinator.isRunning());
}

TEST_F(InvitationCoordinatorTest, AnOvertakenStageOrAPendingMfaGateKeepsTheInvitationWaiting) {
  signedIn = true;
  receive(link("c-1"));
  coordinator.completeAfterHomeFirstFrame();
  loop.advance(200ms);
  coordinator.setStage();  // the forced-MFA page opens
  // The overtaken wait is gone from the clock, not left to run out.
  const auto next = loop.clock().nextDeadline();
  // 200 of the 500 ms have passed, so a leftover wait would be due at exactly now + 300 ms. A
  // later deadline is accepted, since it cannot belong to that wait.
  EXPECT_TRUE(!next || *next > loop.now() + 300ms);
  loop.advance(1s);
  EXPECT_EQ(coordinator.stage(), InvitationStage::waiting);
  EXPECT_TRUE(presented.empty());

  // Reaching the home stage behind a pending gate shows nothing but must not lose the request: the
  // same link is presented once the stage is entered again with the gate gone.
  mfaGate = true;
  onHome();
  EXPECT_TRUE(presented.empty());
  mfaGate = false;
  onHome();
  loop.advance(300ms);
  EXPECT_EQ(presented.size(), 1u);
}

TEST_F(InvitationCoordinatorTest, TheLoginPagePollsTheConnectionUntilReadyOrTheRequestExpires) {
  sessionReady = false;
  receive(link("c-1"));
  onLoginPage();
  loop.advance(2s);
  EXPECT_TRUE(presented.empty());
  sessionReady = true;
  // Readiness is noticed within 500 ms, with no new stage or link needed.
  loop.advance(500ms);
  EXPECT_EQ(presented.size(), 1u);

  sessionReady = false;
  receive(link("c-2"));
  // The second link is held for 300 s: still there after 299 s, gone after 301 s. Becoming ready
  // later must not bring it back.
  loop.advance(299s);
  EXPECT_TRUE(coordinator.pendingRequest());
  loop.advance(2s);
  EXPECT_FALSE(coordinator.pendingRequest());
  sessionReady = true;
  loop.advance(1s);
  EXPECT_EQ(presented.size(), 1u);
}

TEST_F(InvitationCoordinatorTest, AManagerChangeDropsThePendingRequestAndAMismatchLeavesItAlone) {
  receive(link("c-1"));
  // A link for another manager costs one error toast and leaves the held request untouched.
  receive(link("c-x", QStringLiteral("other.example.com")));
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_TRUE(coordinator.pendingRequest());
  EXPECT_EQ(coordinator.pendingRequest()->code, QStringLiteral("c-1"));
  // "a%2Fb" decodes to "a/b", which is no host, so the link is dropped silently.
  receive(QStringLiteral("orbelan://invite?v=2&code=c-y&manager=a%2Fb"));
  EXPECT_EQ(errors.size(), 1u);  // malformed: no toast

  // The held link was accepted for the old address, so it must not be shown once the current
  // manager is a different one.
  address = QStringLiteral("other.example.com");
  onLoginPage();
  EXPECT_FALSE(coordinator.pendingRequest());
  EXPECT_TRUE(presented.empty());
}

TEST_F(InvitationCoordinatorTest, WhileAFlowRunsTheSameLinkIsIgnoredAndAnotherSupersedesIt) {
  // With the login stage already settled, the next link is presented inside receive() itself.
  onLoginPage();
  holdNext = true;
  receive(link("c-1"));
  ASSERT_EQ(presented.size(), 1u);
  ASSERT_TRUE(coordinator.isRunning());

  // The code already on screen neither interrupts its own flow nor queues a second showing.
  receive(link("c-1"));
  EXPECT_EQ(supersedes, 0);
  EXPECT_FALSE(coordinator.pendingRequest());

  receive(link("c-2"));
  EXPECT_EQ(supersedes, 1);
  // Lets the superseded run finish and the waiting request start; holdNext is off by now, so that
  // second run ends at once with closed.
  loop.drain();
  // The superseded run ends and the newer invitation is shown next.
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_EQ(presented[1].code, QStringLiteral("c-2"));
  EXPECT_FALSE(coordinator.isRunning());
}

// Only loginRequested and loggedOut keep the request, as both lead to a sign-in after which the
// invitation is still wanted. All rows return the same space id, so a follow-up made for the wrong
// exit would show in the lists.
TEST_F(InvitationCoordinatorTest, EachExitLeadsToItsOwnFollowUp) {
  struct Case {
    Exit exit;
    std::size_t refreshes, opens;
    bool kept;
  } cases[] = {
      {Exit::joined, 1, 0, false},       {Exit::enteredSpace, 0, 1, false}, {Exit::loginRequested, 0, 0, true},
      {Exit::loggedOut, 0, 0, true},     {Exit::closed, 0, 0, false},       {Exit::failed, 0, 0, false},
      {Exit::busy, 0, 0, false},         {Exit::superseded, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.exit));
    // Restored for each row, because the loggedOut row signs the fixture out.
    signedIn = true;
    onHome();
    refreshed.clear();
    openedSpaces.clear();
    presented.clear();
    nextResult = {c.exit, QStringLiteral("space-1")};
    receive(link("c-1"));
    loop.advance(300ms);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(refreshed, c.refreshes ? std::vector<QString>{QStringLiteral("space-1")} : std::vector<QString>{});
    EXPECT_EQ(openedSpaces.size(), c.opens);
    ASSERT_EQ(coordinator.pendingRequest().has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(coordinator.pendingRequest()->code, QStringLiteral("c-1"));
      // Kept for 1800 s, not 300.
      loop.advance(1799s);
      EXPECT_TRUE(coordinator.pendingRequest());
      // 1801 s in all, just past the limit; it also leaves no request behind for the next row.
      loop.advance(2s);
      EXPECT_FALSE(coordinator.pendingRequest());
    }
  }
}

// The three links take different paths: one is held, one names another manager and one has the
// wrong version.
TEST_F(InvitationCoordinatorTest, NeitherTheLinkNorTheCodeReachesTheLog) {
  testsupport::AppLogCapture log(loop);
  receive(link("secret-code-77"));
  receive(link("secret-code-78", QStringLiteral("other.example.com")));
  receive(QStringLiteral("orbelan://invite?v=9&code=secret-code-79&manager=vpn.example.com"));
  const auto lines = log.lines();
  // Without any line the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.message.find("secret-code"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("orbelan://"), std::string::npos) << line.message;
  }
}

}  // namespace
}  // namespace app
