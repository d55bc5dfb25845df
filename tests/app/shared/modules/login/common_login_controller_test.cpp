// The sign-in controller without its view: login methods and tabs, the agreement
// gate, the connection, code waits, failures and the signed-in session.
#include "app/shared/modules/login/common_login_controller.h"

#include "app/kit/locator.h"
#include "app/shared/modules/login/invitation_handover.h"

#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/app/shared/net/login/login_language.h"

namespace app::testing {
namespace {

using appbase::UiActionType;
using testmanager::BookAccount;
using testmanager::ChallengeScript;
using testmanager::Reply;
using testmanager::SignInBook;

// Each test talks to the controller directly, with no widget in between. The book holds one
// account that can be reached by e-mail, phone number or user name with the same password, so the
// login methods can be compared on equal terms. The error manager and the countdown are members
// because ready() hands their addresses to the controller, which then depends on the fixture
// staying alive.
class LoginControllerTest : public SignInAppFixture {
 protected:
  // The base set-up has to come first, since the book used below belongs to the base fixture.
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
  }

  // A ready controller on an English screen, joined and ticked unless asked otherwise.
  std::shared_ptr<CommonLoginController> ready(bool tick = true, CommonLoginConfig config = {}) {
    auto controller = makeController(config);
    // Both helpers are put in place before the wait below, so the tests can read the countdown's
    // state directly and the controller already uses these objects while the event loop runs.
    controller->errorManager = &errors;
    controller->countdown = &countdown;
    // The wait passes no verdict of its own here. If the methods do not arrive, the expectation
    // that follows reports the status the controller was stuck in.
    pumpUntil([&] { return controller->loginMethodsStatus.value() == LoginMethodsStatus::ready; }, 0ms);
    EXPECT_EQ(controller->loginMethodsStatus.value(), LoginMethodsStatus::ready);
    if (tick) controller->toggleAgree(true);
    // The first connection leaves its own calls and posted actions behind. Dropping them lets a
    // test count from zero: one later GetGlobalConfiguration call, for example, proves a second
    // join.
    manager->clearCalls();
    posted.clear();
    return controller;
  }
  // A tab's index depends on the methods on offer, so it is looked up by name: "phone" is 1 in the
  // list email, phone, username but 0 when phone is the sole tab. A failed ASSERT leaves just this
  // helper; the calling test goes on with the old tab.
  void selectTab(CommonLoginController& controller, const QString& tab) {
    const auto& tabs = Config::newLoginTabsText().value();
    const auto it = std::find(tabs.begin(), tabs.end(), tab);
    ASSERT_NE(it, tabs.end());
    controller.tabIndex.set(static_cast<int>(it - tabs.begin()));
  }
  // Gives the names of the sign-in calls in the order the manager received them. The rfind with
  // position 0 is a prefix test, so calls such as GetGlobalConfiguration or UserGet are left out
  // and a test can compare the exact sequence of flow steps.
  std::vector<QString> flowCalls() const {
    std::vector<QString> out;
    for (const auto& call : manager->calls()) {
      if (call.rpc.rfind("AuthFlow", 0) == 0) out.push_back(QString::fromStdString(call.rpc));
    }
    return out;
  }

