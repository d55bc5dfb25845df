// The login screen's other sign-in methods: which icons show at which width, the
// "more" dialog or sheet, the cancelable waiting dialog, the keyboard, and Google
// and Apple end to end through the screen, the fake provider and the sign-in book.
#include "app/shared/modules/login/login_other_methods.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"

#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/modules/login/desktop/apple_login_manager.h"
#include "app/shared/modules/login/desktop/google_auth_service.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/app/shared/net/login/login_language.h"
#include "tests/app/shared/net/support/app_log_capture.h"
#include "tests/support/sign_in_providers/fake_oauth_provider.h"
#include "tests/support/sign_in_providers/scripted_browser.h"

namespace app::testing {
namespace {

using testmanager::BookAccount;
using testmanager::Reply;
using testsupport::FakeOAuthProvider;

// Checks which sign-in icons fit a given width, then drives the real login screen through Google
// and Apple sign-in, the waiting dialog, the "more" list and the keyboard. In the screen tests a
// click opens the scripted browser, the fake provider issues an ID token and registers an account
// for it in the sign-in book, and the screen sends that token in AuthFlowVerify. The fixture wires
// this up; a test then calls open() before it clicks. The Google facade, the Apple manager and the
// method configuration are global, so they are put back or quieted afterwards.
void setMethods(std::initializer_list<std::pair<const char*, bool>> on) {
  std::map<QString, bool> methods;
  // All known keys are first set to off, so a test names only the methods it wants and nothing
  // carries over from an earlier call.
  for (const char* key : {"usernameAndPassword", "emailAndPassword", "phoneAndPassword", "emailCode", "phoneCode",
                          "apple", "google", "passkey", "wechat"}) {
    methods[QString::fromLatin1(key)] = false;
  }
  for (const auto& [key, value] : on) methods[QString::fromLatin1(key)] = value;
  Config::newLoginMethodResp().assign(methods);
}

std::vector<QString> words(std::initializer_list<const char*> list) {
  std::vector<QString> out;
  for (const char* w : list) out.emplace_back(QString::fromLatin1(w));
  return out;
}

TEST(OtherMethodsPlan, RulesAndWidths) {
  testsupport::VirtualLoop loop;
  calltest::StorageScope storage;
  const auto all = {std::pair{"usernameAndPassword", true}, std::pair{"emailCode", true}, std::pair{"phoneCode", true},
                    std::pair{"apple", true}, std::pair{"google", true}};
  // `last` is the method remembered from an earlier sign-in and `tabs` tells whether the main form
  // has the phone and e-mail tabs. `shown` goes in the row, `rest` behind the "more" button, and
  // `icon` is the expected size.
  struct Case {
    const char* name;
    LoginMode mode;
    std::optional<QString> last;
    bool tabs;
    double width;
    std::vector<QString> shown, rest;
    int icon;
  };
  // Example: with google last at width 400, google is left out because the main form offers it. Of
  // phone, email, apple and account, the first three fit the row and account goes to the rest. At
  // 250 or 232 only two are shown. Without a last method the main form already has phone and
  // email, so neither is listed.
  const std::vector<Case> cases = {
      {"main, no last, wide", LoginMode::main, std::nullopt, true, 310, words({"apple", "google", "account"}), {}, 44},
      {"last google", LoginMode::main, QString("google"), true, 400, words({"phone", "email", "apple"}),
       words({"account"}), 48},
      {"250 wide, four available", LoginMode::main, QString("apple"), true, 250, words({"phone", "email"}),
       words({"google", "account"}), 40},
      {"232 wide", LoginMode::main, QString("apple"), true, 232, words({"phone", "email"}), words({"google", "account"}),
       36},
      {"last account is not in the rest", LoginMode::main, QString("username"), true, 232, words({"phone", "email"}),
       words({"apple", "google"}), 36},
      {"user-name form is the main form", LoginMode::main, std::nullopt, false, 400, words({"apple", "google"}), {}, 48},
      {"phone and e-mail mode", LoginMode::phoneEmail, std::nullopt, true, 310, words({"apple", "google", "account"}),
       {}, 44},
      {"account mode", LoginMode::accountPwd, std::nullopt, true, 310, words({"phone", "email", "apple"}),
       words({"google"}), 44},
      {"unsupported last method counts as none", LoginMode::main, QString("passkey"), true, 400,
       words({"apple", "google", "account"}), {}, 48},
  };
  setMethods(all);
  for (const Case& c : cases) {
    const OtherMethodsPlan plan = planOtherLoginMethods(c.mode, c.last, c.tabs, c.width);
    EXPECT_EQ(plan.shown, c.shown) << c.name;
    EXPECT_EQ(plan.rest, c.rest) << c.name;
    EXPECT_EQ(plan.iconSize, c.icon) << c.name;
  }
  // The main form already offers the only enabled method, so nothing is left for this section.
  setMethods({{"emailCode", true}});
  EXPECT_TRUE(planOtherLoginMethods(LoginMode::main, std::nullopt, true, 310).empty());
  // setMethods() wrote to the global configuration, which would otherwise leak into later tests.
  Config::resetToDefaults();
}

// Returns the first descendant with that name that is really on screen, or null. A plain lookup by
// name could return a hidden widget, and isVisible() is also false when a parent is hidden. The
// root itself is not searched.
QWidget* visibleById(QWidget* root, const QString& id) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (widget->objectName() == id && widget->isVisible()) return widget;
  }
  return nullptr;
}

