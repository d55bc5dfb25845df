// The recovery controller without its view, against the sign-in book: sessions,
// channels, codes and their waits, the new password, back, and fatal flow errors.
#include "app/shared/modules/forgot_password/common_forgot_password_controller.h"

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/modules/forgot_password/forgot_password_session.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/app/shared/net/login/login_language.h"

namespace app::testing {
namespace {

using appbase::UiActionType;
using testmanager::BookAccount;
using testmanager::ChallengeScript;
using testmanager::Reply;
using testmanager::SignInBook;

// Two accounts fix how many code channels a recovery finds: ada has an e-mail address and a phone
// number, so two channels, while bob has an e-mail address alone, so one. The counters done and
// closed are shared by all controllers that a test makes.
class ForgotPasswordControllerTest : public SignInAppFixture {
 protected:
  void SetUp() override {
    SignInAppFixture::SetUp();
    language = std::make_unique<LoginLanguage>(QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates));
    BookAccount ada;
    ada.id = "acct-ada";
    ada.email = "ada@example.com";
    ada.phoneCountryCode = "86";
    ada.phoneNumber = "13800138000";
    ada.username = "ada";
    ada.password = "secret-1";
    book->addAccount(ada);
    BookAccount bob;
    bob.id = "acct-bob";
    bob.email = "bob@example.com";
    bob.username = "bob";
    bob.password = "secret-2";
    book->addAccount(bob);
    join();
  }
  // Controllers leave the locator first, while the language and the base fixture they were made
  // under still stand; the base goes last, in the reverse of SetUp.
  void TearDown() override {
    for (const QString& tag : tags) kit::Locator::instance().remove<CommonForgotPasswordController>(tag, true);
    tags.clear();
    language.reset();
    SignInAppFixture::TearDown();
  }

  // Builds a controller without a view, registers it under a tag of its own and drains the loop,
  // so that a test sees it after its start-up work. An onDone or onClose given in args is replaced
  // by the counters.
  std::shared_ptr<CommonForgotPasswordController> make(ForgotPasswordControllerArgs args = {}) {
    args.onDone = [this] { ++done; };
    // Notes how many toasts toasts(true) already lists at the moment of closing, which lets a test
    // prove the order of the two: 0 means that the close came first, and -1 that no close
    // happened.
    args.onClose = [this] {
      ++closed;
      closedAfterToasts = static_cast<int>(toasts(true).size());
    };
    auto controller = std::make_shared<CommonForgotPasswordController>(std::move(args));
    for (auto type : {UiActionType::commonShowToast, UiActionType::commonLoading}) {
      controller->uiActionBus().intercept(type, record(type));
    }
    // Tests keep several controllers alive at once, so the tag counts up: forgot_0, forgot_1 and
    // so on. It stays unique because tags is emptied only in TearDown.
    const QString tag = QStringLiteral("forgot_%1").arg(tags.size());
    kit::Locator::instance().put<CommonForgotPasswordController>(controller, tag);
    tags.push_back(tag);
    loop.drain();
    return controller;
  }
  // Reads the manager's call record, so the result covers every controller of the test, in call
  // order, since the last clearCalls().
  std::vector<std::int64_t> sendMethods() const {
    std::vector<std::int64_t> out;
    for (const auto& call : manager->calls("AuthPasswordFlowSendCode")) {
      out.push_back(call.request<pb::Auth::PasswordFlowSendCodeReq>().method());
    }
    return out;
  }
  QString codeError(CommonForgotPasswordController& c) { return c.errors.textOf(QStringLiteral("code")); }

