// The sign-in screen, offscreen, used as a person would: controls are found by
// their semantics identifiers, typed into and clicked; and end to end against the
// test manager's sign-in book.
#include "app/shared/modules/login/common_login_widget.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/base/app_event_bus.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/app/shared/net/login/login_language.h"
#include "tests/app/shared/net/support/app_log_capture.h"

namespace app::testing {
namespace {

using testmanager::BookAccount;
using testmanager::Reply;
using testmanager::SignInBook;

// Searches the whole tree under root, at any depth, and passes over hidden widgets. A control on a
// covered page or in a closed section therefore counts as absent, which the tests rely on when
// they expect a null result.
QWidget* byId(QWidget* root, const QString& id) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (widget->objectName() == id && widget->isVisible()) return widget;
  }
  return nullptr;
}

// Tests act on real widgets with simulated clicks and keys and check the result on three sides:
// the screen, the stored values and the calls the manager received. The navigator builds the page
// through makeLoginPage, which also notes it in view; a test that opens the page again clears view
// first, so that the wait in open() is for the new page.
class LoginScreenTest : public SignInAppFixture {
 public:
  // The cast is tried on each object in turn, which works whether or not the picker class has a
  // meta-object of its own. Hidden pickers are passed over, so the result is one the user could
  // operate.
  DropdownCountryCodePicker* firstPicker() {
    for (QObject* object : window->findChildren<QObject*>()) {
      if (auto* picker = dynamic_cast<DropdownCountryCodePicker*>(object); picker && picker->isVisible()) return picker;
    }
    return nullptr;
  }

 protected:
  void SetUp() override {
    SignInAppFixture::SetUp();
    BookAccount ada;
    ada.id = "acct-ada";
    ada.email = "ada@example.com";
    ada.phoneCountryCode = "86";
    ada.phoneNumber = "13800138000";
    ada.username = "ada";
    ada.password = "secret-1";
    book->addAccount(ada);
    pb::User::Info info;
    info.set_accountid("acct-ada");
    // This answer stays in force for the whole test, unlike one set with once(), so the account
    // can be fetched after each sign-in.
    manager->on("UserGet").reply(Reply::answer(info));
    // view merely observes the page. The widget is handed to the caller, and the pointer follows
    // the page built last.
    makeLoginPage = [this] {
      view = new CommonLoginWidget(CommonLoginWidgetProps{});
      return view;
    };
  }

  // "/login" shown, its first connection made.
  void open(bool tick = true) {
    auto shown = navigator->push("/login");
    // The page and its controller may not exist yet when the loop first runs, so both are tested
    // before the status is read.
    pumpUntil([&] { return view && view->controller() &&
                           view->controller()->loginMethodsStatus.value() == LoginMethodsStatus::ready; }, 0ms);
    ASSERT_TRUE(view && view->controller());
    if (tick) view->controller()->toggleAgree(true);
    settle(50);
    // The calls of the first connection are dropped, so the counts in a test begin with what the
    // user does. A second open() in the same test starts them from zero again.
    manager->clearCalls();
  }
  // The short run of the event loop lets pending changes to the screen take effect before the
  // search. It also means that looking for a widget can move the state on.
  QWidget* find(const QString& id) {
    settle(30);
    return byId(window.get(), id);
  }
  // The target is searched first, so a hidden control fails with its name and is not clicked by
  // way of a stale pointer. The ASSERT ends the helper alone, not the test that called it.
  void click(const QString& id) {
    QWidget* target = find(id);
    ASSERT_NE(target, nullptr) << id.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle(30);
  }
  void type(const QString& id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(find(id));
    ASSERT_NE(edit, nullptr) << id.toStdString();
    edit->setFocus();
    // The old text is removed by key strokes and the new one typed character by character, so
    // length limits and edit handling apply as they do for a user. With an empty text the field is
    // simply left blank.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    settle(30);
  }
  // No toast gives an empty text, so a comparison with an expected message fails cleanly.
  QString toastText() {
    auto* toast = appui::currentFeedbackToast();
    return toast != nullptr && toast->label() != nullptr ? toast->label()->text() : QString();
  }
  void chooseCountry(const QString& iso) {
    auto* picker = firstPicker();
    ASSERT_NE(picker, nullptr);
    for (const auto& entry : picker->displayList()) {
      if (entry.isoCode == iso) {
        // The entry comes from the picker's own display list, so the choice is one the user could
        // make. The helper returns right after choosing, and reaching the end of the loop means
        // the country was not there.
        picker->choose(entry);
        settle(30);
        return;
      }
    }
    FAIL() << "no country " << iso.toStdString();
  }
  // Adds up the three sign-in steps. Zero means that an action was stopped on the screen, before
  // the manager heard of it.
  int flowCalls() const {
    return static_cast<int>(manager->callCount("AuthFlowInit") + manager->callCount("AuthFlowGetChallenge") +
                            manager->callCount("AuthFlowVerify"));
  }
  // Waits for both the sign-in and the code request to end. It returns at once when neither has
  // begun, so it belongs after a click or key press that has given the action time to start.
  void awaitIdle() {
    pumpUntil([&] { return !view->controller()->isLoggingIn.value() && !view->controller()->isSendingCode.value(); },
              0ms);
    settle(50);
  }

  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  CommonLoginWidget* view = nullptr;
};