  // Fixing language and region makes the literal English texts comparable and gives the phone
  // country fallback a known result, US with dial code 1.
  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  errors::ErrorManager errors;
  CountDownTimerManager countdown;
};

// One controller goes through the whole table, so each row also shows that tabs, mode and toggle
// text of the row before are replaced and not merged.
TEST_F(LoginControllerTest, LoginMethodsGiveTabsDefaultModeAndToggleText) {
  using M = pb::Auth;
  struct Case {
    const char* name;
    // An empty list and no list at all lead to the same tabs but not to the same status: the empty
    // list is an answer and gives ready, while nothing held gives error.
    std::optional<std::vector<M::CredentialMethod>> methods;  // none: nothing held
    std::vector<QString> tabs;
    std::vector<QString> recoveryTabs;
    bool codeLogin;
    QString toggleInCode;      // rightPanelText in code mode
    QString toggleInPassword;  // after switching to password mode
  };
  // The toggle text follows the first tab. With e-mail code plus user name, the selected e-mail
  // tab has a code but no password to switch to, so the text is empty in both modes. With phone
  // code and phone password, the text names the other mode each time.
  const std::vector<Case> cases = {
      {"empty list: all on", std::vector<M::CredentialMethod>{}, {"email", "phone", "username"}, {"email", "phone"},
       true, "passwordLogin", "codeLogin"},
      {"nothing held: all on", std::nullopt, {"email", "phone", "username"}, {"email", "phone"}, true,
       "passwordLogin", "codeLogin"},
      {"phone password only", std::vector{M::CREDENTIAL_PHONE_PASSWORD}, {"phone"}, {"phone"}, false, "", ""},
      {"phone code and password", std::vector{M::CREDENTIAL_PHONE_CODE, M::CREDENTIAL_PHONE_PASSWORD}, {"phone"},
       {"phone"}, true, "passwordLogin", "codeLogin"},
      {"e-mail code and user name", std::vector{M::CREDENTIAL_EMAIL_CODE, M::CREDENTIAL_USERNAME_PASSWORD},
       {"email", "username"}, {"email"}, true, "", ""},
      {"user name only", std::vector{M::CREDENTIAL_USERNAME_PASSWORD}, {"username"}, {}, false, "", ""},
  };
  auto controller = ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.methods) {
      // The methods are written straight into the held configuration, with no call to the manager;
      // the controller sees them when applyLoginMethods runs below.
      pb::GlobalConfig::LoginMethods methods = methodsOf(*c.methods);
      managerConfig->loginMethods.update([&](auto& value) { value = methods; });
    } else {
      managerConfig->clearLoginMethods();
    }
    controller->applyLoginMethods(true);
    EXPECT_EQ(controller->loginMethodsStatus.value(),
              c.methods ? LoginMethodsStatus::ready : LoginMethodsStatus::error);
    EXPECT_EQ(Config::newLoginTabsText().value(), c.tabs);
    EXPECT_EQ(Config::forgetTabsText().value(), c.recoveryTabs);
    EXPECT_EQ(controller->tabIndex.value(), 0);
    EXPECT_EQ(controller->isCodeLogin.value(), c.codeLogin);
    // For the password-only rows the controller is already in password mode here, and the expected
    // text is empty because no code mode exists to switch to.
    EXPECT_EQ(controller->rightPanelText.value(), c.toggleInCode);
    if (c.codeLogin) {
      // The mode is set directly on the value, so the test asks for the text to be worked out
      // again before reading it.
      controller->isCodeLogin.set(false);
      controller->updateRightPanelText();
      EXPECT_EQ(controller->rightPanelText.value(), c.toggleInPassword);
    }
  }
  // The fallback's switches.
  managerConfig->clearLoginMethods();
  controller->applyLoginMethods(true);
  const auto& map = Config::newLoginMethodResp();
  // Comparing with an engaged optional also checks that the key is present: a switch that was left
  // out of the map would fail here, even where the expected value is false.
  EXPECT_EQ(map.get("apple"), std::optional(true));
  EXPECT_EQ(map.get("passkey"), std::optional(true));
  EXPECT_EQ(map.get("wechat"), std::optional(false));
  EXPECT_EQ(map.get("selfRegistration"), std::optional(false));
  EXPECT_FALSE(controller->selfRegistration.value());
}

// Two controllers are started against a manager that cannot be reached. The first finds methods
// cached under the manager's address and keeps working with them; the second has neither cache nor
// held methods and ends with the three default tabs and the error status.
TEST_F(LoginControllerTest, AFailedFirstConnectionKeepsCachedMethodsAndWithoutThemFallsBack) {
  manager->stop();
  const QString address = QString::fromStdString(manager->address());
  // The cache is keyed by address, so the entry has to use the address the controller is about to
  // try. It offers e-mail passwords alone, which makes the cached result (one tab, no code mode)
  // easy to tell from the fallback with three tabs.
  managerConfig->loginMethodsCache().write(address, methodsOf({pb::Auth::CREDENTIAL_EMAIL_PASSWORD}));
  auto cached = makeController();
  // The toast is what tells that the attempt has failed, so the wait is for it and not for the
  // status, which by itself says nothing about the attempt.
  pumpUntil([&] { return countOf(UiActionType::commonShowToast) > 0; }, 0ms);
  EXPECT_EQ(cached->loginMethodsStatus.value(), LoginMethodsStatus::cached);
  EXPECT_EQ(Config::newLoginTabsText().value(), std::vector<QString>{"email"});
  EXPECT_FALSE(cached->isCodeLogin.value());
  EXPECT_EQ(toasts(), std::vector<QString>{i18n::tr("connectionErrorManager2")});
  // Loading shown and hidden around the attempt.
  EXPECT_EQ(countOf(UiActionType::commonLoading), 2);

  yarvManager->currentAddress.set(QStringLiteral("127.0.0.1:1"));  // no cache for this one
  // Clearing the held methods as well as changing the address takes away both sources, so the
  // second controller has to fall back.
  managerConfig->clearLoginMethods();
  // Without this the toast of the first attempt would satisfy the next wait at once, before the
  // second controller had tried to connect.
  posted.clear();
  auto bare = makeController();
  pumpUntil([&] { return countOf(UiActionType::commonShowToast) > 0; }, 0ms);
  EXPECT_EQ(bare->loginMethodsStatus.value(), LoginMethodsStatus::error);
  EXPECT_EQ(Config::newLoginTabsText().value(), (std::vector<QString>{"email", "phone", "username"}));
}