  std::unique_ptr<LoginLanguage> language;
  std::vector<QString> tags;
  int done = 0;
  int closed = 0;
  int closedAfterToasts = -1;
};

pb::Auth::PasswordFlowMethod methodOf(std::int64_t value) {
  pb::Auth::PasswordFlowMethod method;
  method.set_method(value);
  method.set_maskedtarget("x***");
  return method;
}

// Three things are needed together: state 1, a token that is not empty, and at least one method
// numbered 2 or 3. The refused rows break one of them at a time, so a failing row points at the
// condition that went wrong.
TEST(PasswordFlowInitVerdict, OnlyStateOneWithATokenAndACodeChannelIsASession) {
  struct Case {
    const char* name;
    std::int64_t state;
    std::string token;
    std::vector<std::int64_t> methods;
    PasswordFlowInitStatus status;
    std::vector<std::int64_t> channels;
  };
  // Dropping keeps the order of the rest: {1, 3, 7, 2} loses 1 and 7 and leaves {3, 2}, not {2,
  // 3}.
  const std::vector<Case> cases = {
      {"e-mail channel", 1, "t", {2}, PasswordFlowInitStatus::success, {2}},
      {"other methods are dropped", 1, "t", {1, 3, 7, 2}, PasswordFlowInitStatus::success, {3, 2}},
      {"only method 1", 1, "t", {1}, PasswordFlowInitStatus::noRecovery, {}},
      {"no token", 1, "", {2, 3}, PasswordFlowInitStatus::noRecovery, {}},
      {"state 0", 0, "t", {2}, PasswordFlowInitStatus::noRecovery, {}},
      {"state 2", 2, "t", {2}, PasswordFlowInitStatus::noRecovery, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Auth::PasswordFlowInitResult answer;
    answer.set_state(c.state);
    answer.set_flowtoken(c.token);
    for (auto m : c.methods) *answer.add_methods() = methodOf(m);
    const auto result = judgePasswordFlowInit(answer);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.session.has_value(), c.status == PasswordFlowInitStatus::success);
    std::vector<std::int64_t> channels;
    if (result.session) {
      for (const auto& m : result.session->codeChannels()) channels.push_back(m.method());
    }
    EXPECT_EQ(channels, c.channels);
  }
}

// Tab 0 sends an e-mail address, 1 a phone number and 2 a user name. The first two settle the
// channel as well, so the code goes out in the same submission; a user name does so only if the
// account has one channel, else the user must choose.
TEST_F(ForgotPasswordControllerTest, TheTabDecidesTheIdentifierAndTheChannelOfTheFirstCode) {
  struct Case {
    const char* name;
    int tab;
    QString account;
    std::vector<std::int64_t> sent;  // methods of the codes sent
    ForgotPasswordStep step;
    bool chooseChannel;
    std::int64_t channel;  // the selected channel's method
    std::string target;    // where the book sent the code; "" none
  };
  // The e-mail row types capitals: the request carries them as typed, while the book files the
  // code under the lower-case address. The phone row looks for its code under country code and
  // number joined by a bar.
  const std::vector<Case> cases = {
      {"e-mail asks method 2", 0, "ADA@example.com", {2}, ForgotPasswordStep::code, false, 2, "ada@example.com"},
      {"phone asks method 3 though listed second", 1, "13800138000", {3}, ForgotPasswordStep::code, false, 3,
       "86|13800138000"},
      {"user name with two channels sends nothing", 2, "ada", {}, ForgotPasswordStep::code, true, 2, ""},
      {"user name with one channel sends to it", 2, "bob", {2}, ForgotPasswordStep::code, false, 2, "bob@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager->clearCalls();
    auto controller = make();
    controller->changeIdentifierTab(c.tab);
    controller->dialCode.set(QStringLiteral("86"));
    ASSERT_TRUE(await(controller->submitIdentifier(c.account)));
    const auto init = manager->calls("AuthPasswordFlowInit");
    ASSERT_EQ(init.size(), 1u);
    const auto request = init[0].request<pb::Auth::PasswordFlowInitReq>();
    EXPECT_EQ(request.email(), c.tab == 0 ? c.account.toStdString() : "");
    EXPECT_EQ(request.phone().number(), c.tab == 1 ? c.account.toStdString() : "");
    EXPECT_EQ(request.phone().countrycode(), c.tab == 1 ? "86" : "");
    EXPECT_EQ(request.username(), c.tab == 2 ? c.account.toStdString() : "");
    EXPECT_EQ(sendMethods(), c.sent);
    EXPECT_EQ(controller->step.value(), c.step);
    EXPECT_EQ(controller->chooseChannel, c.chooseChannel);
    ASSERT_TRUE(controller->currentChannel());
    EXPECT_EQ(controller->currentChannel()->method(), c.channel);
    EXPECT_EQ(controller->codeSent(), !c.sent.empty());
    EXPECT_FALSE(controller->requesting.value());
    if (!c.target.empty()) EXPECT_TRUE(book->lastCode(c.target));
    for (const auto& call : manager->calls()) EXPECT_FALSE(call.authorization()) << call.rpc;
  }
}

// The wait in the manager's answer becomes seconds on the countdown. A wait of 0 falls back to 60,
// and 90'000'000'000 is taken as nanoseconds and gives 90. The note appears only above 60 seconds
// and rounds minutes up, so 61 and 90 both read 2 minutes.
TEST_F(ForgotPasswordControllerTest, TheWaitOfASentCodeStartsTheChannelsCountdown) {
  struct Case {
    const char* name;
    std::int64_t next;
    int seconds;
    std::optional<QString> note;
  };
  const QString twoMinutes = QStringLiteral("Verification code sent. You can request a new one in 2 minutes.");
  const std::vector<Case> cases = {
      {"120", 120, 120, twoMinutes},
      {"61", 61, 61, twoMinutes},
      {"60", 60, 60, std::nullopt},
      {"0", 0, 60, std::nullopt},
      {"nanoseconds", 90'000'000'000, 90, twoMinutes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posted.clear();
    // Result 1 is an accepted send. It has to be queued before the identifier is submitted,
    // because the e-mail tab sends its first code within that submission.
    book->queuePasswordSend({1, c.next});
    auto controller = make();
    ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("ada@example.com"))));
    auto& countdown = controller->countdownFor(2);
    EXPECT_TRUE(countdown.isCounting.value());
    EXPECT_EQ(countdown.remainingSeconds.value(), c.seconds);
    const auto notes = toasts();
    EXPECT_EQ(notes.empty() ? std::nullopt : std::optional(notes[0]), c.note);
    EXPECT_TRUE(toasts(true).empty());
  }
}

