// The forced MFA screen, its gate prompt and its logout button: offscreen, against
// the test manager's sessions and sign-in book, on virtual time.
#include "app/shared/modules/mfa_forced/common_forced_mfa_widget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/kit/modal_barrier.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/mfa_forced/forced_mfa_logout_button.h"
#include "app/shared/modules/mfa_forced/mfa_gate_prompt_dialog.h"
#include "app/shared/modules/mfa_setup/common_mfa_setup_widget.h"
#include "app/shared/modules/mfa_verify/common_mfa_verify_widget.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "tests/app/shared/modules/mfa_verify/support/mfa_fixture.h"
#include "tests/app/shared/net/login/login_language.h"

namespace app::testing {
namespace {

using testmanager::MfaGate;
using testmanager::Reply;

// Exercises forced MFA at three levels: the mapping from a flow result to a mode, the screen
// behind the /mfa route, and the logout button alone. The fixture connects the process-wide
// gatekeeper to the login service's flow resume, and its route builder leaves the created widget
// in `forced`, through which the tests look inside the screen. Tests that open the screen first
// add an account to the book and sign in, so that a session exists for the gate to act on.
// Outcomes are read from the stored tokens and pending gate, the current route, the recorded
// logout steps and the manager's call counts.
pb::Auth::FlowResult flowOf(pb::Auth::LoginFlowState state, std::vector<pb::Auth::MfaMethod> methods = {}) {
  pb::Auth::FlowResult result;
  result.set_state(state);
  for (auto method : methods) result.add_availablemfamethods()->set_method(method);
  return result;
}

TEST(ForcedMfaMode, ModeFollowsTheFlowStateAndTheLoadedUser) {
  // `result` is what the flow offers and `own` is what the user already has bound. An empty `mode`
  // means the state is no MFA step, which is a different answer from either mode.
  struct Case {
    const char* name;
    pb::Auth::FlowResult result;
    QString accountId;
    MfaMethods own;
    std::optional<ForcedMfaMode> mode;
  };
  const MfaMethods none;
  const MfaMethods totp{true, {}, {}};
  // The second and fourth rows share the offer and the account; the user's own methods alone turn
  // setup into verify. Without a loaded account those methods say nothing, so the offered list
  // decides, and a list with nothing but the unspecified method counts as no offer and gives
  // setup.
  const Case cases[] = {
      {"setup state", flowOf(pb::Auth::LOGIN_FLOW_MFA_SETUP), {}, none, ForcedMfaMode::setup},
      {"loaded user with no own method", flowOf(pb::Auth::LOGIN_FLOW_MFA_VERIFY, {pb::Auth::MFA_METHOD_TOTP}),
       "acct", none, ForcedMfaMode::setup},
      {"user not loaded, methods offered", flowOf(pb::Auth::LOGIN_FLOW_MFA_VERIFY, {pb::Auth::MFA_METHOD_SMS}), {},
       none, ForcedMfaMode::verify},
      {"loaded user with TOTP", flowOf(pb::Auth::LOGIN_FLOW_MFA_VERIFY, {pb::Auth::MFA_METHOD_TOTP}), "acct", totp,
       ForcedMfaMode::verify},
      {"only unspecified", flowOf(pb::Auth::LOGIN_FLOW_MFA_VERIFY, {pb::Auth::MFA_METHOD_UNSPECIFIED}), {}, none,
       ForcedMfaMode::setup},
      {"challenge required", flowOf(pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED), {}, none, std::nullopt},
      {"authenticated", flowOf(pb::Auth::LOGIN_FLOW_AUTHENTICATED), {}, none, std::nullopt},
  };
  UserModel user;
  for (const Case& c : cases) {
    // One user serves all rows, so both fields are overwritten on each pass and no row inherits
    // the methods of the one before.
    user.accountId = c.accountId;
    user.mfaMethods.set(c.own);
    EXPECT_EQ(CommonForcedMfaWidget::modeFromFlowResult(c.result, &user), c.mode) << c.name;
  }
  // The stored text is exact.
  EXPECT_EQ(forcedMfaModeFromStorage(QStringLiteral("verify")), ForcedMfaMode::verify);
  // The text is neither trimmed nor case-folded, and a mismatch gives no mode rather than a
  // default. Callers choose their own fallback, as the /mfa route below does.
  for (const char* text : {"Verify", " setup", ""}) EXPECT_EQ(forcedMfaModeFromStorage(text), std::nullopt) << text;
}

// `forced` is a plain pointer to the widget the route built last. A test that opens the route
// again must set it to null first, or a wait on it is met at once by the earlier screen.
class ForcedMfaTest : public MfaFixture {
 protected:
  void SetUp() override {
    MfaFixture::SetUp();
    // The gatekeeper outlives a single test, so what an earlier one left is dropped before this
    // fixture's resume callback goes in.
    MfaGatekeeper::instance().reset();
    MfaGatekeeper::instance().setFlowResume([this] { return loginService->flowResume(); });
    navigator->define("/mfa", [this](const QVariant& argument) {
      // The argument carries the stored text of a mode. A missing or unknown text opens the screen
      // in verify mode instead of failing.
      const auto mode = forcedMfaModeFromStorage(argument.toString()).value_or(ForcedMfaMode::verify);
      CommonForcedMfaWidgetProps props;
      props.mode = mode;
      // Completion replaces the whole stack, so a test can take the /home route as proof that
      // onComplete ran.
      props.onComplete = [this] { auto home = navigator->replaceAll("/home"); };
      forced = new CommonForcedMfaWidget(props);
      return forced;
    });
  }
  void TearDown() override {
    // Mirrors SetUp: the gatekeeper, whose callback captures this fixture, is reset before the
    // base class takes its own state down.
    MfaGatekeeper::instance().reset();
    MfaFixture::TearDown();
  }