// With the agreement unticked, an action is kept and a dialog is asked for. The test follows that
// one waiting place through replacement, a single run on agreement, and removal on refusal.
TEST_F(LoginControllerTest, TheGateHoldsTheNewestActionUntilAgreedAndRefusalDropsIt) {
  auto controller = ready(false);
  selectTab(*controller, "email");
  auto first = await(controller->requestLogin("ada@example.com", "secret-1"));
  ASSERT_TRUE(first);
  // An empty result means there is no message to show. The action has not failed; it is waiting
  // for the answer to the dialog.
  EXPECT_TRUE(first->isEmpty());
  EXPECT_EQ(countOf(UiActionType::loginShowPrivacyDialog), 1);
  EXPECT_FALSE(controller->isLoggingIn.value()) << "the dialog resets the loading flags";
  ASSERT_TRUE(controller->deferredAction().has_value());

  // A second action replaces the first; agreeing runs it once.
  auto second = await(controller->requestVerificationCode("ada@example.com"));
  EXPECT_EQ(countOf(UiActionType::loginShowPrivacyDialog), 2);
  // Two requests have been made by now, yet neither has reached the manager.
  EXPECT_TRUE(flowCalls().empty());
  auto agreed = await(controller->onPrivacyDialogAgreed());
  ASSERT_TRUE(agreed);
  EXPECT_TRUE(agreed->isEmpty()) << agreed->message.value_or("").toStdString();
  EXPECT_TRUE(controller->agreed.value());
  EXPECT_TRUE(CommonLoginController::agreedThisRun());
  // Init and GetChallenge without Verify show that the code request ran and that the password
  // sign-in it replaced did not. A queue of actions would have left a Verify call here too.
  EXPECT_EQ(flowCalls(), (std::vector<QString>{"AuthFlowInit", "AuthFlowGetChallenge"}));
  EXPECT_EQ(manager->calls("AuthFlowInit")[0].request<pb::Auth::FlowInitReq>().method(), pb::Auth::CREDENTIAL_EMAIL_CODE);
  EXPECT_FALSE(controller->deferredAction().has_value());
  EXPECT_TRUE(countdown.isCounting.value());
  // Agreeing again finds nothing waiting, so the call count stays at two.
  auto again = await(controller->onPrivacyDialogAgreed());
  EXPECT_EQ(flowCalls().size(), 2u) << "the action ran once";

  // Refused: the waiting action is gone for good.
  controller->toggleAgree(false);
  // A running countdown suppresses code requests by itself. Stopping it makes sure that the
  // unchanged call count below is due to the dropped action and not to the countdown.
  countdown.stopCountdown();
  await(controller->requestVerificationCode("ada@example.com"));
  controller->clearDeferredAction();
  await(controller->onPrivacyDialogAgreed());
  EXPECT_EQ(flowCalls().size(), 2u);
}