// The start form depends on the manager's offer. The test first resets the page with the full
// offer and then again after a change to user names alone.
TEST_F(LoginScreenTest, ReinitialisationOpensOnTheEmailTabOrTheUserNameForm) {
  open();
  view->handleLoginInitConfig();
  settle();
  EXPECT_EQ(view->currentMainTabKey(), "email");
  EXPECT_NE(find("login.email.input"), nullptr);
  EXPECT_EQ(view->loginMode(), LoginMode::main);

  // The manager screen joins a manager that offers user names only, then tells the controller.
  setManagerMethods(methodsOf({pb::Auth::CREDENTIAL_USERNAME_PASSWORD}));
  join();
  // The controller takes over the new methods before the page is told to start over. In the other
  // order the page would choose its form from the old list.
  await(view->controller()->handleManagerSwitched());
  // The manager screen asks the login page to start over once the new methods are in.
  appbase::AppEventBus::instance().fire(appbase::LoginInitConfigRequestedEvent{});
  settle();
  // With no e-mail or phone method left, the page goes straight to the user name form, and code
  // mode is off since user names have none.
  EXPECT_EQ(view->loginMode(), LoginMode::accountPwd);
  EXPECT_NE(find("login.username.input"), nullptr);
  EXPECT_EQ(find("login.email.input"), nullptr);
  EXPECT_FALSE(view->controller()->isCodeLogin.value());
}