// Only the channel that sent last holds a code the controller accepts. The test goes to the phone,
// to e-mail and to the phone again, and checks that the second send took away the first one's
// countdown and its code's standing.
TEST_F(ForgotPasswordControllerTest, OnlyTheLatestChannelCountsAndAResendWhileCountingSendsNothing) {
  auto controller = make();
  controller->changeIdentifierTab(2);
  ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("ada"))));
  ASSERT_TRUE(controller->chooseChannel);
  ASSERT_EQ(controller->codeChannels().size(), 2u);  // e-mail, then phone

  // A code before any was sent is refused without a call.
  ASSERT_TRUE(await(controller->submitCode(QStringLiteral("123456"))));
  EXPECT_EQ(codeError(*controller), i18n::tr("sendCodeBeforeVerify"));

  // changeCodeChannel takes a position in codeChannels(), whereas countdownFor takes a method
  // number: position 1 is the phone here, which is method 3.
  controller->changeCodeChannel(1);
  ASSERT_TRUE(await(controller->sendCodeForCurrentChannel()));
  EXPECT_TRUE(controller->codeSent());
  EXPECT_TRUE(controller->countdownFor(3).isCounting.value());
  manager->clearCalls();
  ASSERT_TRUE(await(controller->sendCodeForCurrentChannel()));  // still counting
  EXPECT_TRUE(sendMethods().empty());

  // codeSent() speaks for the selected channel alone, so it turns false here while the phone still
  // counts, and the e-mail channel is free to send at once.
  controller->changeCodeChannel(0);
  EXPECT_FALSE(controller->codeSent());
  ASSERT_TRUE(await(controller->sendCodeForCurrentChannel()));
  EXPECT_EQ(sendMethods(), std::vector<std::int64_t>{2});
  EXPECT_TRUE(controller->codeSent());
  EXPECT_FALSE(controller->countdownFor(3).isCounting.value());
  EXPECT_FALSE(controller->countdownFor(3).hasStarted.value());
  // Returning to the phone does not revive its code. Even the exact digits that the book holds for
  // the number are refused on the spot, without a call to the manager.
  controller->changeCodeChannel(1);
  EXPECT_FALSE(controller->codeSent());
  ASSERT_TRUE(await(controller->submitCode(QString::fromStdString(*book->lastCode("86|13800138000")))));
  EXPECT_EQ(codeError(*controller), i18n::tr("sendCodeBeforeVerify"));
  EXPECT_EQ(manager->callCount("AuthPasswordFlowVerify"), 0u);
  EXPECT_EQ(controller->step.value(), ForgotPasswordStep::code);

  // Wrong lengths are refused first.
  for (const QString& code : {QStringLiteral("12345"), QStringLiteral("1234567")}) {
    // No code stands for this channel now, so getting enterCode rather than sendCodeBeforeVerify
    // shows which check comes first. Five and seven digits lie on either side of the accepted six.
    ASSERT_TRUE(await(controller->submitCode(code)));
    EXPECT_EQ(codeError(*controller), i18n::tr("enterCode"));
  }
}