TEST_F(LoginControllerTest, ConnectionErrorsAreToastsAndTheActionDoesNotRun) {
  auto controller = ready();
  // The connection made by ready() is taken away first, since the action could otherwise run over
  // it and the address in the table would not matter.
  client->setConnected(false);
  manager->stop();
  struct Case {
    QString address;
    QString toast;
  };
  // The rows fail at successive stages: no address at all, a port of 99999 that exceeds the
  // largest possible 65535, and a well-formed address where the stopped manager no longer listens.
  const std::vector<Case> cases = {
      {"", i18n::tr("configYarvAddress")},
      {"host:99999", i18n::tr("invalidAddressFormat")},
      {QString::fromStdString(manager->address()), i18n::tr("connectionErrorManager2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    posted.clear();
    yarvManager->currentAddress.set(c.address);
    bool ran = false;
    // The coroutine writes to a local variable by reference, so it is awaited inside the same pass
    // of the loop, while that variable still exists.
    auto connected = await(controller->ensureConnectedThen([&]() -> kit::Task<void> {
      ran = true;
      co_return;
    }));
    // The expected value is an engaged false: the task ended and reported no connection. An empty
    // optional would fail the comparison too.
    EXPECT_EQ(connected, std::optional(false));
    EXPECT_FALSE(ran);
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0], c.toast);
    EXPECT_FALSE(posted[0].data2.toBool()) << "connection toasts carry only the text";
  }
}

TEST_F(LoginControllerTest, TheVersionDialogsSwitchFlagForcesAJoinAlthoughConnected) {
  auto controller = ready();
  ASSERT_TRUE(client->isConnected());
  // These flags are shared by the whole process, not owned by the controller. The request is
  // expected to use them up, so that a later action does not join again.
  auto& flags = orbelan::net::versionFlags();
  flags.reconnectBeforeLogin = true;
  flags.skipNextVersionCheck = true;
  selectTab(*controller, "email");
  auto result = await(controller->requestVerificationCode("ada@example.com"));
  EXPECT_FALSE(flags.reconnectBeforeLogin);
  EXPECT_FALSE(flags.skipNextVersionCheck);
  // The log was emptied in ready() and the client was connected before the request, so this single
  // call can come only from the forced join. The code request then continues after it, as the next
  // count shows.
  EXPECT_EQ(manager->callCount("GetGlobalConfiguration"), 1u) << "a new join loads the configuration";
  EXPECT_EQ(manager->callCount("AuthFlowGetChallenge"), 1u);
}

// Each row scripts one answer to the code request and checks the three places where it can show:
// the countdown, a toast for a sent code, and the message in the result for a refusal.
TEST_F(LoginControllerTest, CodeRequestsStartTheWaitTheManagerGivesOrShowItsRefusal) {
  struct Case {
    const char* name;
    ChallengeScript script;
    std::optional<int> countdownSeconds;  // none: no countdown
    std::optional<QString> toast;
    std::optional<QString> failure;
  };
  // In a script the first number is the result and the second the wait. Result 1 starts a
  // countdown: a wait of 0 becomes 60 seconds, and 90,000,000,000 is taken as nanoseconds and
  // becomes 90 seconds, which the text rounds up to 2 minutes. Results 3, 4 and 9 start none and
  // return a message.
  const std::vector<Case> cases = {
      {"next 0", {1, 0}, 60, std::nullopt, std::nullopt},
      {"next 120", {1, 120}, 120, QStringLiteral("Verification code sent. You can request a new one in 2 minutes."),
       std::nullopt},
      {"next in nanoseconds", {1, 90'000'000'000}, 90,
       QStringLiteral("Verification code sent. You can request a new one in 2 minutes."), std::nullopt},
      {"daily limit", {3, 0}, std::nullopt, std::nullopt, i18n::tr("smsDailyLimitExceeded")},
      {"cooldown", {4, 120}, std::nullopt, std::nullopt, QStringLiteral("Too many requests. Please request again in 2 minutes.")},
      {"unknown result", {9, 0}, std::nullopt, std::nullopt, i18n::tr("systemErrorTryAgainLater")},
  };
  auto controller = ready();
  selectTab(*controller, "phone");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A countdown left from the previous row would stop the request from being sent, and the
    // script queued for this row would then be used up by a later one.
    countdown.stopCountdown();
    posted.clear();
    book->queueChallenge(c.script);
    auto result = await(controller->requestVerificationCode("13800138000"));
    ASSERT_TRUE(result);
    // Both sides are optional, so a sent code has to give no message at all, not an empty one.
    EXPECT_EQ(result->message, c.failure);
    EXPECT_EQ(countdown.isCounting.value(), c.countdownSeconds.has_value());
    if (c.countdownSeconds) EXPECT_EQ(countdown.remainingSeconds.value(), *c.countdownSeconds);
    EXPECT_EQ(toasts().empty() ? std::nullopt : std::optional(toasts()[0]), c.toast);
    EXPECT_FALSE(controller->isSendingCode.value());
  }
  // A running countdown sends nothing.
  book->queueChallenge({1, 60});
  await(controller->requestVerificationCode("13800138000"));
  ASSERT_TRUE(countdown.isCounting.value());
  // The first request after the table starts a 60-second countdown. Its calls are removed here so
  // that the empty log below speaks for the second request alone.
  manager->clearCalls();
  await(controller->requestVerificationCode("13800138000"));
  EXPECT_TRUE(flowCalls().empty());
  const auto init = manager->calls("AuthFlowInit");
  EXPECT_TRUE(init.empty());
}

