/*
 * Checks the order, timing and failure handling of a logout, using a handler that records its
 * steps as text. The fixture makes that handler the global instance, and a logout runs through
 * preparation, server call, removal of session data, message and navigation as its type demands.
 * Time comes from a virtual loop, so waits of seconds or hours pass at once and limits can be
 * tested to the millisecond. Process-wide state is reset before and after each test, because the
 * locker, the recent-logout mark and the global handler outlive a single handler.
 */
#include "app/shared/net/logout/base_logout_handler.h"

#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/logout/logout_locker.h"
#include "tests/app/shared/net/repository/call_layer_doubles.h"
#include "tests/support/kit/virtual_loop.h"

namespace calltest {
namespace {

using namespace std::chrono_literals;
using app::BaseLogoutHandler;
using app::LogoutReason;
using app::LogoutType;

// Plays a server that answers after the given wait. The parameters are taken by value, so they
// live in the coroutine frame across the suspension.
kit::Task<std::optional<QString>> answerAfter(kit::Duration wait, std::optional<QString> error) {
  auto delay = kit::processClock().delay(wait);
  co_await delay;
  co_return error;
}

kit::Task<bool> removal(bool removed) { co_return removed; }

// Turns a logout into a task with a plain bool, for tests that care only whether it finishes.
kit::Task<bool> ended(kit::Task<app::LogoutResult> logout) {
  co_await logout;
  co_return true;
}

// The order in the constructor matters: process state is cleared first, then the handler is built,
// and last it is made global.
class LogoutTest : public ::testing::Test {
 protected:
  LogoutTest() {
    BaseLogoutHandler::resetProcessState();
    app::LogoutServices services = instantRemovalServices();
    // These lambdas are created before handler is assigned. They capture this and read the pointer
    // when called, by which time it is set.
    services.showLoadingOverlay = [this] { handler->steps << QStringLiteral("overlay on"); };
    services.hideLoadingOverlay = [this] { handler->steps << QStringLiteral("overlay off"); };
    services.serverLogout = [this] {
      handler->steps << QStringLiteral("server");
      // The delay is read at the time of the call, so a test can still change it after the fixture
      // was built.
      return answerAfter(serverDelay, std::nullopt);
    };
    handler = std::make_unique<RecordingLogoutHandler>(std::move(services));
    // The global instance is a raw pointer and the fixture keeps ownership. The destructor resets
    // the process state before the handler is destroyed.
    BaseLogoutHandler::setGlobalInstance(handler.get());
    BaseLogoutHandler::setReconnectForgetter([this] { handler->steps << QStringLiteral("forget reconnect"); });
  }
  ~LogoutTest() override {
    BaseLogoutHandler::setReconnectForgetter({});
    BaseLogoutHandler::resetProcessState();
  }