  // Signed in as "acct-mfa" with a pair the manager issued.
  void signIn() {
    join();
    const auto pair = manager->sessions().issue("acct-mfa");
    userModel->updateToken(QString::fromStdString(pair.accessToken), QString::fromStdString(pair.refreshToken), true);
    settle(50);
  }
  // Returns once the screen exists and has finished loading, so the flow resume has been answered
  // by the time a test looks at the mode.
  void openForced(const QVariant& argument = {}) {
    auto shown = navigator->push("/mfa", argument);
    pumpUntil([&] { return forced != nullptr && !forced->isLoading(); }, 0ms);
    settle(50);
  }
  // Settles first so that pending changes show, then searches the whole window, dialogs included.
  // A hidden widget counts as absent, which the checks against nullptr depend on.
  QWidget* find(const QString& id) {
    settle(30);
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (widget->objectName() == id && widget->isVisible()) return widget;
    }
    return nullptr;
  }
  QStringList logoutSteps() const { return logout->steps; }

  // Being a member, it is constructed before SetUp runs and destroyed after TearDown.
  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  CommonForcedMfaWidget* forced = nullptr;
};

// Follows the whole gate path: a user load is stopped, the prompt appears, its button opens the
// screen, and an accepted passcode brings a new token pair and empties the pending gate.
TEST_F(ForcedMfaTest, GateCodeThenPromptThenPasscodeLandsOnHome) {
  book->addAccount(account(MfaGate::none, {pb::Auth::MFA_METHOD_TOTP}));
  signIn();
  // Read before the gate is set, to show at the end that completion replaced the token instead of
  // keeping it.
  const std::string oldAccess = UserLoginStorage::getAccessToken().toStdString();
  // The account itself has no gate. Setting it on the live session makes the next user load run
  // into it, after a normal sign-in.
  manager->sessions().setMfaGate("acct-mfa", MfaGate::verify);
  std::vector<ForcedMfaMode> prompted;
  MfaGatekeeper::instance().setPresenter([this, &prompted](ForcedMfaMode mode) -> kit::Task<void> {
    prompted.push_back(mode);
    co_await MfaGatePromptDialog::show(mode, [this, mode] {
      // The prompt is closed through a widget inside it, and before the push, so the screen does
      // not open with the prompt still up.
      MfaGatePromptDialog::close(find(QStringLiteral("account.mfa.gate.continue")));
      auto opened = navigator->push("/mfa", storedName(mode));
    });
  });
  EXPECT_EQ(await(userService->getUserInfo()), std::optional(false));  // stopped at the gate
  pumpUntil([&] { return !prompted.empty(); }, 0ms);
  // Comparing the whole list also proves that the stopped call raised a single prompt.
  ASSERT_EQ(prompted, std::vector{ForcedMfaMode::verify});
  EXPECT_EQ(UserLoginStorage::getPendingMfaGate(), QStringLiteral("verify"));

  // Neither a tap beside the prompt nor Escape closes it.
  QWidget* prompt = find(QStringLiteral("account.mfa.gate.dialog.title"));
  ASSERT_NE(prompt, nullptr);
  kit::ModalBarrier* barrier = nullptr;
  // The barrier is found by its type; if several exist, the last in child order is kept.
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<kit::ModalBarrier*>(child)) barrier = found;
  }
  ASSERT_NE(barrier, nullptr);
  // The point lies near the barrier's top left corner, to land beside the prompt.
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
  // Sent to the prompt's own button, so the key starts from inside the dialog, as it would with
  // the focus there.
  QTest::keyClick(find(QStringLiteral("account.mfa.gate.continue")), Qt::Key_Escape);
  settle(50);
  EXPECT_NE(find(QStringLiteral("account.mfa.gate.dialog.title")), nullptr);

  QWidget* go = find(QStringLiteral("account.mfa.gate.continue"));
  ASSERT_NE(go, nullptr);
  QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
  // The screen and its verify part appear at different moments, so the wait covers both pointers,
  // the outer one first.
  pumpUntil([&] { return forced != nullptr && forced->verifyWidget() != nullptr; }, 0ms);
  ASSERT_NE(forced, nullptr);
  ASSERT_NE(forced->verifyWidget(), nullptr);
  // The verify step has no back control when it is forced; logout is offered in its place.
  EXPECT_EQ(find(QStringLiteral("mfa.verify.back")), nullptr);
  EXPECT_NE(find(QStringLiteral("mfa.forced.logout")), nullptr);

  auto* field = qobject_cast<QLineEdit*>(find(QStringLiteral("mfa.verify.code.field")));
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // No submit control is pressed: the last digit completes the code and starts the verification.
  QTest::keyClicks(field, QString::fromStdString(testmanager::totpNow(kTotpSecret)));
  pumpUntil([&] { return navigator->currentRoute() == "/home"; }, 0ms);
  EXPECT_EQ(navigator->currentRoute(), "/home");
  // The pair from signIn came straight from the session store and is not in this list, so the one
  // entry is the pair issued for the passcode.
  ASSERT_EQ(book->issuedTokens().size(), 1u);
  EXPECT_EQ(UserLoginStorage::getAccessToken().toStdString(), book->issuedTokens()[0].accessToken);
  EXPECT_NE(UserLoginStorage::getAccessToken().toStdString(), oldAccess);
  EXPECT_TRUE(UserLoginStorage::getPendingMfaGate().isEmpty());
  // The load stopped at the gate was the first, so two is the lowest count that shows another one
  // after it.
  EXPECT_GE(manager->callCount("UserGet"), 2u);  // the user was reloaded
  EXPECT_EQ(await(userService->getUserInfo()), std::optional(true));
  EXPECT_TRUE(logoutSteps().isEmpty());
}