// A mistake in the form is answered by a toast on the spot. Each row leaves the form in a state
// that one check refuses, and the call count has to stay at zero through the whole table.
TEST_F(LoginScreenTest, ChecksBeforeAnActionShowATopToastAndCallNothing) {
  open();
  struct Case {
    const char* name;
    QString tab;  // "email", "phone" or "username"
    QString account;
    QString password;  // password mode when not empty or for user names
    QString toastKey;
  };
  // The single blank in the "empty password" row does two jobs: it is not an empty string, so the
  // row selects password mode, and the form still treats it as no password.
  const std::vector<Case> cases = {
      {"empty phone", "phone", "", "", "enterPhoneNumber"},
      {"invalid phone for CN", "phone", "12345", "", "enterCorrectPhone"},
      {"empty e-mail", "email", "", "", "enterEmail"},
      {"invalid e-mail", "email", "ada@", "", "enterCorrectEmail"},
      {"empty password", "email", "ada@example.com", " ", "enterPassword"},
      {"empty user name", "username", "", "secret-1", "enterUsername"},
      {"user name, empty password", "username", "ada", "", "enterPassword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the previous toast makes sure that the text read below belongs to this row.
    // Cancelling the debouncer next is needed for the same reason: a submit soon after the last
    // one would be dropped without a message.
    delete appui::currentFeedbackToast();
    view->controller()->submitDebouncer.cancel();
    if (c.tab == "username") {
      view->switchToAccountPwdLogin();
      settle();
      type("login.username.input", c.account);
      type("login.password.input", c.password);
      click("login.submit.button");
    } else {
      // Starting over brings the form back to the e-mail tab with its inputs reset, whatever the
      // previous row left on the screen.
      view->handleLoginInitConfig();
      settle();
      if (c.tab == "phone") {
        click("login.tab.phone");
        chooseCountry("CN");
      }
      const bool password = !c.password.isEmpty();
      // The toggle is clicked when the mode is the wrong one. A row with a password wants code
      // mode off: if it is on, both values are true and the click follows; if it is off, they
      // differ and nothing is clicked.
      if (view->controller()->isCodeLogin.value() == password) click("login.mode.toggle");
      type(c.tab == "phone" ? "login.phone.input" : "login.email.input", c.account);
      if (password) {
        type("login.password.input", c.password);
        click("login.submit.button");
      } else {
        click("login.code.get.button");
      }
    }
    EXPECT_EQ(toastText(), i18n::tr(c.toastKey));
    EXPECT_EQ(flowCalls(), 0);
  }
  // The limits of what can be typed.
  view->handleLoginInitConfig();
  settle();
  click("login.tab.phone");
  // Of 25 typed digits 20 remain, and of the 160 letters below 150 remain. The text is cut while
  // it is typed; no toast is needed.
  type("login.phone.input", QString(25, u'1'));
  EXPECT_EQ(view->phoneController().text().size(), 20);
  view->switchToAccountPwdLogin();
  settle();
  type("login.username.input", QString(160, u'a'));
  EXPECT_EQ(view->usernameController().text().size(), 150);
}

// A code already sent can be used as long as its countdown runs and the account is the same. The
// test goes back and forth between the form and the code step and watches whether a second
// challenge reaches the manager.
TEST_F(LoginScreenTest, ASentCodeIsReusedForTheSameAccountUntilTheAccountChanges) {
  open();
  click("login.tab.phone");
  chooseCountry("CN");
  type("login.phone.input", "13800138000");
  click("login.code.get.button");
  awaitIdle();
  ASSERT_TRUE(view->showsCodeInput());
  EXPECT_EQ(manager->callCount("AuthFlowGetChallenge"), 1u);
  // The remembered account is made of dial code and number, so the same digits under another
  // country do not count as the same account.
  EXPECT_EQ(view->lastSentPhoneCodeAccount(), "86|13800138000");

  // Back (Escape) keeps the countdown; the same number shows the code step again without sending.
  QTest::keyClick(view, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(view->showsCodeInput());
  EXPECT_TRUE(view->phoneCountdown().isCounting.value());
  click("login.code.get.button");
  awaitIdle();
  EXPECT_TRUE(view->showsCodeInput());
  // The code step is shown again but the count is still one: the code from the first request stays
  // the valid one.
  EXPECT_EQ(manager->callCount("AuthFlowGetChallenge"), 1u);

  // An edited number, another country or another tab stops the countdown.
  QTest::keyClick(view, Qt::Key_Escape);
  settle();
  // One changed digit is enough to stop the countdown. Typing the old number again below does not
  // bring it back, so that click has to send a new code.
  type("login.phone.input", "13800138001");
  EXPECT_FALSE(view->phoneCountdown().isCounting.value());
  type("login.phone.input", "13800138000");
  click("login.code.get.button");
  awaitIdle();
  ASSERT_TRUE(view->phoneCountdown().isCounting.value());
  QTest::keyClick(view, Qt::Key_Escape);
  settle();
  // The digits stay as they are and just the dial code changes, which also makes the sent code
  // unusable for this form.
  chooseCountry("HK");
  EXPECT_FALSE(view->phoneCountdown().isCounting.value());

  click("login.tab.email");
  type("login.email.input", "Ada@Example.com");
  click("login.code.get.button");
  awaitIdle();
  ASSERT_TRUE(view->emailCountdown().isCounting.value());
  QTest::keyClick(view, Qt::Key_Escape);
  settle();
  // Upper and lower case are ignored when e-mail accounts are compared, so this change keeps the
  // countdown and the next click sends nothing.
  view->emailController().setText("ada@example.COM");  // the same account in other letters
  EXPECT_TRUE(view->emailCountdown().isCounting.value());
  // The phone part of the test has already added to this count, so the number is noted here and
  // compared afterwards.
  const auto challenges = manager->callCount("AuthFlowGetChallenge");
  click("login.code.get.button");
  awaitIdle();
  EXPECT_TRUE(view->showsCodeInput());
  EXPECT_EQ(manager->callCount("AuthFlowGetChallenge"), challenges);
  QTest::keyClick(view, Qt::Key_Escape);
  settle();
  click("login.tab.phone");
  EXPECT_FALSE(view->emailCountdown().isCounting.value());
}

TEST_F(LoginScreenTest, ThePrivacyDialogRunsTheWaitingActionOnlyOnAgree) {
  // The page is opened with the agreement unticked, so the first action meets the dialog.
  open(false);
  struct Case {
    const char* name;
    std::function<void()> leave;
    bool runs;
  };
  // The order of the rows matters. Agreeing ticks the agreement, after which the dialog would no
  // longer appear, so that row has to be the last.
  const std::vector<Case> cases = {
      {"refuse", [&] { click("login.privacy.refuse"); }, false},
      {"escape", [&] { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                                        Qt::Key_Escape); }, false},
      {"agree", [&] { click("login.privacy.agree"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager->clearCalls();
    type("login.email.input", "ada@example.com");
    click("login.code.get.button");
    settle(100);
    ASSERT_NE(find("login.privacy.dialog"), nullptr);
    c.leave();
    awaitIdle();
    // For the rows that refuse, the condition holds at once. Agreeing closes the dialog before the
    // waiting request is done, so that row waits until the challenge has reached the manager.
    pumpUntil([&] { return !c.runs || manager->callCount("AuthFlowGetChallenge") > 0; }, 0ms);
    EXPECT_EQ(find("login.privacy.dialog"), nullptr);
    EXPECT_EQ(manager->callCount("AuthFlowInit") > 0, c.runs);
    EXPECT_EQ(view->controller()->agreed.value(), c.runs);
    if (c.runs) {
      // Agreement is also written to storage, besides being set in the controller.
      EXPECT_EQ(AppStorage::store().value("privacy_policy_accepted"), QJsonValue(true));
    } else {
      // Refusing has to remove the waiting action, or a later agreement would run a request the
      // user had given up.
      EXPECT_FALSE(view->controller()->deferredAction().has_value());
    }
  }
}

// By keyboard: Enter in the e-mail field sends the code; with the agreement unticked
// the dialog asks first, opening on "Agree"; refused by Enter on "Disable" or by
// Escape, the keyboard is back in the e-mail field; agreed by Enter, the code goes.
TEST_F(LoginScreenTest, ByKeyboardThePrivacyDialogOpensOnAgreeAndGivesTheKeyboardBack) {
  open(false);
  const auto focusedName = [] {
    QWidget* w = QApplication::focusWidget();
    if (w == nullptr) return QStringLiteral("<none>");
    return w->objectName();
  };
  // Keys go to whatever holds the focus, not to a widget the test picked, so a wrong focus shows
  // as a wrong reaction. Without any focus the helper fails.
  const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), k, modifiers);
    settle(30);
  };
  type("login.email.input", "ada@example.com");
  for (const char* way : {"refuse", "escape"}) {
    SCOPED_TRACE(way);
    // For the second pass this is a real check: nothing has set the focus since the dialog closed,
    // so it must have returned to the field by itself.
    ASSERT_EQ(focusedName(), "login.email.input");
    key(Qt::Key_Return);
    settle(100);
    ASSERT_NE(find("login.privacy.dialog"), nullptr);
    EXPECT_EQ(focusedName(), "login.privacy.agree");
    if (QLatin1String(way) == QLatin1String("refuse")) {
      // The dialog opens with the focus on "Agree", and one step back leads to the refusing
      // button.
      key(Qt::Key_Backtab);
      ASSERT_EQ(focusedName(), "login.privacy.refuse");
      key(Qt::Key_Return);
    } else {
      key(Qt::Key_Escape);
    }
    awaitIdle();
    EXPECT_EQ(find("login.privacy.dialog"), nullptr);
    // The calls are not cleared between the passes, so zero covers both refusals.
    EXPECT_EQ(manager->callCount("AuthFlowInit"), 0);
    EXPECT_EQ(focusedName(), "login.email.input");
  }
  // The text typed at the beginning is still in the field, and Enter asks again because neither
  // refusal ticked the agreement.
  key(Qt::Key_Return);
  settle(100);
  ASSERT_EQ(focusedName(), "login.privacy.agree");
  key(Qt::Key_Return);
  awaitIdle();
  // Sending the code takes several steps after the dialog closes; the visible code input is the
  // sign that they are done.
  pumpUntil([&] { return find("login.code.input") != nullptr; }, 0ms);
  EXPECT_GT(manager->callCount("AuthFlowInit"), 0);
  EXPECT_TRUE(view->controller()->agreed.value());
}

// The manager switch asks the same question first; however the dialog ends without
// agreeing, the keyboard is back on the switch (and Tab goes on from there).
TEST_F(LoginScreenTest, ByKeyboardTheManagerSwitchGetsTheKeyboardBackFromThePrivacyDialog) {
  open(false);
  const auto focusedName = [] {
    QWidget* w = QApplication::focusWidget();
    return w == nullptr ? QStringLiteral("<none>") : w->objectName();
  };
  for (const char* way : {"escape", "refuse"}) {
    SCOPED_TRACE(way);
    QWidget* entry = find("login.manager.switch");
    ASSERT_NE(entry, nullptr);
    // The focus is given as if the user had arrived by Tab, since the test is about where a
    // keyboard user ends up afterwards.
    entry->setFocus(Qt::TabFocusReason);
    settle(30);
    QTest::keyClick(entry, Qt::Key_Return);
    settle(100);
    // The switch does not act before the agreement either, so Enter on it brings up the dialog and
    // not the manager screen.
    ASSERT_NE(find("login.privacy.dialog"), nullptr);
    if (QLatin1String(way) == QLatin1String("refuse")) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      settle(30);
      ASSERT_EQ(focusedName(), "login.privacy.refuse");
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }
    awaitIdle();
    EXPECT_EQ(find("login.privacy.dialog"), nullptr);
    // The focus has to be on the control that opened the dialog. Falling back to the first input
    // would make a keyboard user start again from the top.
    EXPECT_EQ(focusedName().toStdString(), "login.manager.switch");
  }
}