// Some error codes end the whole flow: token and code step are given up and the user starts again.
// A verify that runs out of time is reported in the result and by a toast as well.
TEST_F(LoginControllerTest, FatalCodesLeaveTheFlowAndNetworkFailuresAddATimeoutToast) {
  auto controller = ready();
  selectTab(*controller, "email");
  for (const char* code : {"shared.auth.flow_token_invalid", "shared.auth.flow_token_expired",
                           "shared.auth.mfa.attempts_exhausted", "shared.auth.verification.attempts_exhausted"}) {
    SCOPED_TRACE(code);
    countdown.stopCountdown();
    // Each pass needs a fresh token, because the fatal answer of the pass before has cleared it.
    // That is also why the countdown is stopped first: it would hold this request back.
    await(controller->requestVerificationCode("ada@example.com"));
    ASSERT_FALSE(controller->flowToken.isEmpty());
    posted.clear();
    // The scripted error is used for one call, so just the sign-in that follows meets it.
    manager->on("AuthFlowVerify").once(Reply::error(grpc::StatusCode::UNAUTHENTICATED, code));
    auto result = await(controller->requestLogin("ada@example.com", "123456"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->message.has_value()) << "the toast says it all";
    EXPECT_TRUE(controller->flowToken.isEmpty());
    EXPECT_EQ(controller->step.value(), LoginStep::login);
    EXPECT_EQ(countOf(UiActionType::loginExitCodeInput), 1);
    ASSERT_EQ(toasts(true).size(), 1u);
    EXPECT_EQ(toasts(true)[0], errors::AuthErrorMessage::flowFatalMessage(code));
  }

  // Without a flow token a code sign-in asks for a new code.
  posted.clear();
  manager->clearCalls();
  // The last pass of the loop left the token empty. The controller sees this before calling the
  // manager, so the user gets the expiry text and no flow call is made.
  auto expired = await(controller->requestLogin("ada@example.com", "123456"));
  EXPECT_EQ(expired->message, std::optional(i18n::tr("flowExpired")));
  EXPECT_EQ(countOf(UiActionType::loginExitCodeInput), 1);
  EXPECT_TRUE(flowCalls().empty());

  // A verify that runs out of time: its text and the timeout toast.
  controller->isCodeLogin.set(false);
  posted.clear();
  manager->on("AuthFlowVerify").once(Reply::pastDeadline());
  // The longer limit leaves room for the call's deadline to run out before the test gives up
  // waiting.
  auto late = await(controller->requestLogin("ada@example.com", "secret-1"), 120s);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->message.has_value());
  EXPECT_NE(std::find(toasts(true).begin(), toasts(true).end(), i18n::tr("deadlineExceeded")), toasts(true).end());
  EXPECT_TRUE(UserLoginStorage::getAccessToken().isEmpty());
}

