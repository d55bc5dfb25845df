// The splash's automatic sign-in against the test manager with session checks:
// where it goes, what it keeps and whom it hands the decision to, on virtual time.
#include "app/shared/modules/splash/common_splash_controller.h"

#include <QLabel>

#include "app/shared/modules/splash/common_splash_widget.h"

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/app/shared/net/login/login_language.h"

namespace app::testing {
namespace {

using appbase::UiActionType;
using testmanager::Reply;

// Each test prepares tokens, manager answers and addresses first and then calls start(), because
// the controller may act on them as soon as it is registered. Its navigation is intercepted and
// recorded instead of carried out, and tests compare the recorded routes. Two kinds of waiting are
// used: pumpUntil() with 0ms lets real replies arrive while virtual time stands still, and
// loop.advance() moves virtual time to reach a limit.
class SplashTest : public SignInAppFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because answerUserGet() already needs the manager.
    SignInAppFixture::SetUp();
    answerUserGet();
  }
  // Kept apart from SetUp() so that a test can script the answer again after resetting the
  // manager's scripts. The account is the one the tests issue sessions for.
  void answerUserGet() {
    pb::User::Info info;
    info.set_accountid("acct-ada");
    manager->on("UserGet").reply(Reply::answer(info));
  }
  void TearDown() override {
    // Controllers go before the base fixture is taken down, so none started here is still
    // registered while the things it works with disappear.
    for (const QString& tag : tags) kit::Locator::instance().remove<CommonSplashController>(tag, true);
    tags.clear();
    SignInAppFixture::TearDown();
  }

  // Builds a controller with a fake tunnel stop and the given saved connection, then registers it.
  // The interception is in place before put(), so a navigation made during registration is
  // recorded too.
  std::shared_ptr<CommonSplashController> start(QString saved = {}) {
    CommonSplashServices services;
    services.stopTunnel = [this]() -> kit::Task<void> {
      // Finishes at once and leaves only this text, which lets a test check both that the tunnel
      // was stopped and how many times.
      stops.push_back("stop preserveConnectionIntent=false");
      co_return;
    };
    services.savedLastConnection = [saved] { return saved; };
    auto controller = std::make_shared<CommonSplashController>(std::move(services));
    controller->uiActionBus().intercept(UiActionType::commonNavigate, record(UiActionType::commonNavigate));
    // Numbers the tags by how many are held: splash_0, splash_1 and so on. This stays unique as
    // long as a tag is dropped only from the end, together with its controller.
    const QString tag = QStringLiteral("splash_%1").arg(tags.size());
    kit::Locator::instance().put<CommonSplashController>(controller, tag);
    tags.push_back(tag);
    return controller;
  }
  void store(const testmanager::TokenPair& pair) {
    UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
  }

  std::vector<std::string> stops;
  std::vector<QString> tags;
};