TEST_F(LoginScreenTest, SwitchingManagersBeforeSignInOpensTheManagerScreenOnce) {
  open();
  // The snapshot is stored after the page is open, so the page still shows the normal e-mail form
  // and there is something for the switch to erase.
  UserLoginStorage::setLastLoginMethod("email");
  UserLoginStorage::setLastLoginAccount("ada@example.com");
  type("login.email.input", "ada@example.com");
  await(view->handleSwitchManagerBeforeLogin());
  settle();
  // Switching clears what belonged to the old manager: the typed account, the snapshot and the
  // connection. The manager screen is then opened on top of the login page.
  EXPECT_EQ(navigator->currentRoute(), "/config_manager");
  EXPECT_TRUE(view->emailController().text().isEmpty());
  EXPECT_FALSE(UserLoginStorage::getLastLoginMethod().has_value());
  EXPECT_FALSE(client->isConnected());

  // With "/config_manager" already current, nothing more is pushed.
  const int pages = navigator->pageCount();
  await(view->handleSwitchManagerBeforeLogin());
  settle();
  EXPECT_EQ(navigator->pageCount(), pages);

  // Back on "/login" with "/config_manager" the previous route: not pushed again.
  navigator->pop();
  settle();
  ASSERT_EQ(navigator->currentRoute(), "/login");
  await(view->handleSwitchManagerBeforeLogin());
  settle();
  EXPECT_EQ(navigator->currentRoute(), "/login");
}

// Follows one sign-in from the click to the stored session and compares both ends: what the
// manager received and what the app kept.
TEST_F(LoginScreenTest, PhoneCodeSignInEndToEnd) {
  // The capture begins before the page opens, so the checks at the end cover the log of the whole
  // sign-in.
  testsupport::AppLogCapture capture{loop};
  open();
  click("login.tab.phone");
  chooseCountry("CN");
  type("login.phone.input", "13800138000");
  click("login.code.get.button");
  awaitIdle();
  ASSERT_TRUE(view->showsCodeInput());
  // The code is taken from the manager's book under the same dial code and number, which also
  // shows that the request named the right target.
  const auto code = book->lastCode(SignInBook::phoneTarget("86", "13800138000"));
  ASSERT_TRUE(code);
  QWidget* cells = find("login.code.input");
  ASSERT_NE(cells, nullptr);
  cells->setFocus();
  // The container may pass the focus on to an inner field, so the keys go to the widget that has
  // it and to the container just when none has.
  QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : cells,
                   QString::fromStdString(*code));  // the sixth digit signs in
  pumpUntil([&] { return navigator->currentRoute() == "/home"; }, 0ms);
  EXPECT_EQ(navigator->currentRoute(), "/home");

  const auto init = manager->calls("AuthFlowInit");
  ASSERT_EQ(init.size(), 1u);
  const auto request = init[0].request<pb::Auth::FlowInitReq>();
  EXPECT_EQ(request.method(), pb::Auth::CREDENTIAL_PHONE_CODE);
  EXPECT_EQ(request.phone().countrycode(), "86");
  // The number travels without its dial code, which has a field of its own. The stored account
  // further down joins the two, with a plus sign and a blank.
  EXPECT_EQ(request.phone().number(), "13800138000");
  ASSERT_EQ(manager->callCount("AuthFlowGetChallenge"), 1u);
  const auto verify = manager->calls("AuthFlowVerify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].request<pb::Auth::FlowVerifyReq>().code(), *code);
  for (const auto& call : manager->calls()) {
    // Sign-in steps must not carry a session token, as no session exists yet. The book notes such
    // violations on its side too, which the next check reads.
    if (call.rpc.rfind("AuthFlow", 0) == 0) EXPECT_FALSE(call.authorization()) << call.rpc;
  }
  EXPECT_TRUE(book->authorizationViolations().empty());
  ASSERT_EQ(book->issuedTokens().size(), 1u);
  EXPECT_EQ(UserLoginStorage::getAccessToken().toStdString(), book->issuedTokens()[0].accessToken);
  EXPECT_EQ(UserLoginStorage::getRefreshToken().toStdString(), book->issuedTokens()[0].refreshToken);
  EXPECT_EQ(UserLoginStorage::getLastLoginMethod(), std::optional<QString>("phone"));
  EXPECT_EQ(UserLoginStorage::getLastLoginAccount(), std::optional<QString>("+86 13800138000"));
  EXPECT_EQ(UserLoginStorage::getLastLoginPhoneCountryCode(), std::optional<QString>("86"));
  EXPECT_EQ(UserLoginStorage::getLastLoginPhoneIsoCode(), std::optional<QString>("CN"));
  EXPECT_FALSE(CommonLoginController::agreedThisRun());
  // Neither the one-time code nor the access token may appear in the log, although both passed
  // through the app in this test.
  EXPECT_FALSE(capture.contains(*code));
  EXPECT_FALSE(capture.contains(book->issuedTokens()[0].accessToken));
}