class OtherMethodsScreenTest : public SignInAppFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first: the manager and the sign-in book used below belong to it.
    SignInAppFixture::SetUp();
    setManagerMethods(methodsOf({pb::Auth::CREDENTIAL_USERNAME_PASSWORD, pb::Auth::CREDENTIAL_EMAIL_CODE,
                                 pb::Auth::CREDENTIAL_PHONE_CODE, pb::Auth::CREDENTIAL_APPLE,
                                 pb::Auth::CREDENTIAL_GOOGLE}));
    ASSERT_TRUE(provider.start());
    GoogleSignInSettings google;
    google.clientId = QString::fromStdString(provider.clientId);
    google.clientSecret = QString::fromStdString(provider.clientSecret);
    google.authorizationEndpoint = QString::fromStdString(provider.base() + "/google/auth");
    google.tokenEndpoint = QString::fromStdString(provider.base() + "/google/token");
    // init() is not called here, so the sign-in path of the screen has to do it; otherwise the
    // attempt would fail as not initialized.
    GoogleAuthService::install(std::make_shared<DesktopGoogleAuthService>(google));
    AppleSignInSettings apple;
    apple.clientId = QString::fromStdString(provider.appleClientId);
    apple.redirectUri = QString::fromStdString(provider.base() + "/apple/redirect");
    AppleEndpointSettings endpoint;
    endpoint.authorizationEndpoint = QString::fromStdString(provider.base() + "/apple");
    // The manager is a process-wide singleton, so these settings outlast the test, and each SetUp
    // writes them again for its own provider.
    DesktopAppleLoginManager::instance().setSettings(apple, endpoint);
    // The token does not exist until the provider issues it, so the account is registered at that
    // moment. The book can then recognise the token when the screen sends it for verification.
    provider.onGoogleIdToken = [this](const std::string& token) {
      BookAccount grace;
      grace.id = "acct-grace";
      grace.email = "grace@example.com";
      grace.googleIdToken = token;
      book->addAccount(grace);
    };
    provider.onAppleIdToken = [this](const std::string& token) {
      BookAccount apple;
      apple.id = "acct-apple";
      apple.appleIdToken = token;
      book->addAccount(apple);
    };
    pb::User::Info info;
    info.set_accountid("acct-grace");
    // The default profile is the Google account; the Apple test replaces this reply with its own.
    manager->on("UserGet").reply(Reply::answer(info));
    // Runs when the navigator builds the login route. The test keeps only a QPointer, which turns
    // null once the page is destroyed.
    makeLoginPage = [this] {
      view = new CommonLoginWidget(CommonLoginWidgetProps{});
      return view;
    };
  }
  void TearDown() override {
    // The browser is joined first, so no visit is still under way while the pending attempts and
    // the screen are taken down. The Google service is uninstalled last, after the base fixture
    // has finished.
    browser.join();
    DesktopAppleLoginManager::instance().cancelAllPending();
    SignInAppFixture::TearDown();
    GoogleAuthService::install(nullptr);
  }

  // Leaves the login page ready for clicks: methods loaded, agreement ticked and the manager's
  // recorded calls cleared, so later call counts start from zero. Anything that shapes the first
  // layout, such as the window size or the stored last method, has to be set before this. A failed
  // assertion returns from here only, not from the calling test.
  void open() {
    auto shown = navigator->push("/login");
    pumpUntil([&] { return view && view->controller() &&
                           view->controller()->loginMethodsStatus.value() == LoginMethodsStatus::ready; }, 0ms);
    ASSERT_TRUE(view && view->controller());
    view->controller()->toggleAgree(true);
    settle(50);
    manager->clearCalls();
  }
  // Settles first, so a change that is still pending can take effect. Null means not visible,
  // which tests use to check that something is gone.
  QWidget* find(const QString& id) {
    settle(30);
    return visibleById(window.get(), id);
  }
  void click(const QString& id) {
    // When the widget is missing the assertion leaves only this helper; the calling test goes on
    // without the click.
    QWidget* target = find(id);
    ASSERT_NE(target, nullptr) << id.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle(30);
  }
  // The first button of the "more" button of `word`.
  QWidget* moreButton(const QString& word) {
    // A dynamic_cast of null yields null, so a word that is not offered and a set without buttons
    // both come back as nullptr.
    auto* set = dynamic_cast<tolm::MButtonSet*>(find("login.more.button." + word));
    return set != nullptr && !set->items().empty() ? static_cast<QWidget*>(set->items().front()) : nullptr;
  }
  bool signedIn() const { return !UserLoginStorage::getAccessToken().isEmpty(); }
  void checkMore(int width);

  // Fixes the language to English, because the dialog titles are compared as text.
  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  QPointer<CommonLoginWidget> view;  // the sign-in screen goes when home opens
  FakeOAuthProvider provider;
  testsupport::ScriptedBrowser browser;
};