TEST_F(ForgotPasswordControllerTest, ARecoveryChangesThePasswordAndCountsDownToDoneOnce) {
  struct Case {
    const char* name;
    std::optional<int> backAt;  // seconds shown when back is pressed
  };
  for (const Case& c : {Case{"left to run", std::nullopt}, Case{"back at 2", 2}}) {
    SCOPED_TRACE(c.name);
    done = 0;
    auto controller = make();
    ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("ada@example.com"))));
    ASSERT_TRUE(await(controller->submitCode(QString::fromStdString(*book->lastCode("ada@example.com")))));
    ASSERT_EQ(controller->step.value(), ForgotPasswordStep::newPassword);
    // A verified code stops the countdown but leaves hasStarted set, unlike going back to the
    // identifier step, which clears both.
    EXPECT_FALSE(controller->countdownFor(2).isCounting.value());
    EXPECT_TRUE(controller->countdownFor(2).hasStarted.value());
    const std::string fresh = std::string("fresh-") + (c.backAt ? "b" : "a");
    ASSERT_TRUE(await(controller->submitNewPassword(QString::fromStdString(fresh))));
    EXPECT_EQ(book->passwordOf("acct-ada"), fresh);
    ASSERT_EQ(controller->step.value(), ForgotPasswordStep::success);
    EXPECT_TRUE(controller->flowToken.isEmpty());

    // Collects each new value of the counter over four seconds, one more than the three needed.
    // Left to run, it gives 3, 2, 1 and shows no further value. In the other round back is pressed
    // at 2, and again on the two later ticks since the value no longer moves; done must still be
    // 1.
    std::vector<int> shown{controller->successSeconds.value()};
    for (int tick = 0; tick < 4; ++tick) {
      if (c.backAt && shown.back() == *c.backAt) controller->handleBack();
      loop.advance(1s);
      if (shown.back() != controller->successSeconds.value()) shown.push_back(controller->successSeconds.value());
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(shown, c.backAt ? std::vector<int>({3, 2}) : std::vector<int>({3, 2, 1}));
    for (const auto& call : manager->calls()) EXPECT_FALSE(call.authorization()) << call.rpc;
  }
  EXPECT_EQ(countOf(UiActionType::commonLoading) % 2, 0);  // every overlay was hidden again
}

TEST_F(ForgotPasswordControllerTest, BackKeepsTabTextAndPinnedCountry) {
  ForgotPasswordControllerArgs args;
  ForgotPasswordPrefillData prefill;
  prefill.account = QStringLiteral("2025550123");
  prefill.isPhone = true;
  // Only a dial code comes with the prefill, and +1 is shared by several countries; the controller
  // must settle on US and keep the bare digit 1 in dialCode.
  prefill.dialCode = QStringLiteral("+1");
  args.prefill = prefill;
  auto controller = make(args);
  EXPECT_EQ(controller->identifierTab.value(), 1);
  EXPECT_TRUE(controller->countryPinned);
  EXPECT_EQ(controller->isoCode, QStringLiteral("US"));
  EXPECT_EQ(controller->dialCode.value(), QStringLiteral("1"));
  ASSERT_TRUE(controller->selectedCountry.value());
  EXPECT_EQ(controller->selectedCountry.value()->isoCode, QStringLiteral("US"));

  // A user-name prefill wins over the phone flag.
  ForgotPasswordControllerArgs both;
  ForgotPasswordPrefillData named = prefill;
  named.isUsername = true;
  both.prefill = named;
  EXPECT_EQ(make(both)->identifierTab.value(), 2);

  // Changing the tab empties the text, so the prefilled number cannot end up in the e-mail field;
  // the new text has to be set after the change.
  controller->changeIdentifierTab(0);
  EXPECT_TRUE(controller->account.isEmpty());
  controller->account = QStringLiteral("ada@example.com");
  ASSERT_TRUE(await(controller->submitIdentifier(controller->account)));
  ASSERT_EQ(controller->step.value(), ForgotPasswordStep::code);
  controller->handleBack();
  EXPECT_EQ(controller->step.value(), ForgotPasswordStep::main);
  EXPECT_EQ(controller->identifierTab.value(), 0);
  EXPECT_EQ(controller->account, QStringLiteral("ada@example.com"));
  EXPECT_EQ(controller->isoCode, QStringLiteral("US"));
  EXPECT_TRUE(controller->flowToken.isEmpty());
  EXPECT_FALSE(controller->countdownFor(2).isCounting.value());
  EXPECT_FALSE(controller->countdownFor(2).hasStarted.value());  // the first-time label again
  EXPECT_EQ(closed, 0);
  controller->handleBack();
  EXPECT_EQ(closed, 1);
}