TEST_F(LoginScreenTest, PasswordSignInByEmailEndToEnd) {
  open();
  // The form opens in code mode; the password field is shown after the switch.
  click("login.mode.toggle");
  type("login.email.input", "ada@example.com");
  type("login.password.input", "secret-1");
  QTest::keyClick(find("login.password.input"), Qt::Key_Return);
  QTest::keyClick(find("login.password.input"), Qt::Key_Return);  // within 800 ms: dropped
  pumpUntil([&] { return navigator->currentRoute() == "/home"; }, 0ms);
  EXPECT_EQ(navigator->currentRoute(), "/home");
  // Two Enter presses with one Init call show that the second was dropped before it could start a
  // flow of its own.
  ASSERT_EQ(manager->callCount("AuthFlowInit"), 1u);
  EXPECT_EQ(manager->calls("AuthFlowInit")[0].request<pb::Auth::FlowInitReq>().method(),
            pb::Auth::CREDENTIAL_EMAIL_PASSWORD);
  EXPECT_EQ(manager->calls("AuthFlowVerify")[0].request<pb::Auth::FlowVerifyReq>().password(), "secret-1");
  EXPECT_EQ(UserLoginStorage::getLastLoginAccountType(), std::optional<QString>("password"));
  // The stored session passes the manager's session check.
  auto fetched = await(userService->getUserInfo());
  EXPECT_EQ(fetched, std::optional(true));
}