TEST_F(OtherMethodsScreenTest, GoogleEndToEndSignsInAndRemembersTheEmail) {
  testsupport::AppLogCapture log(loop);
  open();
  click("login.more.google");
  // The token is stored before the sign-in is over; waiting for the home route too makes sure the
  // last method and account have had their chance to be saved.
  pumpUntil([&] { return signedIn() && navigator->currentRoute() == QLatin1String("/home"); });
  ASSERT_TRUE(signedIn());
  ASSERT_EQ(manager->callCount("AuthFlowInit"), 1u);
  EXPECT_EQ(manager->calls("AuthFlowInit").front().request<pb::Auth::FlowInitReq>().method(), pb::Auth::CREDENTIAL_GOOGLE);
  ASSERT_EQ(manager->callCount("AuthFlowVerify"), 1u);
  EXPECT_EQ(manager->calls("AuthFlowVerify").front().request<pb::Auth::FlowVerifyReq>().googleidtoken(),
            provider.lastIdToken());
  EXPECT_EQ(UserLoginStorage::getLastLoginMethod(), std::optional<QString>("google"));
  EXPECT_EQ(UserLoginStorage::getLastLoginAccount(), std::optional<QString>("grace@example.com"));
  EXPECT_TRUE(provider.violations().empty());
  // By now the login page may have been destroyed, so the pointer is tested before use.
  EXPECT_FALSE(view != nullptr && view->cancelableLoadingShowing());
  for (const auto& line : log.lines()) {
    for (const std::string& secret : {provider.lastIdToken(), std::string("ya29.access-secret"), provider.clientSecret,
                                     std::string("1//refresh-secret")}) {
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
  }
}

TEST_F(OtherMethodsScreenTest, AppleEndToEndSignsInWithoutAnAccountText) {
  // An account left from an earlier sign-in, to show that Apple does not keep showing the old
  // e-mail next to the new method.
  UserLoginStorage::setLastLoginAccount(QStringLiteral("old@example.com"));
  pb::User::Info info;
  info.set_accountid("acct-apple");
  manager->on("UserGet").reply(Reply::answer(info));
  open();
  click("login.more.apple");
  pumpUntil([&] { return signedIn() && navigator->currentRoute() == QLatin1String("/home"); });
  ASSERT_TRUE(signedIn());
  EXPECT_EQ(manager->calls("AuthFlowInit").front().request<pb::Auth::FlowInitReq>().method(), pb::Auth::CREDENTIAL_APPLE);
  EXPECT_EQ(manager->calls("AuthFlowVerify").front().request<pb::Auth::FlowVerifyReq>().appleidtoken(),
            provider.lastAppleIdToken());
  EXPECT_EQ(UserLoginStorage::getLastLoginMethod(), std::optional<QString>("apple"));
  // Either form of "nothing remembered" is accepted: no value at all, or an empty one.
  EXPECT_FALSE(UserLoginStorage::getLastLoginAccount().has_value() &&
               !UserLoginStorage::getLastLoginAccount()->isEmpty());
}

TEST_F(OtherMethodsScreenTest, CancelledRefusedOrTimedOutAttemptsStoreNothing) {
  // Three attempts run on the same screen, so each has to leave it usable for the next. The checks
  // at the end cover all of them together.
  open();
  // Cancel from the waiting dialog; the browser's late answer is stale.
  provider.googleAnswer = FakeOAuthProvider::GoogleAnswer::silent;
  click("login.more.google");
  pumpUntil([&] { return view->cancelableLoadingShowing(); }, 0ms);
  ASSERT_TRUE(view->cancelableLoadingShowing());
  EXPECT_EQ(qobject_cast<QLabel*>(find("login.cancelable.title"))->text(), "Login with Google in progress...");
  click("login.cancelable.cancel");
  EXPECT_FALSE(view->cancelableLoadingShowing());
  // Gives a late answer from the abandoned attempt time to arrive before the state is checked.
  settle(100);
  EXPECT_FALSE(view->controller()->providerSignInInProgress);

  // The browser cannot open: a toast, nothing stored.
  browser.refuse = true;
  click("login.more.google");
  pumpUntil([&] { return !view->controller()->providerSignInInProgress; }, 0ms);
  settle(50);
  EXPECT_FALSE(view->cancelableLoadingShowing());

  // Apple: nobody answers for five minutes.
  browser.refuse = false;
  // The browser neither visits the page nor fails, so only the time limit can end the attempt.
  browser.stayIdle = true;
  click("login.more.apple");
  pumpUntil([&] { return view->cancelableLoadingShowing(); }, 0ms);
  EXPECT_EQ(qobject_cast<QLabel*>(find("login.cancelable.title"))->text(), "Login with Apple in progress...");
  // One second past the five minutes of 300 s, on the virtual clock, so no real waiting is needed.
  loop.advance(std::chrono::seconds(301));
  settle(50);
  EXPECT_FALSE(view->cancelableLoadingShowing());
  EXPECT_FALSE(signedIn());
  // open() cleared the recorded calls, so zero means that none of the three attempts got as far as
  // verification.
  EXPECT_EQ(manager->callCount("AuthFlowVerify"), 0u);
  EXPECT_FALSE(UserLoginStorage::getLastLoginMethod().has_value());
}

TEST_F(OtherMethodsScreenTest, CancelThenStartAgainIgnoresTheFirstAnswer) {
  open();
  browser.holdRedirect = true;
  click("login.more.google");
  // Waits for both, because the held redirect and the dialog arrive independently and the test
  // needs the two of them.
  pumpUntil([&] { return !browser.held().empty() && view->cancelableLoadingShowing(); }, 0ms);
  const std::string firstAnswer = browser.held().front();
  click("login.cancelable.cancel");
  settle(50);
  click("login.more.google");
  // held() keeps the first redirect as well, so a size of two means the second attempt has its own
  // answer waiting.
  pumpUntil([&] { return browser.held().size() == 2; }, 0ms);
  pumpUntil([&] { return view->cancelableLoadingShowing(); }, 0ms);
  // The first attempt was ended by the second: its loopback is gone.
  EXPECT_EQ(testsupport::httpGet(firstAnswer).status, 0);
  // The dead address of the first attempt must not disturb the dialog that belongs to the second.
  EXPECT_TRUE(view->cancelableLoadingShowing());
  EXPECT_EQ(testsupport::httpGet(browser.held().back()).status, 200);
  pumpUntil([&] { return signedIn(); });
  EXPECT_TRUE(signedIn());
}

// The last argument of each action is a request id. A hide works only on the dialog with the same
// id, so the late end of request 4 cannot close the dialog of request 5.
TEST_F(OtherMethodsScreenTest, AnOlderHideKeepsTheNewerDialog) {
  open();
  auto* c = view->controller();
  c->emitUiAction(appbase::UiActionType::loginShowCancelableLoading, true, QStringLiteral("apple"), 5);
  pumpUntil([&] { return view->cancelableLoadingShowing(); }, 0ms);
  ASSERT_TRUE(view->cancelableLoadingShowing());
  c->emitUiAction(appbase::UiActionType::loginShowCancelableLoading, false, QVariant(), 4);
  settle(30);
  EXPECT_TRUE(view->cancelableLoadingShowing());
  EXPECT_EQ(view->cancelableLoadingRequestId(), std::optional<int>(5));
  // A show and a hide in the same turn: nothing appears.
  c->emitUiAction(appbase::UiActionType::loginShowCancelableLoading, false, QVariant(), 5);
  c->emitUiAction(appbase::UiActionType::loginShowCancelableLoading, true, QStringLiteral("apple"), 6);
  c->emitUiAction(appbase::UiActionType::loginShowCancelableLoading, false, QVariant(), 6);
  // Runs what the three actions queued without moving the clock: 5 is closed, and 6 is shown and
  // hidden before it can appear.
  loop.advance(0ms);
  settle(30);
  EXPECT_FALSE(view->cancelableLoadingShowing());
  // Escape leaves the waiting dialog open.
  c->emitUiAction(appbase::UiActionType::loginShowCancelableLoading, true, QStringLiteral("apple"), 7);
  pumpUntil([&] { return view->cancelableLoadingShowing(); }, 0ms);
  ASSERT_TRUE(view->cancelableLoadingShowing());
  // The key goes to whatever has the focus, as a real key press would, and to the window when
  // nothing has it.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
  settle(30);
  EXPECT_TRUE(view->cancelableLoadingShowing());
  // Closes the dialog from code, since Escape does not, so it is not left open at tear-down.
  view->dismissCancelableLoading();
  settle(30);
}

// Shared by the narrow and the wide test. With google remembered, the main form offers it and the
// row holds phone, email and apple, which leaves only account behind "more". The stored values and
// the width are set before open(), so the page is built with them.
void OtherMethodsScreenTest::checkMore(int width) {
  UserLoginStorage::setLastLoginMethod(QStringLiteral("google"));
  UserLoginStorage::setLastLoginAccount(QStringLiteral("grace@example.com"));
  window->resize(width, 728);
  open();
  ASSERT_NE(find("login.more.entry"), nullptr);
  EXPECT_EQ(find("login.more.google"), nullptr);
  click("login.more.entry");
  QWidget* more = find("login.more.dialog");
  ASSERT_NE(more, nullptr);
  // The sheet is expected only below a width of 500: 384 gives the sheet, 800 the dialog.
  EXPECT_EQ(window->findChild<QWidget*>("common.bottom.sheet") != nullptr, width < 500);
  ASSERT_NE(moreButton("account"), nullptr);
  EXPECT_EQ(moreButton("apple"), nullptr);  // in the row at this width
  // Escape closes it.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : more, Qt::Key_Escape);
  settle(50);
  EXPECT_EQ(find("login.more.dialog"), nullptr);
  // A button closes it first, then acts.
  click("login.more.entry");
  // Looked up again because the list was closed and reopened; a pointer from the first opening
  // might no longer be valid.
  QWidget* account = moreButton("account");
  ASSERT_NE(account, nullptr);
  QTest::mouseClick(account, Qt::LeftButton, {}, account->rect().center());
  settle(50);
  EXPECT_EQ(find("login.more.dialog"), nullptr);
  EXPECT_EQ(view->loginMode(), LoginMode::accountPwd);
}

TEST_F(OtherMethodsScreenTest, MoreOpensASheetOnANarrowWindow) { checkMore(384); }
TEST_F(OtherMethodsScreenTest, MoreOpensADialogOnAWideWindow) { checkMore(800); }

TEST_F(OtherMethodsScreenTest, IconsWorkByKeyboard) {
  open();
  // With no remembered method the row is apple, google and account, so this icon is in the row
  // itself. Its widget name ends in "username", while the "more" list calls the same method
  // "account".
  QWidget* account = find("login.more.username");
  ASSERT_NE(account, nullptr);
  // The policy is a set of flags, so the Tab bit is masked out; the icon may accept focus in other
  // ways as well.
  EXPECT_EQ(account->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  account->setFocus(Qt::TabFocusReason);
  QTest::keyClick(account, Qt::Key_Return);
  settle(50);
  EXPECT_EQ(view->loginMode(), LoginMode::accountPwd);
  // In the user-name form the section offers phone and e-mail; Space switches.
  QWidget* phone = find("login.more.phone");
  ASSERT_NE(phone, nullptr);
  phone->setFocus(Qt::TabFocusReason);
  QTest::keyClick(phone, Qt::Key_Space);
  settle(50);
  // Choosing phone leaves the account form for the main one and also has to select the phone tab
  // there.
  EXPECT_EQ(view->loginMode(), LoginMode::main);
  EXPECT_EQ(view->currentMainTabKey(), "phone");
}

}  // namespace
}  // namespace app::testing