// Two resume answers that cannot lead on share one way out: a single logout, an emptied pending
// gate and a toast that fits the reason.
TEST_F(ForcedMfaTest, ExpiredResumeAndEmptyTokensLogOutWithTheirToast) {
  struct Case {
    const char* name;
    Reply reply;
    QString toast;
  };
  // The state claims success but no tokens are attached, so there is nothing to sign in with.
  pb::Auth::FlowResult empty;
  empty.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  const Case cases[] = {
      {"expired", Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_expired"),
       i18n::tr(QStringLiteral("flowExpired"))},
      {"authenticated without tokens", Reply::answer(empty), i18n::tr(QStringLiteral("systemErrorTryAgainLater"))},
  };
  book->addAccount(account(MfaGate::none));
  signIn();
  for (const Case& c : cases) {
    // Signed in afresh: the previous case logged out.
    const auto pair = manager->sessions().issue("acct-mfa");
    userModel->updateToken(QString::fromStdString(pair.accessToken), QString::fromStdString(pair.refreshToken), true);
    // Each case expects a count of exactly 1, so the steps recorded by the previous logout go
    // first.
    logout->steps.clear();
    // No gate ran in this test, so the value is stored by hand; otherwise the check that it gets
    // emptied would prove nothing.
    UserLoginStorage::setPendingMfaGate(QStringLiteral("verify"));
    // Must be queued before the push, because the screen asks for the resume as it opens.
    manager->on("AuthFlowResume").once(c.reply);
    forced = nullptr;
    auto shown = navigator->push("/mfa");
    // The logout and the emptying of the gate need not fall in the same moment, so the wait asks
    // for both.
    pumpUntil([&] { return logout->performed() > 0 && UserLoginStorage::getPendingMfaGate().isEmpty(); }, 0ms);
    settle(50);
    EXPECT_EQ(logout->performed(), 1) << c.name;
    EXPECT_TRUE(UserLoginStorage::getPendingMfaGate().isEmpty()) << c.name;
    auto* toast = appui::currentFeedbackToast();
    ASSERT_NE(toast, nullptr) << c.name;
    EXPECT_EQ(toast->label()->text(), c.toast) << c.name;
    EXPECT_EQ(navigator->currentRoute(), "/mfa") << c.name;  // the logout handler leads on
    // The logout lock can still be held after the toast is up. The next case needs it released, or
    // its own logout could meet a busy lock.
    pumpUntil([] { return !LogoutLocker::isBusy(); }, 60s);
    // Reset comes first and the fixture's handler is installed after it, so that the next case's
    // logout is counted there too.
    BaseLogoutHandler::resetProcessState();
    BaseLogoutHandler::setGlobalInstance(logout.get());
  }
}