TEST_F(LoginControllerTest, SuccessStoresTheSessionThenTheSnapshotAndOpensHome) {
  auto controller = ready();
  selectTab(*controller, "email");
  controller->isCodeLogin.set(false);
  // The blanks around the account are there on purpose: the stored account below is expected
  // without them.
  auto result = await(controller->requestLogin(" ada@example.com ", "secret-1"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->isEmpty()) << result->message.value_or("").toStdString();
  ASSERT_EQ(book->issuedTokens().size(), 1u);
  EXPECT_EQ(UserLoginStorage::getAccessToken().toStdString(), book->issuedTokens()[0].accessToken);
  EXPECT_EQ(UserLoginStorage::getRefreshToken().toStdString(), book->issuedTokens()[0].refreshToken);
  EXPECT_EQ(UserLoginStorage::getLastLoginMethod(), std::optional<QString>("email"));
  EXPECT_EQ(UserLoginStorage::getLastLoginAccount(), std::optional<QString>("ada@example.com"));
  EXPECT_EQ(UserLoginStorage::getLastLoginAccountType(), std::optional<QString>("password"));
  EXPECT_EQ(routes(), std::vector<QString>{"/home"});
  // A successful sign-in also resets this shared consent flag, which the gate test shows being set
  // on agreement.
  EXPECT_FALSE(CommonLoginController::agreedThisRun());
  EXPECT_TRUE(controller->flowToken.isEmpty());
}

TEST_F(LoginControllerTest, AManagerSwitchDuringTheAccountFetchKeepsTheScreen) {
  Config::newLoginMethodResp().set("passkey", true);  // the account is fetched before "/home"
  auto controller = ready();
  // Set a second time because the connection made in ready() applies the manager's methods, which
  // can overwrite the switch set before it.
  Config::newLoginMethodResp().set("passkey", true);
  pb::User::Info info;
  info.set_accountid("acct-ada");
  // The delay of 1500 ms holds the account fetch open, which gives the test a moment between the
  // stored session and the route to "/home" in which to change the manager.
  manager->on("UserGet").once(Reply::delayed(1500ms, Reply::answer(info)));
  controller->isCodeLogin.set(false);
  auto running = std::make_shared<std::optional<NewLoginActionResult>>();
  // The sign-in is started but not awaited, because the address has to change while it is under
  // way. The shared result outlives each step of the loop and tells when it has ended.
  auto keep = keepInto(controller->requestUsernameLogin("ada", "secret-1"), running);
  pumpUntil([&] { return manager->callCount("UserGet") > 0; }, 0ms);
  ASSERT_EQ(manager->callCount("UserGet"), 1u);
  yarvManager->currentAddress.set(QStringLiteral("other.example:443"));
  pumpUntil([&] { return running->has_value(); }, 0ms);
  ASSERT_TRUE(running->has_value());
  EXPECT_TRUE(routes().empty());
  // The session was stored before the fetch and stays. The switch just keeps the screen from
  // moving on to "/home".
  EXPECT_FALSE(UserLoginStorage::getAccessToken().isEmpty());
}

TEST_F(LoginControllerTest, TheSnapshotFollowsTheMethod) {
  auto controller = ready();
  struct Case {
    const char* name;
    std::function<void()> signIn;
    QString method, account, type, dial, iso;
  };
  BookAccount google;
  google.id = "acct-g";
  google.googleIdToken = "google-token";
  google.appleIdToken = "apple-token";
  book->addAccount(google);
  // The rows run in order on one controller, and the order matters: the user name row follows two
  // phone rows, so its empty type, dial code and region show that the older values are erased and
  // not left behind.
  const std::vector<Case> cases = {
      {"phone code",
       [&] {
         selectTab(*controller, "phone");
         controller->isCodeLogin.set(true);
         countdown.stopCountdown();
         await(controller->requestVerificationCode("13800138000"));
         // The code is read from the manager's book, as a user would read it from the message. If
         // none was made, an empty code lets the sign-in fail and the expectations report it.
         auto code = book->lastCode(SignInBook::phoneTarget("86", "13800138000"));
         await(controller->requestLogin("13800138000", QString::fromStdString(code.value_or(""))));
       },
       "phone", "+86 13800138000", "", "86", "CN"},
      {"phone password",
       [&] {
         selectTab(*controller, "phone");
         controller->isCodeLogin.set(false);
         await(controller->requestLogin("13800138000", "secret-1"));
       },
       "phone", "+86 13800138000", "password", "86", "CN"},
      {"user name",
       [&] { await(controller->requestUsernameLogin("ada", "secret-1")); }, "username", "ada", "", "", ""},
      {"google",
       [&] {
         auto running = controller->googleLogin();
         pumpUntil([&] { return countOf(UiActionType::loginRequestGoogleSignIn) > 0; }, 0ms);
         // The provider's token is accepted because it carries the number of the request now
         // waiting. The e-mail handed over with it becomes the stored account; the Apple row
         // passes none and stores an empty one.
         controller->completeGoogleIdToken(QString("google-token"), controller->googleRequestSeq(),
                                           QString("g@example.com"));
         pumpUntil([&] { return !controller->providerSignInInProgress; }, 0ms);
       },
       "google", "g@example.com", "", "", ""},
      {"apple",
       [&] {
         auto running = controller->appleLogin();
         pumpUntil([&] { return countOf(UiActionType::loginRequestAppleSignIn) > 0; }, 0ms);
         controller->completeAppleIdentityToken(QString("apple-token"), controller->appleRequestSeq());
         pumpUntil([&] { return !controller->providerSignInInProgress; }, 0ms);
       },
       "apple", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state a sign-in changes is put back before each row: consent, the phone country and the
    // remembered account. Without the country set here, the phone rows would depend on the US
    // default.
    controller->toggleAgree(true);
    controller->dialCode.set("86");
    controller->isoCode = "CN";
    controller->pendingLoginAccount.clear();
    posted.clear();
    c.signIn();
    EXPECT_EQ(routes(), std::vector<QString>{"/home"});
    // The "-" stands for no stored method, so a sign-in that stored nothing cannot match a row by
    // accident.
    EXPECT_EQ(UserLoginStorage::getLastLoginMethod().value_or("-"), c.method);
    EXPECT_EQ(UserLoginStorage::getLastLoginAccount().value_or(""), c.account);
    EXPECT_EQ(UserLoginStorage::getLastLoginAccountType().value_or(""), c.type);
    EXPECT_EQ(UserLoginStorage::getLastLoginPhoneCountryCode().value_or(""), c.dial);
    EXPECT_EQ(UserLoginStorage::getLastLoginPhoneIsoCode().value_or(""), c.iso);
  }
}

TEST_F(LoginControllerTest, StaleProviderAnswersAreIgnored) {
  auto controller = ready();
  auto google1 = controller->googleLogin();
  ASSERT_EQ(countOf(UiActionType::loginRequestGoogleSignIn), 1);
  const int google = controller->googleRequestSeq();
  // This number was not given to any request, so the token is dropped and the attempt goes on
  // waiting.
  controller->completeGoogleIdToken(QString("late"), google + 7);
  EXPECT_TRUE(controller->providerSignInInProgress) << "a stale id does not end the attempt";
  // No token under the current number means a cancelled sign-in: the attempt ends and no flow is
  // opened with the manager.
  controller->completeGoogleIdToken(std::nullopt, google);  // the user cancelled
  pumpUntil([&] { return !controller->providerSignInInProgress; }, 0ms);
  EXPECT_FALSE(controller->providerSignInInProgress);
  EXPECT_TRUE(flowCalls().empty());

  auto apple1 = controller->appleLogin();
  const int firstApple = controller->appleRequestSeq();
  controller->completeAppleIdentityToken(std::nullopt, firstApple);
  pumpUntil([&] { return !controller->providerSignInInProgress; }, 0ms);
  auto apple2 = controller->appleLogin();
  EXPECT_EQ(controller->appleRequestSeq(), firstApple + 1);
  // A usable token arrives under the number of the first, already finished attempt. The second
  // attempt holds that number plus one and must not take it.
  controller->completeAppleIdentityToken(QString("apple-token"), firstApple);  // stale
  // The loop runs for a while so that a wrongly accepted token would have time to show as a flow
  // call.
  settle(100);
  EXPECT_TRUE(controller->providerSignInInProgress);
  EXPECT_TRUE(flowCalls().empty());
  // An answer without a number counts for the attempt under way, so this one ends it.
  controller->completeAppleIdentityToken(std::nullopt, std::nullopt);
  pumpUntil([&] { return !controller->providerSignInInProgress; }, 0ms);
}

TEST_F(LoginControllerTest, AnAuthenticatedAnswerWithoutTokensIsAFailure) {
  auto controller = ready();
  pb::Auth::FlowResult empty;
  empty.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  // An access token without a refresh token is not a complete session. The sign-in has to fail as
  // a whole, and even the token that did arrive is not stored.
  empty.mutable_token()->set_accesstoken("only-access");
  manager->on("AuthFlowVerify").once(Reply::answer(empty));
  auto result = await(controller->requestUsernameLogin("ada", "secret-1"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message, std::optional(i18n::tr("systemErrorTryAgainLater")));
  EXPECT_TRUE(UserLoginStorage::getAccessToken().isEmpty());
  EXPECT_FALSE(UserLoginStorage::getLastLoginMethod().has_value());
  EXPECT_TRUE(routes().empty());
}

TEST_F(LoginControllerTest, ThePhoneCountryComesFromAUsableSnapshotElseTheLocale) {
  auto controller = ready();
  ASSERT_FALSE(controller->countryCodes.empty()) << "the manager's list is loaded";
  struct Case {
    const char* name;
    QString dial, iso;
    bool restored;
  };
  // Japan is a real country that the manager's list does not contain, while 999 with ZZ matches no
  // country. Both are refused in the same way and lead to the locale's country.
  const std::vector<Case> cases = {
      {"in the manager's list", "86", "CN", true},
      {"no longer offered", "81", "JP", false},
      {"unknown region", "999", "ZZ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserLoginStorage::setLastLoginMethod("phone");
    UserLoginStorage::setLastLoginAccount("+" + c.dial + " 5550100");
    UserLoginStorage::setLastLoginPhoneCountryCode(c.dial);
    UserLoginStorage::setLastLoginPhoneIsoCode(c.iso);
    // Forgetting the source makes the next refresh look at the snapshot again; otherwise the
    // choice made for the previous row could stand.
    controller->resetPhoneCountrySource();
    EXPECT_EQ(controller->refreshPhoneCountryState(), c.restored);
    ASSERT_TRUE(controller->selectedCountry.value().has_value());
    if (c.restored) {
      EXPECT_EQ(controller->phoneCountrySource, PhoneCountrySource::lastLoginSnapshot);
      EXPECT_EQ(controller->isoCode, c.iso);
      EXPECT_EQ(controller->dialCode.value(), c.dial);
    } else {
      EXPECT_EQ(controller->phoneCountrySource, PhoneCountrySource::localeDefault);
      EXPECT_EQ(controller->isoCode, "US") << "the English locale's country";
      EXPECT_EQ(controller->dialCode.value(), "1");
    }
  }
  // A country the user picked stays.
  CountryCodeEntity hk = controller->countryCodes.at(0);
  for (const auto& entry : controller->countryCodes.value()) {
    if (entry.isoCode == "HK") hk = entry;
  }
  controller->applyUserSelectedPhoneCountry(hk);
  // The storage still holds the unusable snapshot of the last row, yet the refresh reports a
  // restored country and leaves the user's choice alone.
  EXPECT_TRUE(controller->refreshPhoneCountryState());
  EXPECT_EQ(controller->dialCode.value(), "852");
}

// Records what the sign-in screen asks of the invitation hand-over.
class RecordingInvitations : public InvitationHandoverCoordinator {
 public:
  void enterLoginPage() override { ++entered; }
  // Answering true means that the invitation takes over after sign-in, and the controller then
  // does not open "/home".
  kit::Task<bool> completeAuthentication() override {
    ++completions;
    co_return startsInvitation;
  }
  int entered = 0;
  int completions = 0;
  bool startsInvitation = false;
};

TEST_F(LoginControllerTest, TheInvitationHandOverIsAskedOnlyWhereTheScreenWantsIt) {
  struct Case {
    const char* name;
    bool skipInvitation;
    bool startsInvitation;
    int completions;
    bool home;
  };
  const std::vector<Case> cases = {
      {"desktop: skipped", true, false, 0, true},
      {"asked, nothing pending", false, false, 1, true},
      {"asked, an invitation starts", false, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto invitations = std::make_shared<RecordingInvitations>();
    invitations->startsInvitation = c.startsInvitation;
    // The recorder has to be registered before the controller is made, since entering the page is
    // already reported while ready() runs.
    kit::Locator::instance().put<InvitationHandoverCoordinator>(invitations);
    CommonLoginConfig config;
    config.skipInvitationAfterLogin = c.skipInvitation;
    auto controller = ready(true, config);
    // The page reports its entry even in the row that skips the invitation; skipping affects just
    // the question after sign-in.
    EXPECT_EQ(invitations->entered, 1);
    auto result = await(controller->requestUsernameLogin("ada", "secret-1"));
    EXPECT_EQ(invitations->completions, c.completions);
    EXPECT_EQ(routes().size(), c.home ? 1u : 0u);
    // Taking the recorder out again lets the next row register its own and keeps it from reaching
    // other tests.
    kit::Locator::instance().remove<InvitationHandoverCoordinator>({}, true);
  }
}

TEST_F(LoginControllerTest, APasskeyTapMakesNoManagerCall) {
  auto controller = ready();
  await(controller->passkeyLogin(true));
  // Without a name the count covers all calls, so this also rules out a join or a configuration
  // request caused by the tap.
  EXPECT_EQ(manager->callCount(), 0u);
  EXPECT_FALSE(controller->isPasskeyLoggingIn.value());
  EXPECT_FALSE(controller->passkeyInProgress);
  EXPECT_EQ(countOf(UiActionType::commonSetState), 1);
}

}  // namespace
}  // namespace app::testing