// Runs the rows one after another on the same manager, client and storage, so each round clears
// the records, issues a new session and shuts the client down at the end. In the table a row
// either opens /home with the tokens kept, or has no route, a logout and no tokens left. A manager
// that refuses connections belongs to the first kind: being unreachable says nothing about the
// session.
TEST_F(SplashTest, AStoredSessionOpensHomeOrHandsOverToTheLogout) {
  enum class Session { valid, accessExpired, revoked, bothExpired, refused, blackHoled, refreshUnavailable,
                       refreshInternal };
  struct Case {
    const char* name;
    Session session;
    std::vector<QString> routes;
    bool tokenExpiredLogout;
    bool tokensKept;
  };
  const std::vector<Case> cases = {
      {"valid pair", Session::valid, {"/home"}, false, true},
      {"expired access, valid refresh", Session::accessExpired, {"/home"}, false, true},
      {"revoked pair", Session::revoked, {}, true, false},
      {"access and refresh expired", Session::bothExpired, {}, true, false},
      {"manager refuses connections", Session::refused, {"/home"}, false, true},
      // A refresh that fails for the manager's own reasons leaves no session to open.
      {"expired access, refresh UNAVAILABLE", Session::refreshUnavailable, {}, true, false},
      {"expired access, refresh INTERNAL", Session::refreshInternal, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop.advance(4s);  // the last case's logout is no longer recent
    posted.clear();
    stops.clear();
    logout->steps.clear();
    const auto pair = manager->sessions().issue("acct-ada");
    store(pair);
    // The manager counts refreshes across all rows, so the check below compares with the count
    // before this one.
    const int refreshesBefore = manager->sessions().refreshCount();
    switch (c.session) {
      case Session::valid:
        break;
      case Session::accessExpired:
        // Only the access token expires, so the session can still be saved by one refresh.
        manager->sessions().expireAccess(pair.accessToken);
        break;
      case Session::revoked:
        // Both halves are revoked; with the refresh token left valid, the splash could still
        // obtain a new pair.
        manager->sessions().revoke(pair.accessToken);
        manager->sessions().revoke(pair.refreshToken);
        break;
      case Session::bothExpired:
        manager->sessions().expireAccess(pair.accessToken);
        manager->sessions().expireRefresh(pair.refreshToken);
        break;
      case Session::refused:
        // Stopped only after the pair was issued and stored, and started again at the end of this
        // round for the rows that follow.
        manager->stop();
        break;
      case Session::blackHoled:
        break;
      case Session::refreshUnavailable:
      case Session::refreshInternal:
        // An expired access token forces the refresh, which is then scripted to fail with the
        // status this row names.
        manager->sessions().expireAccess(pair.accessToken);
        manager->on("AuthRefreshToken")
            .reply(Reply::status(c.session == Session::refreshUnavailable ? grpc::StatusCode::UNAVAILABLE
                                                                           : grpc::StatusCode::INTERNAL,
                                 "refresh store down"));
        break;
    }
    auto splash = start();
    // The manager's answers decide here: virtual time stands still, so a slow answer
    // never lets the validation limit choose the way instead.
    pumpUntil([&] {
      const bool loggedOut = logout->performed() > 0 && !LogoutLocker::isBusy();
      // A logout row waits until the logout has run, its lock is free and the splash has made its
      // choice. The other rows are done at the first recorded route.
      return c.tokenExpiredLogout ? loggedOut && splash->navigated() : !routes().empty();
    }, 0ms);
    // Goes on a little after the condition is met, so a second route or an unexpected logout would
    // still show in the exact comparisons below.
    settle(100);
    EXPECT_EQ(routes(), c.routes);
    EXPECT_EQ(logout->performed() > 0, c.tokenExpiredLogout);
    if (c.tokenExpiredLogout) {
      EXPECT_EQ(stops, std::vector<std::string>{"stop preserveConnectionIntent=false"});
      // Accepts either spelling of the step, but the sum must be 1: the message appears once in
      // one form, not in both.
      EXPECT_EQ(logout->steps.count(QStringLiteral("message tokenExpired ok")) +
                    logout->steps.count(QStringLiteral("message LogoutReason.tokenExpired ok")),
                1)
          << logout->steps.join(", ").toStdString();
    } else {
      EXPECT_TRUE(stops.empty());
    }
    EXPECT_EQ(!UserLoginStorage::getAccessToken().isEmpty(), c.tokensKept);
    if (c.session == Session::valid) EXPECT_EQ(UserLoginStorage::getAccessToken().toStdString(), pair.accessToken);
    if (c.session == Session::accessExpired) {
      // Exactly one refresh, a new access token in storage, and an old one the manager no longer
      // accepts.
      EXPECT_EQ(manager->sessions().refreshCount(), refreshesBefore + 1);
      EXPECT_NE(UserLoginStorage::getAccessToken().toStdString(), pair.accessToken);
      EXPECT_FALSE(manager->sessions().checkAccess(pair.accessToken).ok);
    }
    if (c.session == Session::refused) {
      std::string error;
      // Asserted, not just expected, because the remaining rows cannot run without a manager.
      ASSERT_TRUE(manager->start(&error)) << error;
    }
    if (c.session == Session::refreshUnavailable || c.session == Session::refreshInternal) {
      // At least one call, so repeated attempts are allowed.
      EXPECT_GE(manager->callCount("AuthRefreshToken"), 1u) << "the refresh was tried";
      manager->resetScripts();
      // Scripts the user answer again after the reset, since the next row needs it as SetUp() left
      // it.
      answerUserGet();
    }
    // Reconnecting is cancelled before the shutdown is awaited, so no attempt from this row runs
    // into the next.
    client->cancelReconnect("next case");
    await(client->shutdown());
  }
}

// Brackets the limit from both sides: no route after 7.9 s of virtual time, /home after 8.1 s. The
// tokens stay, as silence from the manager is not a refusal of the session.
TEST_F(SplashTest, AManagerThatNeverAnswersIsLeftAfterEightSeconds) {
  store(manager->sessions().issue("acct-ada"));
  manager->on("UserGet").reply(Reply::hang());
  auto splash = start();
  pumpUntil([&] { return manager->callCount("UserGet") > 0; }, 0ms);  // joined, the user check in flight
  ASSERT_EQ(manager->callCount("UserGet"), 1u);
  loop.advance(7900ms);
  settle(50);
  EXPECT_TRUE(routes().empty());
  loop.advance(200ms);
  settle(50);
  EXPECT_EQ(routes(), std::vector<QString>{"/home"});
  settle(200);
  EXPECT_EQ(routes().size(), 1u);  // the late answer changes nothing
  EXPECT_FALSE(UserLoginStorage::getAccessToken().isEmpty());
}

// With no token stored there is nothing to validate, and the splash only waits. Nothing is
// recorded after 2 s, and /login follows at 3 s.
TEST_F(SplashTest, WithoutATokenTheSignInScreenFollowsAfterThreeSecondsUnlessDisposed) {
  auto splash = start();
  // Runs the pending work first, so the wait is already registered with the clock when time moves.
  loop.drain();
  loop.advance(2s);
  EXPECT_TRUE(routes().empty());
  loop.advance(1s);
  EXPECT_EQ(routes(), std::vector<QString>{"/login"});

  posted.clear();
  // Keeps only a weak pointer: the shared one returned by start() is gone after this statement, so
  // the check below can tell whether anything besides the locator still holds the controller.
  std::weak_ptr<CommonSplashController> gone = start();
  loop.drain();
  loop.advance(2s);
  kit::Locator::instance().remove<CommonSplashController>(tags.back(), true);
  // Dropped here because the controller is already removed, and TearDown() would otherwise remove
  // the same tag again.
  tags.pop_back();
  EXPECT_TRUE(gone.expired()) << "its wait ended with it";
  // Brings the total to 4 s, past the 3 s at which a surviving wait would have recorded /login.
  loop.advance(2s);
  EXPECT_TRUE(routes().empty());
}

// Covers starts in which a token is stored but something else decides. The gate is matched by
// case: "verify" ends in a logout, while "Verify" names no mode and the session opens /home. No
// row leaves a gate in storage.
TEST_F(SplashTest, PendingGatesMissingAddressesAndNoLogoutHandler) {
  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  struct Case {
    const char* name;
    QString gate;
    QString current;  // the manager address shown; the saved one stays empty
    bool handler;
    std::vector<QString> routes;
    // Three meanings: no value expects no logout, "none" expects a logout without checking its
    // message, and other text expects a tokenExpired message step.
    std::optional<QString> logoutMessage;  // the handler's message step; none: no logout
    bool tokensKept;
    bool gateLeft;
  };
  const QString address = QString::fromStdString(manager->address());
  const std::vector<Case> cases = {
      {"pending gate verify", "verify", address, true, {}, "message tokenExpired ok", false, false},
      {"gate naming no mode", "Verify", address, true, {"/home"}, std::nullopt, true, false},
      {"no address", "", "", true, {}, "none", false, false},
      {"please select", "", i18n::tr("pleaseSelect"), true, {}, "none", false, false},
      {"no global handler", "", "", false, {"/login"}, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop.advance(4s);
    posted.clear();
    stops.clear();
    logout->steps.clear();
    store(manager->sessions().issue("acct-ada"));
    UserLoginStorage::setPendingMfaGate(c.gate);
    yarvManager->currentAddress.set(c.current);
    // In the last row there is nobody to hand the logout to, so the splash itself has to go to
    // /login, and the tokens must be gone all the same.
    BaseLogoutHandler::setGlobalInstance(c.handler ? logout.get() : nullptr);
    auto splash = start();
    pumpUntil([&] {
      const bool loggedOut = logout->performed() > 0 && !LogoutLocker::isBusy();
      return c.logoutMessage ? loggedOut : !routes().empty();
    }, 0ms);  // as above: never the validation limit
    settle(100);
    EXPECT_EQ(routes(), c.routes);
    EXPECT_EQ(logout->performed() > 0, c.logoutMessage.has_value()) << logout->steps.join(", ").toStdString();
    if (c.logoutMessage && *c.logoutMessage != "none") {
      EXPECT_TRUE(std::any_of(logout->steps.begin(), logout->steps.end(),
                              [](const QString& s) { return s.startsWith("message") && s.contains("tokenExpired"); }))
          << logout->steps.join(", ").toStdString();
    }
    EXPECT_EQ(!UserLoginStorage::getAccessToken().isEmpty(), c.tokensKept);
    EXPECT_EQ(!UserLoginStorage::getPendingMfaGate().isEmpty(), c.gateLeft);
    client->cancelReconnect("next case");
    await(client->shutdown());
  }
  // The last row left no global handler, so the fixture's own is put back before tear-down.
  BaseLogoutHandler::setGlobalInstance(logout.get());
}

// Uses the real widget on a real navigator instead of a recorded route. No token is stored, so the
// 3 s wait leads to /login.
TEST_F(SplashTest, TheScreenShowsItsPicturesAndItsChoiceReplacesTheWholeStack) {
  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  i18n::MemoryLanguageHost english;
  // Selects the English pictures, which is why the slogan looked up below is splash_slogan_en.svg.
  english.chinese = false;
  i18n::setLanguageHost(&english);
  CommonSplashWidget* splash = nullptr;
  navigator->define("/splash", [&](const QVariant&) {
    // Keeps the page the navigator creates, so the test can search its children.
    splash = new CommonSplashWidget;
    return splash;
  });
  auto first = navigator->push("/config_manager");
  auto second = navigator->push("/splash");
  settle(50);
  ASSERT_NE(splash, nullptr);
  // Two pages now and one at the end show that the whole stack was replaced; replacing only the
  // top page would leave two.
  ASSERT_EQ(navigator->pageCount(), 2);
  QWidget* module = splash->findChild<QWidget*>("common.splash.module");
  ASSERT_NE(module, nullptr);
  for (const char* name : {"splash_wordmark.svg", "splash_slogan_en.svg", "splash_logo.svg"}) {
    auto* picture = splash->findChild<QLabel*>(name);
    ASSERT_NE(picture, nullptr) << name;
    // The label exists even if its picture failed to load, so the pixmap is checked as well.
    EXPECT_FALSE(picture->pixmap().isNull()) << name;
  }
  auto* footer = splash->findChild<QLabel*>("splash-footer");
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->text(), i18n::tr("splashFooter"));
  loop.advance(3s);
  settle(50);
  EXPECT_EQ(navigator->currentRoute(), "/login");
  EXPECT_EQ(navigator->pageCount(), 1);
}

}  // namespace
}  // namespace app::testing