TEST_F(ForgotPasswordControllerTest, WithoutAPrefillTheLocaleChoosesTheCountry) {
  // The manager's list: its default entry, which the picker selects by itself.
  auto listed = make();
  ASSERT_FALSE(listed->countries.empty());
  const auto expected = LoginService::findDefaultCountry(listed->countries.value());
  ASSERT_TRUE(expected);
  EXPECT_EQ(listed->isoCode, expected->isoCode);
  EXPECT_EQ(listed->dialCode.value(), dialCodeDigits(expected->dialCode));
  EXPECT_FALSE(listed->selectedCountry.value());
  EXPECT_FALSE(listed->countryPinned);
  EXPECT_FALSE(listed->loadingCountries.value());

  // An empty list: the locale's codes and no selection.
  LoginServiceDeps deps;
  // The service takes its country list from this function, so an empty answer here drives the
  // controller to the service's default codes.
  deps.managerCountryCodes = [] { return CountryCodeList{}; };
  ForgotPasswordControllerArgs args;
  args.loginService = std::make_shared<LoginService>(std::move(deps));
  auto empty = make(args);
  EXPECT_TRUE(empty->countries.empty());
  EXPECT_EQ(empty->isoCode, LoginService::defaultIsoCode());
  EXPECT_EQ(empty->dialCode.value(), dialCodeDigits(LoginService::defaultDialCode()));
  EXPECT_FALSE(empty->selectedCountry.value());
}

TEST_F(ForgotPasswordControllerTest, RefusalsAndFailuresKeepOrResetTheStep) {
  // Unknown account: the manager answers state 0.
  auto controller = make();
  ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("nobody@example.com"))));
  EXPECT_EQ(toasts(true), std::vector<QString>{i18n::tr("emailNoRecovery")});
  EXPECT_EQ(controller->step.value(), ForgotPasswordStep::main);

  // Only method 1 offered.
  pb::Auth::PasswordFlowInitResult onlyOne;
  onlyOne.set_state(1);
  onlyOne.set_flowtoken("t-1");
  *onlyOne.add_methods() = methodOf(1);
  // This number belongs to ada, and the book would offer her channels; the scripted answer
  // replaces that for one call to get the refusal.
  manager->on("AuthPasswordFlowInit").once(Reply::answer(onlyOne));
  controller->changeIdentifierTab(1);
  posted.clear();
  ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("13800138000"))));
  EXPECT_EQ(toasts(true), std::vector<QString>{i18n::tr("phoneNoRecovery")});

  // An error envelope: the call layer tells the user; this controller adds nothing.
  manager->on("AuthPasswordFlowInit").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.common.internal"));
  posted.clear();
  ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("13800138000"))));
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(controller->step.value(), ForgotPasswordStep::main);
  EXPECT_EQ(controller->identifierTab.value(), 1);
  EXPECT_FALSE(controller->requesting.value());

  // Refused sends: their texts, no countdown, the step stays.
  struct Send {
    std::int64_t result;
    QString text;
  };
  controller->changeIdentifierTab(0);
  // Result 3 has a text of its own and 9 gets the general one. The init itself succeeds in both,
  // but without a sent code the controller must not move on to the code step.
  for (const Send& s : {Send{3, QStringLiteral("The email has reached the limit for sending verification codes today. "
                                               "Please try again tomorrow.")},
                        Send{9, i18n::tr("systemErrorTryAgainLater")}}) {
    posted.clear();
    book->queuePasswordSend({s.result, 0});
    ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("ada@example.com"))));
    EXPECT_EQ(toasts(true), std::vector<QString>{s.text});
    EXPECT_EQ(controller->step.value(), ForgotPasswordStep::main);
    EXPECT_FALSE(controller->countdownFor(2).isCounting.value());
    EXPECT_FALSE(controller->codeSent());
  }
  posted.clear();
  // The wait of 120 comes with result 4, a refusal, so it must not start the countdown as it does
  // with result 1. Only the number of toasts is checked, not the text.
  book->queuePasswordSend({4, 120});
  ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("ada@example.com"))));
  ASSERT_EQ(toasts(true).size(), 1u);
  EXPECT_FALSE(controller->countdownFor(2).isCounting.value());
}