  // Declared first and so destroyed last, which keeps the loop alive while the handler and the
  // storage go away.
  testsupport::VirtualLoop loop;
  StorageScope storage;
  LogRecorder logs;
  kit::Duration serverDelay{0};
  std::unique_ptr<RecordingLogoutHandler> handler;
};

// A type of logout, the reason given with it, and the full list of steps it must produce.
struct TypeCase {
  LogoutType type;
  std::optional<LogoutReason> reason;
  QStringList steps;
};

class LogoutTypes : public LogoutTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(LogoutTypes, RunTheStepsTheTypeCallsForInOrder) {
  const TypeCase& c = GetParam();
  // run gives an empty result when the logout does not finish, and the steps would then be
  // incomplete.
  ASSERT_TRUE(loop.run(handler->performLogout(c.reason, c.type)));
  EXPECT_EQ(handler->steps, c.steps);
  EXPECT_FALSE(app::LogoutLocker::isBusy());
}

// Wraps the steps so that the overlay covers the whole sequence, navigation included.
QStringList withOverlay(QStringList steps) {
  steps.prepend(QStringLiteral("overlay on"));
  steps.append(QStringLiteral("overlay off"));
  return steps;
}

// The overlay appears for normal, forced, versionIncompatible and modifyPassword, and the first
// three of these also call the server. A forced logout is reported as failed though its steps are
// the same, and autoLoginFailed shows no message at all. "null" in a message step stands for a
// logout without a reason.
INSTANTIATE_TEST_SUITE_P(
    Logout, LogoutTypes,
    ::testing::Values(
        TypeCase{LogoutType::normal, std::nullopt,
                 withOverlay({"pre", "server", "post", "message null ok", "forget reconnect", "navigate"})},
        TypeCase{LogoutType::forced, std::nullopt,
                 withOverlay({"pre", "server", "post", "message null failed", "forget reconnect", "navigate"})},
        TypeCase{LogoutType::versionIncompatible, LogoutReason::versionIncompatible,
                 withOverlay({"pre", "server", "post", "message LogoutReason.versionIncompatible ok",
                              "forget reconnect", "navigate"})},
        TypeCase{LogoutType::modifyPassword, LogoutReason::modifyPassword,
                 withOverlay({"pre", "post", "message LogoutReason.modifyPassword ok", "forget reconnect",
                              "navigate"})},
        TypeCase{LogoutType::tokenExpired, LogoutReason::streamLogout,
                 {"pre", "post", "message LogoutReason.streamLogout ok", "forget reconnect", "navigate"}},
        TypeCase{LogoutType::deleteAccount, LogoutReason::deleteAccount,
                 {"pre", "post", "message LogoutReason.deleteAccount ok", "forget reconnect", "navigate"}},
        TypeCase{LogoutType::autoLoginFailed, LogoutReason::tokenExpired,
                 {"pre", "post", "forget reconnect", "navigate"}}));

TEST_F(LogoutTest, ConcurrentLogoutsRunWhollyOneAfterAnotherInArrivalOrder) {
  // Steps that take time give the logouts a chance to interleave; without a delay the order would
  // prove little.
  handler->stepDelay = 1s;
  auto first = handler->performLogout(LogoutReason::tokenExpired, LogoutType::tokenExpired);
  auto second = handler->performLogout(LogoutReason::streamLogout, LogoutType::tokenExpired);
  auto third = handler->performLogout(LogoutReason::deviceUnbind, LogoutType::deleteAccount);
  EXPECT_TRUE(app::LogoutLocker::isBusy());
  // The first logout holds the lock as soon as it is started, before the loop advances, so the
  // other two are waiting.
  EXPECT_EQ(app::LogoutLocker::waiting(), 2);
  loop.advance(60s);
  const QStringList one = {"pre", "post", "message LogoutReason.tokenExpired ok", "forget reconnect", "navigate"};
  const QStringList two = {"pre", "post", "message LogoutReason.streamLogout ok", "forget reconnect", "navigate"};
  const QStringList three = {"pre", "post", "message LogoutReason.deviceUnbind ok", "forget reconnect", "navigate"};
  EXPECT_EQ(handler->steps, one + two + three);
  EXPECT_FALSE(app::LogoutLocker::isBusy());
}

TEST_F(LogoutTest, FailingStepsAndAnUnreachableManagerDoNotStopTheSequence) {
  handler->preError = QStringLiteral("tunnel would not stop");
  handler->navigateError = QStringLiteral("no window");
  // Far longer than the logout is willing to wait for the server.
  serverDelay = 1h;
  const kit::MonoTime start = loop.now();
  const auto result = loop.run(handler->performLogout(std::nullopt, LogoutType::normal));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->sessionDataRemoved);
  // The wait for the server is cut off after 20 s, and the failing steps add no time of their own.
  EXPECT_EQ(loop.now() - start, 20s);
  // The steps and the final "ok" match those of a normal logout without failures, because the
  // session data was removed after all.
  EXPECT_EQ(handler->steps, withOverlay({"pre", "server", "post", "message null ok", "forget reconnect", "navigate"}));
  EXPECT_FALSE(app::LogoutLocker::isBusy());
  // One error line each for the cleanup, the server logout's time-out and the navigation.
  EXPECT_EQ(logs.count(QStringLiteral("[ERROR]")), 3) << logs.text().toStdString();
  // The server's answer, when it comes at last, is dropped.
  loop.advance(serverDelay);
  EXPECT_EQ(handler->steps, withOverlay({"pre", "server", "post", "message null ok", "forget reconnect", "navigate"}));
  EXPECT_EQ(logs.count(QStringLiteral("[ERROR]")), 3) << logs.text().toStdString();
}

TEST_F(LogoutTest, RecentLogoutLastsThreeSecondsFromTheStart) {
  EXPECT_FALSE(BaseLogoutHandler::hasRecentLogout());
  handler->stepDelay = 1s;
  auto running = handler->performLogout(std::nullopt, LogoutType::autoLoginFailed);
  // The window counts from the start: at 2999 ms the logout is recent, and at 3000 ms it no longer
  // is, however long the steps take.
  loop.advance(2999ms);
  EXPECT_TRUE(BaseLogoutHandler::hasRecentLogout());
  loop.advance(1ms);
  EXPECT_FALSE(BaseLogoutHandler::hasRecentLogout());
  // The logout is brought to its end here, so no started task is left over when the fixture is
  // torn down.
  EXPECT_TRUE(loop.run(ended(std::move(running))));
}

TEST_F(LogoutTest, LoginNavigationIsDeduplicatedWithin800Milliseconds) {
  // Asking is not a plain query: the answer false also marks the moment as a navigation attempt
  // and opens the window.
  EXPECT_FALSE(BaseLogoutHandler::shouldSkipLoginNavigation());
  loop.advance(799ms);
  EXPECT_TRUE(BaseLogoutHandler::shouldSkipLoginNavigation());
  loop.advance(1ms);
  // Exactly 800 ms after the first question the window is over, so the skipped attempt at 799 ms
  // did not extend it.
  EXPECT_FALSE(BaseLogoutHandler::shouldSkipLoginNavigation());
  // The question just answered with false opened a new window, which has to pass before the
  // explicit mark is tried.
  loop.advance(5s);
  BaseLogoutHandler::markLoginNavigationAttempt();
  EXPECT_TRUE(BaseLogoutHandler::shouldSkipLoginNavigation());
}

TEST_F(LogoutTest, TokensTheProtectedStoreKeepsAreClearedInMemoryRetriedAndReported) {
  app::UserLoginStorage::setAccessToken(QStringLiteral("at-1"));
  app::UserLoginStorage::setRefreshToken(QStringLiteral("rt-1"));
  // Waits until both tokens have reached the store, so that the removals counted later are not
  // mixed with writes still under way.
  QCoro::waitFor(app::AppStorage::tokens().settled());
  storage.secrets->refuseRemovals(app::storage_keys::kAccessToken, true);
  const int removalsBefore = storage.secrets->removeCount();
  // The fixture replaces the removal with one that succeeds at once, which would hide the refusal.
  handler->services().removeSessionData = {};  // the real store, with its file writer

  // The file writer does not run on virtual time, so real events have to be processed as well.
  const auto error =
      runWithRealEvents(loop, BaseLogoutHandler::logout(LogoutReason::tokenExpired, LogoutType::tokenExpired));
  ASSERT_TRUE(error);
  // The outer optional says that the logout finished, the inner one carries its error text.
  EXPECT_EQ(*error, std::optional<QString>(QStringLiteral("Session tokens could not be removed")));
  EXPECT_EQ(app::UserLoginStorage::getAccessToken(), QString());
  EXPECT_EQ(app::UserLoginStorage::getRefreshToken(), QString());
  EXPECT_GE(storage.secrets->removeCount() - removalsBefore, 4);  // both tokens, twice
  // A failed removal replaces the message step with a failure, yet the user is still taken back to
  // the login screen.
  EXPECT_EQ(handler->steps, (QStringList{"pre", "post", "failure LogoutReason.tokenExpired", "forget reconnect",
                                         "navigate"}));
}

TEST_F(LogoutTest, ARemovalThatWorksOnTheRetryEndsNormally) {
  int removals = 0;
  int cleared = 0;
  // Fails the first time, when the counter reaches 1, and succeeds from the second on.
  handler->services().removeSessionData = [&] { return removal(++removals > 1); };
  handler->services().clearTokensInMemory = [&] { ++cleared; };
  const auto result = loop.run(handler->performLogout(std::nullopt, LogoutType::normal));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->sessionDataRemoved);
  EXPECT_EQ(removals, 2);
  // The tokens are cleared from memory once for the failed attempt and not again after the retry
  // works.
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(handler->steps.contains(QStringLiteral("message null ok")));
}

TEST_F(LogoutTest, LogoutWithoutAGlobalHandlerReportsIt) {
  // The handler still exists and is merely no longer registered, so its empty step list shows that
  // logout did not reach it.
  BaseLogoutHandler::setGlobalInstance(nullptr);
  const auto error = loop.run(BaseLogoutHandler::logout());
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, std::optional<QString>(QStringLiteral("No global BaseLogoutHandler instance set")));
  EXPECT_TRUE(handler->steps.isEmpty());
}

}  // namespace
}  // namespace calltest