// Escape has no effect in verify mode or on the setup main step; on the setup code step it goes
// back exactly one step.
TEST_F(ForcedMfaTest, NoArgumentVerifiesAndSetupBackOnlyFromTheCodeStep) {
  auto a = account(MfaGate::none);
  a.setupMethods = {pb::Auth::MFA_METHOD_EMAIL};
  book->addAccount(a);
  signIn();
  // A resume answer that is no MFA step keeps the route's mode.
  manager->on("AuthFlowResume").once(Reply::answer(flowOf(pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED)));
  // No argument names no mode, so the route falls back to verify, and the queued answer must leave
  // that alone.
  openForced();
  EXPECT_EQ(forced->currentMode(), ForcedMfaMode::verify);
  ASSERT_NE(forced->verifyWidget(), nullptr);
  QTest::keyClick(forced, Qt::Key_Escape);
  settle(50);
  EXPECT_EQ(navigator->currentRoute(), "/mfa");
  EXPECT_TRUE(logoutSteps().isEmpty());

  // The gate changes on the same session, and `forced` is cleared so that openForced waits for the
  // new screen.
  manager->sessions().setMfaGate("acct-mfa", MfaGate::setup);
  forced = nullptr;
  openForced(QStringLiteral("setup"));
  ASSERT_NE(forced->setupWidget(), nullptr);
  EXPECT_EQ(find(QStringLiteral("mfa.setup.back")), nullptr);
  CommonMfaSetupController* c = forced->setupWidget()->controller();
  ASSERT_NE(c, nullptr);
  // The send goes through the controller directly; its success moves the step to code, where a
  // back control exists.
  ASSERT_TRUE(await(c->sendBindCode(QStringLiteral("bind@example.com"))));
  settle(50);
  ASSERT_EQ(c->step.value(), MfaSetupStep::code);
  EXPECT_NE(find(QStringLiteral("mfa.setup.back")), nullptr);
  QTest::keyClick(forced, Qt::Key_Escape);
  settle(50);
  EXPECT_EQ(c->step.value(), MfaSetupStep::main);
  // The second Escape starts from the main step, where there is nothing left to go back to.
  QTest::keyClick(forced, Qt::Key_Escape);
  settle(50);
  EXPECT_EQ(c->step.value(), MfaSetupStep::main);
  EXPECT_EQ(navigator->currentRoute(), "/mfa");
}