// A fatal flow error ends differently by host: the sign-in screen keeps its controller and returns
// it to the first step, while a dialog that began with a session has to close before the toast is
// posted.
TEST_F(ForgotPasswordControllerTest, AnExpiredFlowResetsTheScreenOrClosesTheDialogFirst) {
  // On the sign-in screen: back to the identifier step.
  auto controller = make();
  ASSERT_TRUE(await(controller->submitIdentifier(QStringLiteral("ada@example.com"))));
  manager->on("AuthPasswordFlowVerify").once(Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_expired"));
  posted.clear();
  // Six digits pass the length check and the e-mail tab has already sent a code, so this
  // submission does reach AuthPasswordFlowVerify and its scripted error.
  ASSERT_TRUE(await(controller->submitCode(QStringLiteral("111111"))));
  EXPECT_EQ(toasts(true), std::vector<QString>{i18n::tr("flowExpired")});
  EXPECT_EQ(controller->step.value(), ForgotPasswordStep::main);
  EXPECT_TRUE(controller->flowToken.isEmpty());
  EXPECT_EQ(closed, 0);

  // In the account dialog: a session first, closed before the toast.
  const auto session = await(requestPasswordFlowSession({.accountId = std::string("acct-ada")}));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->status, PasswordFlowInitStatus::success);
  ForgotPasswordControllerArgs args;
  args.initialSession = session->session;
  args.showSuccessStep = false;
  args.toastSemanticId = QStringLiteral("account.error.toast");
  posted.clear();
  manager->clearCalls();
  auto dialog = make(args);
  settle(100);
  EXPECT_EQ(dialog->step.value(), ForgotPasswordStep::code);
  EXPECT_TRUE(dialog->chooseChannel);  // two channels: nothing sent by itself
  EXPECT_TRUE(sendMethods().empty());
  ASSERT_TRUE(await(dialog->sendCodeForCurrentChannel()));
  manager->on("AuthPasswordFlowVerify").once(Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid"));
  posted.clear();
  ASSERT_TRUE(await(dialog->submitCode(QStringLiteral("111111"))));
  EXPECT_EQ(closed, 1);
  // posted was cleared just before the submission, so 0 shows that no such toast had been posted
  // when the dialog closed, and the size below shows that exactly one followed.
  EXPECT_EQ(closedAfterToasts, 0);
  ASSERT_EQ(toasts(true).size(), 1u);
  for (const auto& action : posted) {
    if (action.type == UiActionType::commonShowToast) EXPECT_EQ(action.data3.toString(), QStringLiteral("account.error.toast"));
  }
}

// With one channel there is nothing to choose, so the code goes out without a call from the test.
// With showSuccessStep off, onDone runs straight after the password change and the step stays at
// newPassword.
TEST_F(ForgotPasswordControllerTest, ADialogSessionWithOneChannelSendsAtOnceAndFinishesWithoutSuccessStep) {
  const auto session = await(requestPasswordFlowSession({.accountId = std::string("acct-bob")}));
  ASSERT_TRUE(session && session->session);
  ForgotPasswordControllerArgs args;
  args.initialSession = session->session;
  args.showSuccessStep = false;
  auto dialog = make(args);
  pumpUntil([&] { return dialog->codeSent(); }, 0ms);
  EXPECT_EQ(sendMethods(), std::vector<std::int64_t>{2});
  ASSERT_TRUE(await(dialog->submitCode(QString::fromStdString(*book->lastCode("bob@example.com")))));
  ASSERT_TRUE(await(dialog->submitNewPassword(QStringLiteral("fresh-bob"))));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(dialog->step.value(), ForgotPasswordStep::newPassword);
  EXPECT_EQ(book->passwordOf("acct-bob"), "fresh-bob");
}

}  // namespace
}  // namespace app::testing