// A sign-in can fail because the book refuses it, because the error cannot be read, or because the
// answer lacks tokens. In each case the user sees a message and stays on the page, and storage
// stays empty.
TEST_F(LoginScreenTest, RefusedSignInsStoreNothing) {
  testsupport::AppLogCapture capture{loop};
  open();
  click("login.mode.toggle");
  struct Case {
    const char* name;
    std::optional<Reply> verify;  // none: the book answers
    QString password;
    // A function and not a fixed text, since the exact wording matters in just one row. For a
    // wrong password it is enough that the message is not the general system error.
    std::function<bool(const QString&)> toastMatches;
  };
  pb::Auth::FlowResult noTokens;
  // The state says signed in but no token is set, so the app must go by the tokens and not by the
  // state alone.
  noTokens.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  const std::vector<Case> cases = {
      {"wrong password", std::nullopt, "wrong-pw",
       [](const QString& t) { return !t.isEmpty() && t != i18n::tr("systemErrorTryAgainLater"); }},
      {"no envelope", Reply::status(grpc::StatusCode::INTERNAL, "{not json"), "secret-1",
       [](const QString& t) { return !t.isEmpty(); }},
      {"tokens missing", Reply::answer(noTokens), "secret-1",
       [](const QString& t) { return t == i18n::tr("systemErrorTryAgainLater"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete appui::currentFeedbackToast();
    // A submit right after the previous row's would be dropped as a repeat, and the row would then
    // see no toast.
    view->controller()->submitDebouncer.cancel();
    if (c.verify) manager->on("AuthFlowVerify").once(*c.verify);
    type("login.email.input", "ada@example.com");
    type("login.password.input", c.password);
    click("login.submit.button");
    awaitIdle();
    EXPECT_TRUE(c.toastMatches(toastText())) << toastText().toStdString();
    EXPECT_TRUE(UserLoginStorage::getAccessToken().isEmpty());
    EXPECT_FALSE(UserLoginStorage::getLastLoginMethod().has_value());
    EXPECT_NE(navigator->currentRoute(), "/home");
  }
  // Wrong passwords are kept out of the log just as the right one is.
  EXPECT_FALSE(capture.contains("wrong-pw"));
  EXPECT_FALSE(capture.contains("secret-1"));
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// The identifier of `widget` or of its nearest named ancestor inside the screen.
QString nameOf(QWidget* widget) {
  // The focus may sit on an inner part of a control that has no identifier, so the search climbs
  // until a name starting with "login." turns up. With none found, the class name of the widget
  // itself is returned, which makes a failed order readable.
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QString name = w->objectName();
    if (name.startsWith("login.")) return name;
  }
  return widget != nullptr ? QString::fromLatin1(widget->metaObject()->className()) : QStringLiteral("-");
}

TEST_F(LoginScreenTest, TabWalksTheControlsInVisualOrderAndSpaceTicksTheAgreement) {
  open(false);
  find("login.email.input")->setFocus();
  QStringList order;
  for (int i = 0; i < 12; ++i) {
    // The name is noted before Tab is pressed, so the list begins with the e-mail field. Twelve
    // steps put a bound on the walk, as Tab may go round in circles.
    order << nameOf(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle(20);
  }
  // Other controls may lie between these three. What is checked is their order, not that they
  // follow each other directly.
  const QStringList expected = {"login.email.input", "login.code.get.button", "login.agreement.checkbox"};
  int at = -1;
  for (const QString& id : expected) {
    // Each search starts behind the last hit. If the names stand at places 0, 2 and 3, the three
    // searches return just these. A name that is not found gives -1, which is not above the last
    // place, so it fails, and the last place is kept for the next search.
    const int found = order.indexOf(id, at + 1);
    EXPECT_GT(found, at) << id.toStdString() << " in " << order.join(", ").toStdString();
    at = std::max(at, found);
  }
  // Focus reaches the checkbox: Space ticks it.
  for (int i = 0; i < 12 && nameOf(QApplication::focusWidget()) != "login.agreement.checkbox"; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle(20);
  }
  ASSERT_EQ(nameOf(QApplication::focusWidget()), "login.agreement.checkbox");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  settle(30);
  EXPECT_TRUE(view->controller()->agreed.value());
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

TEST_F(LoginScreenTest, WhileAnActionRunsTheLoginStepTakesNoInput) {
  open();
  type("login.email.input", "ada@example.com");
  // The flag is raised by hand, which puts the screen in the running state for as long as the test
  // needs and without any call to the manager.
  view->controller()->isLoggingIn.set(true);
  settle(30);
  const bool codeMode = view->controller()->isCodeLogin.value();
  click("login.mode.toggle");
  QTest::keyClicks(find("login.email.input"), "xyz");
  settle(30);
  // Both the toggle and the typed letters were ignored. The same toggle has to work again after
  // the flag is lowered, which shows that the click itself was sound and just the running state
  // held it back.
  EXPECT_EQ(view->controller()->isCodeLogin.value(), codeMode);
  EXPECT_EQ(view->emailController().text(), "ada@example.com");

  view->controller()->isLoggingIn.set(false);
  settle(30);
  click("login.mode.toggle");
  EXPECT_NE(view->controller()->isCodeLogin.value(), codeMode);
}


// ---- last login -----------------------------------------------------------------------------

void storeLastLogin(const QString& method, const QString& account, const QString& type = {},
                    const QString& dial = {}, const QString& iso = {}) {
  // All five values are written, also those left at their empty defaults. A phone snapshot from an
  // earlier pass therefore cannot lend its type or country to the next one.
  UserLoginStorage::setLastLoginMethod(method);
  UserLoginStorage::setLastLoginAccount(account);
  UserLoginStorage::setLastLoginAccountType(type);
  UserLoginStorage::setLastLoginPhoneCountryCode(dial);
  UserLoginStorage::setLastLoginPhoneIsoCode(iso);
}

// Whether the section appears, and in which form, depends on two things together: what the last
// sign-in stored and what the manager offers now. Each row sets up both and opens a new page.
TEST_F(LoginScreenTest, TheLastLoginSectionFollowsTheStoredMethodAndTheOfferedMethods) {
  struct Case {
    const char* name;
    std::vector<pb::Auth::CredentialMethod> offered;  // empty: every method
    QString method, account, type, dial, iso;
    bool shown;
    bool passwordInput;  // the section asks for the password itself
    QString otherKey;    // the link under the account, or the "lastLogin" caption
  };
  // A remembered password sign-in asks for the password only where passwords are still offered;
  // with e-mail codes alone, the same snapshot gives the section without the field. An empty
  // account, a passkey, or dial code 99 with region ZZ gives no section at all.
  const std::vector<Case> cases = {
      {"user name", {}, "username", "ada.lovelace", "password", "", "", true, true, "otherAccountLogin"},
      {"phone by password", {}, "phone", "+86 13800138000", "password", "86", "CN", true, true, "otherPhoneLogin"},
      {"e-mail by code", {}, "email", "ada@example.com", "", "", "", true, false, "otherEmailLogin"},
      {"e-mail by password, password login off",
       {pb::Auth::CREDENTIAL_EMAIL_CODE},
       "email", "ada@example.com", "password", "", "", true, false, "otherEmailLogin"},
      {"google offered",
       {pb::Auth::CREDENTIAL_EMAIL_CODE, pb::Auth::CREDENTIAL_GOOGLE},
       "google", "ada@example.com", "", "", "", true, false, "lastLogin"},
      {"google no longer offered", {}, "google", "ada@example.com", "", "", "", false, false, ""},
      {"passkey", {}, "passkey", "Passkey", "", "", "", false, false, ""},
      {"phone with an unknown country", {}, "phone", "+99 123456", "password", "99", "ZZ", false, false, ""},
      {"no account", {}, "email", "", "", "", "", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setManagerMethods(c.offered.empty() ? allMethods() : methodsOf(c.offered));
    join();
    // The snapshot has to be in storage before the page is built, since the section under test is
    // the one the page opens with.
    storeLastLogin(c.method, c.account, c.type, c.dial, c.iso);
    // The page of the previous row is taken off and its pointer cleared. Otherwise open() would
    // find that page's controller ready and stop waiting before the new one is there.
    if (view != nullptr) navigator->pop();
    view = nullptr;
    open();
    QWidget* section = find("login.lastlogin.section");
    EXPECT_EQ(section != nullptr, c.shown);
    EXPECT_EQ(find("login.lastlogin.password") != nullptr, c.passwordInput);
    if (c.shown) {
      auto* shown = qobject_cast<QLabel*>(find("login.lastlogin.account"));
      ASSERT_NE(shown, nullptr);
      // The expected text comes from the widget's own formatter, so this line checks that the
      // screen uses it. The next one checks that the account is really masked, with the user name
      // as the exception.
      EXPECT_EQ(shown->text(), CommonLoginWidget::formatLastLoginDisplayAccount(c.method, c.account));
      if (c.method != "username") EXPECT_NE(shown->text(), c.account) << "the account is masked";
      bool captionFound = false;
      for (auto* w : section->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        // The text may be the link in one row and a plain caption in another, so labels and
        // buttons are both searched.
        const QString text = label ? label->text() : button ? button->text() : QString();
        captionFound = captionFound || text == i18n::tr(c.otherKey);
      }
      EXPECT_TRUE(captionFound) << c.otherKey.toStdString();
      EXPECT_EQ(find("login.email.input"), nullptr) << "the section replaces the tabs";
    }
    // Only an unusable phone snapshot is removed; an unoffered method stays stored.
    const bool unusablePhone = c.method == "phone" && !c.shown;
    EXPECT_EQ(UserLoginStorage::getLastLoginMethod().value_or(QString()), unusablePhone ? QString() : c.method);
  }
}

// A keyboard user reaches the link with Tab and presses Enter (or Space) on it.
TEST_F(LoginScreenTest, AnotherAccountAnswersTheKeysThatPressAButton) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    const std::unique_ptr<char[]> keyName(QTest::toString(key));  // QTest hands over a new[] copy
    SCOPED_TRACE(keyName.get());
    storeLastLogin("email", "ada@example.com", "", "", "");
    if (view != nullptr) navigator->pop();
    view = nullptr;
    open();
    QWidget* other = find("login.lastlogin.other");
    ASSERT_NE(other, nullptr);
    // The focus arrives as it would by Tab, and the key is then sent to the link itself. Each key
    // gets a new page and a new snapshot, because pressing the link removes both the section and
    // the stored login.
    other->setFocus(Qt::TabFocusReason);
    QTest::keyClick(other, key);
    settle(50);
    EXPECT_EQ(find("login.lastlogin.section"), nullptr);
    EXPECT_NE(find("login.email.input"), nullptr);
  }
}

// Choosing another account forgets the stored one and leads to the form that fits the old method,
// with nothing filled in and nothing sent.
TEST_F(LoginScreenTest, AnotherAccountClearsTheSnapshotAndOpensEmptyInputs) {
  struct Case {
    const char* name;
    QString method, account, type, dial, iso;
    LoginMode mode;
    QString input;
  };
  // A user name leads to its own form, while phone and e-mail share the tabbed one and differ in
  // the tab that is opened.
  const std::vector<Case> cases = {
      {"user name", "username", "ada", "password", "", "", LoginMode::accountPwd, "login.username.input"},
      {"phone", "phone", "+86 13800138000", "password", "86", "CN", LoginMode::phoneEmail, "login.phone.input"},
      {"e-mail", "email", "ada@example.com", "", "", "", LoginMode::phoneEmail, "login.email.input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storeLastLogin(c.method, c.account, c.type, c.dial, c.iso);
    if (view != nullptr) navigator->pop();
    view = nullptr;
    open();
    click("login.lastlogin.other");
    settle(50);
    EXPECT_EQ(find("login.lastlogin.section"), nullptr);
    EXPECT_EQ(view->loginMode(), c.mode);
    auto* input = qobject_cast<QLineEdit*>(find(c.input));
    ASSERT_NE(input, nullptr);
    // The old account must not reappear in the form, as the user has just asked for another one.
    EXPECT_TRUE(input->text().isEmpty());
    // A stored empty method counts as forgotten as well as no stored method.
    EXPECT_FALSE(UserLoginStorage::getLastLoginMethod().has_value() &&
                 !UserLoginStorage::getLastLoginMethod()->isEmpty());
    EXPECT_EQ(flowCalls(), 0);
  }
}

// The snapshot has no type, so it stands for a sign-in by code. Continuing then sends a code at
// once, without asking the user to type the account.
TEST_F(LoginScreenTest, ContinueWithACodeSendsOnceAndReusesARunningCountdown) {
  storeLastLogin("email", "ada@example.com");
  open();
  click("login.lastlogin.submit");
  awaitIdle();
  ASSERT_TRUE(view->showsCodeInput());
  // The full account is put into the normal form behind the section, though the section itself
  // shows it masked.
  EXPECT_EQ(view->emailController().text(), "ada@example.com");
  ASSERT_EQ(manager->callCount("AuthFlowInit"), 1u);
  EXPECT_EQ(manager->calls("AuthFlowInit")[0].request<pb::Auth::FlowInitReq>().email(), "ada@example.com");
  ASSERT_TRUE(book->lastCode(SignInBook::emailTarget("ada@example.com")));

  // Back from the code step: the section again; continuing while the countdown runs
  // shows the code step without a new code.
  QTest::keyClick(view, Qt::Key_Escape);
  settle(50);
  EXPECT_FALSE(view->showsCodeInput());
  ASSERT_NE(find("login.lastlogin.section"), nullptr);
  // The running countdown is what allows the next click to skip the request, so it is checked
  // first.
  ASSERT_TRUE(view->emailCountdown().isCounting.value());
  click("login.lastlogin.submit");
  awaitIdle();
  EXPECT_TRUE(view->showsCodeInput());
  // Still one Init call after two clicks: the second led back to the code step of the first.
  EXPECT_EQ(manager->callCount("AuthFlowInit"), 1u);
}

TEST_F(LoginScreenTest, ContinueWithoutCodesOnlyPreparesThePasswordForm) {
  // A code sign-in remembered, but the manager now offers e-mail passwords only.
  setManagerMethods(methodsOf({pb::Auth::CREDENTIAL_EMAIL_PASSWORD}));
  // The manager's new offer has to be taken over before the page opens, because the section
  // chooses its behaviour from it.
  join();
  storeLastLogin("email", "ada@example.com");
  open();
  ASSERT_NE(find("login.lastlogin.section"), nullptr);
  // The snapshot does not say "password", so the section has no password field even though
  // passwords are now the sole method.
  EXPECT_EQ(find("login.lastlogin.password"), nullptr);
  click("login.lastlogin.submit");
  awaitIdle();
  EXPECT_EQ(view->emailController().text(), "ada@example.com");
  // Continuing fills in the account and turns code mode off, which leaves the password to the
  // user. Nothing can be sent yet, so the manager is not called.
  EXPECT_FALSE(view->controller()->isCodeLogin.value());
  EXPECT_NE(find("login.lastlogin.section"), nullptr) << "the section stays";
  EXPECT_EQ(flowCalls(), 0);
}

// Runs through three visits in one test, because each depends on what the one before stored: a
// phone sign-in by password, a return through the section, and a return after the country has
// gone.
TEST_F(LoginScreenTest, ReturningPhoneUserSignsInFromTheLastLoginSectionEndToEnd) {
  // First visit: phone and password.
  open();
  click("login.tab.phone");
  chooseCountry("CN");
  // The form may open in code mode, and a toggle in password mode would lead the wrong way, so the
  // mode is read first.
  if (view->controller()->isCodeLogin.value()) click("login.mode.toggle");
  type("login.phone.input", "13800138000");
  type("login.password.input", "secret-1");
  click("login.submit.button");
  pumpUntil([&] { return navigator->currentRoute() == "/home"; }, 0ms);
  ASSERT_EQ(navigator->currentRoute(), "/home");
  ASSERT_EQ(UserLoginStorage::getLastLoginAccountType(), std::optional<QString>("password"));

  // Back on "/login": the password variant with the masked number.
  view = nullptr;
  open();
  ASSERT_NE(find("login.lastlogin.section"), nullptr);
  auto* shown = qobject_cast<QLabel*>(find("login.lastlogin.account"));
  ASSERT_NE(shown, nullptr);
  // The number is masked but its dial code stays readable, which lets users recognise the account
  // without showing it in full.
  EXPECT_FALSE(shown->text().contains("13800138000"));
  EXPECT_TRUE(shown->text().startsWith("+86"));
  // Submitting with an empty password is answered on the screen, and the zero below shows that the
  // manager was not asked.
  click("login.lastlogin.submit");
  EXPECT_EQ(toastText(), i18n::tr("enterPassword"));
  EXPECT_EQ(flowCalls(), 0);
  // The refused submit has started the debounce time, and Enter would be dropped as a repeat
  // without this.
  view->controller()->submitDebouncer.cancel();
  type("login.lastlogin.password", "secret-1");
  QTest::keyClick(find("login.lastlogin.password"), Qt::Key_Return);  // Enter signs in as the button does
  pumpUntil([&] { return navigator->currentRoute() == "/home"; }, 0ms);
  EXPECT_EQ(navigator->currentRoute(), "/home");
  const auto init = manager->calls("AuthFlowInit");
  // open() emptied the call log, so this single flow belongs to the second visit and not to the
  // first sign-in.
  ASSERT_EQ(init.size(), 1u);
  const auto request = init[0].request<pb::Auth::FlowInitReq>();
  EXPECT_EQ(request.method(), pb::Auth::CREDENTIAL_PHONE_PASSWORD);
  EXPECT_EQ(request.phone().countrycode(), "86");
  // The request carries the complete number from storage, not the masked text on the screen.
  EXPECT_EQ(request.phone().number(), "13800138000");

  // Once more; the country list arrives without China: the section goes, silently.
  view = nullptr;
  open();
  ASSERT_NE(find("login.lastlogin.section"), nullptr);
  // A toast from before would make the last check fail, so it is removed before the list changes.
  delete appui::currentFeedbackToast();
  std::vector<CountryCodeEntity> withoutChina;
  for (const auto& entry : view->controller()->countryCodes.value()) {
    if (entry.isoCode != "CN") withoutChina.push_back(entry);
  }
  // An empty list would also lack the country but would be a different case, so the test makes
  // sure that other countries remain.
  ASSERT_FALSE(withoutChina.empty());
  // The list changes while the section is on the screen, so the page has to react to the new value
  // and not just read it on opening.
  view->controller()->countryCodes.assign(withoutChina);
  settle(100);
  EXPECT_EQ(find("login.lastlogin.section"), nullptr);
  EXPECT_FALSE(view->lastLoginVisible());
  // The snapshot is dropped along with the section, since its country can no longer be used. The
  // normal form takes its place, and the absent toast shows that the user is not told.
  EXPECT_TRUE(UserLoginStorage::getLastLoginMethod().value_or(QString()).isEmpty());
  EXPECT_NE(find("login.email.input"), nullptr);
  EXPECT_EQ(appui::currentFeedbackToast(), nullptr);
}

}  // namespace
}  // namespace app::testing