// Checks that the screen can be worked by keyboard alone.
TEST_F(ForcedMfaTest, TabWalksTabsCodeLogoutAndSendAndSpacePresses) {
  book->addAccount(account(MfaGate::none, {pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_SMS}));
  signIn();
  manager->sessions().setMfaGate("acct-mfa", MfaGate::verify);
  openForced();
  ASSERT_NE(forced->verifyWidget(), nullptr);
  // Index 1 is SMS, behind TOTP. Its page has the send button on which the walk ends.
  forced->verifyWidget()->controller()->changeTab(1);
  settle(100);
  // An identifier may sit on a wrapper around the control that takes the focus, so a focused
  // descendant counts as well.
  auto within = [&](const QString& id) {
    QWidget* target = find(id);
    QWidget* focus = QApplication::focusWidget();
    return target != nullptr && focus != nullptr && (focus == target || target->isAncestorOf(focus));
  };
  QWidget* tabs = find(QStringLiteral("mfa.verify.tab.totp"));
  ASSERT_NE(tabs, nullptr);
  tabs->setFocus(Qt::TabFocusReason);
  const QStringList order = {QStringLiteral("mfa.verify.code.field"), QStringLiteral("mfa.forced.logout"),
                             QStringLiteral("mfa.verify.code.send")};
  for (const QString& id : order) {
    // Up to four presses per stop leave room for other focusable widgets in between, yet end the
    // loop if the target is never reached. The focus carries over from one stop to the next, which
    // is why the order of the list matters.
    for (int i = 0; i < 4 && !within(id); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(within(id)) << id.toStdString();
  }
  // Space presses the focused send button: the code goes out.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  pumpUntil([&] { return manager->callCount("AuthFlowGetChallenge") == 1; }, 0ms);
  EXPECT_EQ(manager->callCount("AuthFlowGetChallenge"), 1u);
}

TEST_F(ForcedMfaTest, LogoutButtonVariantAndConfirmation) {
  // The variant switches between 43 and 44: 44 is the lowest height with the full-size style.
  EXPECT_EQ(ForcedMfaLogoutButton::variantForHeight(43), "secondary-outline-h36");
  EXPECT_EQ(ForcedMfaLogoutButton::variantForHeight(44), "secondary-outline");
  // The window is the parent, so it deletes the button.
  auto* button = new ForcedMfaLogoutButton(44, window.get());
  button->show();
  settle(30);
  // Cancel runs first and must leave the count at 0; confirm on the same button then raises it to
  // 1.
  for (const bool confirm : {false, true}) {
    // The task stays pending while the dialog is open and becomes ready once it is answered, so it
    // is kept here to be waited on.
    auto asked = button->confirmAndLogout();
    settle(50);
    QWidget* answer = find(confirm ? QStringLiteral("mfa.forced.logout.dialog.confirm")
                                   : QStringLiteral("mfa.forced.logout.dialog.cancel"));
    ASSERT_NE(answer, nullptr);
    QTest::keyClick(answer, Qt::Key_Space);
    pumpUntil([&] { return asked.isReady(); }, 0ms);
    EXPECT_EQ(logout->performed(), confirm ? 1 : 0);
  }
}

}  // namespace
}  // namespace app::testing
