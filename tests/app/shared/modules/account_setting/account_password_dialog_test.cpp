// The account password dialog offscreen against the login and user services over
// the test manager: proving the current password, the new-password rules, first
// passwords, fatal flow errors, recovery in the dialog, and when a change signs out.
#include "app/shared/modules/account_setting/account_password_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/account_setting/password_login_session.h"
#include "app/shared/modules/forgot_password/common_forgot_password_widget.h"
#include "tests/app/shared/modules/account_setting/account_setting_fixture.h"
#include "tests/support/test_manager/sign_in_book.h"

namespace accountsetting {
namespace {

using app::AccountPasswordDialog;
using Step = app::AccountPasswordDialogStep;

// Opens the password dialog for a loaded user and takes it through its steps against scripted
// manager answers. A user with a password goes through init, verify and complete, tied together by
// the flow token from init; a user without one starts at the new password and uses
// UserSetPassword. The user must be loaded before open(), because that decides the first step.
// Results are read from the dialog's step and error, the recorded toasts, the calls the manager
// received and the number of sign-outs.
pb::Auth::PasswordFlowInitResult initAnswer(std::int64_t state, std::string token, std::vector<std::int64_t> methods) {
  pb::Auth::PasswordFlowInitResult out;
  out.set_state(state);
  out.set_flowtoken(std::move(token));
  for (auto m : methods) out.add_methods()->set_method(m);
  return out;
}

class PasswordDialogTest : public AccountSettingFixture {
 protected:
  // The task from show() is kept in `running` while the test works on the dialog. Posted work is
  // settled before the lookup, and the result is null when no dialog came up.
  AccountPasswordDialog* open() {
    running = AccountPasswordDialog::show(window.get());
    settle();
    return find<AccountPasswordDialog>();
  }
  // The manager's password flow: init answers `init`, the current password is `current`.
  void scriptFlow(pb::Auth::PasswordFlowInitResult init, std::string current = "old-pass1") {
    manager->on("AuthPasswordFlowInit").reply(Reply::answer(init));
    // The handler runs after this function has returned, so it holds its own copy of `current`. It
    // judges each call by the password sent, which lets one script serve both right and wrong
    // input.
    manager->on("AuthPasswordFlowVerify").handle([current](const testmanager::RecordedCall& call) {
      if (call.request<pb::Auth::PasswordFlowVerifyReq>().oldpassword() != current) {
        return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.password_wrong");
      }
      return Reply::answer(pb::Empty());
    });
    manager->on("AuthPasswordFlowComplete").reply(Reply::answer(pb::Empty()));
  }
  // Sends key events as a user would, so the field's input filter takes part. Tests that only need
  // a value set the text directly.
  void type(QWidget* edit, const QString& text) {
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(edit, text);
    settle();
  }
  // Null when no such control is shown or when it is not a line edit.
  QLineEdit* field(const char* id) { return qobject_cast<QLineEdit*>(named(QString::fromLatin1(id))); }
  std::vector<QString> toasts() const { return toastLog.texts(); }
  // A closed dialog can stay alive, hidden, until its deletion is processed, so hidden counts as
  // closed too.
  bool closed() { return find<AccountPasswordDialog>() == nullptr || !find<AccountPasswordDialog>()->isVisible(); }
  // Replaces only the stored access token. The credential given here ends up in that token, where
  // the dialog's sign-out decision finds it.
  void signInWith(const std::string& credential) {
    const auto pair = manager->sessions().issue("acct-1", credential);
    app::UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
  }

  kit::Task<void> running;
};

TEST_F(PasswordDialogTest, OldPasswordFlowTable) {
  struct Case {
    const char* name;
    pb::Auth::PasswordFlowInitResult init;
    std::optional<std::string> verifyCode;  // the verify call fails with this code
    QString typed;
    Step step;
    bool closes;
    QString toast;
  };
  // Going on takes state 1, a flow token and method 1 in the list: {1, 2} passes and {2, 3} does
  // not. A wrong password or an unusable init answer leaves the dialog open, while an expired flow
  // or exhausted attempts close it. For the closing rows the step is not compared.
  const std::vector<Case> cases = {
      {"right password", initAnswer(1, "f1", {1, 2}), std::nullopt, "old-pass1", Step::setNewPassword, false, {}},
      {"wrong password", initAnswer(1, "f1", {1}), std::nullopt, "nope-nope", Step::oldPassword, false,
       "The old password is incorrect./account.error.toast"},
      {"state 2", initAnswer(2, "f1", {1}), std::nullopt, "old-pass1", Step::oldPassword, false,
       "An unknown system error occurred. Please try again later./account.error.toast"},
      {"empty flow token", initAnswer(1, "", {1}), std::nullopt, "old-pass1", Step::oldPassword, false,
       "An unknown system error occurred. Please try again later./account.error.toast"},
      {"no password method", initAnswer(1, "f1", {2, 3}), std::nullopt, "old-pass1", Step::oldPassword, false,
       "An unknown system error occurred. Please try again later./account.error.toast"},
      {"flow token expired", initAnswer(1, "f1", {1}), "shared.auth.flow_token_expired", "old-pass1", Step::oldPassword,
       true, "The session has expired. Please try again./account.error.toast"},
      {"flow token invalid", initAnswer(1, "f1", {1}), "shared.auth.flow_token_invalid", "old-pass1", Step::oldPassword,
       true, "The session has expired. Please try again./account.error.toast"},
      {"attempts exhausted", initAnswer(1, "f1", {1}), "shared.auth.verification.attempts_exhausted", "old-pass1",
       Step::oldPassword, true, ""},
      {"MFA attempts exhausted", initAnswer(1, "f1", {1}), "shared.auth.mfa.attempts_exhausted", "old-pass1",
       Step::oldPassword, true, ""},
  };
  loadUser(baseInfo());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->resetScripts();
    // resetScripts has also dropped the answer that loadUser installed, so UserGet is scripted
    // again for each row.
    manager->on("UserGet").reply(Reply::answer(baseInfo()));
    scriptFlow(c.init);
    // Has to follow scriptFlow, because it takes the place of the verify handler set there.
    if (c.verifyCode) manager->on("AuthPasswordFlowVerify").reply(Reply::error(grpc::StatusCode::UNAUTHENTICATED, *c.verifyCode));
    // Calls and toasts are emptied for each row; otherwise the check for exactly one init call
    // would count earlier rows.
    manager->clearCalls();
    toastLog.clear();
    AccountPasswordDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->step(), Step::oldPassword);
    dialog->oldPasswordField().setText(c.typed);
    // One submit runs both init and verify, so this single wait covers failures of either call.
    await(finished(dialog->submitOldPassword()));
    settle();
    EXPECT_EQ(closed(), c.closes);
    // The dialog may already be destroyed once it has closed, so its state is read only while it
    // is open.
    if (!c.closes) {
      EXPECT_EQ(dialog->step(), c.step);
      EXPECT_FALSE(dialog->submitting());
      // The typed password stays in the field after a failure, so the user can correct it.
      if (c.step == Step::oldPassword) EXPECT_EQ(dialog->oldPasswordField().text(), c.typed);
    }
    const auto shown = toasts();
    // An empty expected toast has two meanings: for a closing row there must be one error toast
    // whose wording is left open, and for an open row there must be none.
    if (c.toast.isEmpty()) {
      if (c.closes) {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].endsWith("/account.error.toast"));
      } else {
        EXPECT_TRUE(shown.empty());
      }
    } else {
      EXPECT_EQ(shown, std::vector<QString>{c.toast});
    }
    const auto init = manager->calls("AuthPasswordFlowInit");
    ASSERT_EQ(init.size(), 1u);
    const auto req = init[0].request<pb::Auth::PasswordFlowInitReq>();
    EXPECT_EQ(req.accountid(), "acct-1");
    // The account is named by its id alone; the other ways to identify it must stay unset.
    EXPECT_TRUE(req.username().empty() && req.email().empty() && !req.has_phone());
    // A dialog left open would be the first one found by open() in the next row.
    if (!closed()) appui::closeEnclosingDialog(dialog, QVariant());
    settle();
  }
}

TEST_F(PasswordDialogTest, CurrentPasswordIsSentAsTyped) {
  loadUser(baseInfo());
  scriptFlow(initAnswer(1, "f1", {1}), "50% of it");
  AccountPasswordDialog* dialog = open();
  // Blanks and percent signs must get through here, although the new-password field drops them. A
  // password that already exists has to be sent exactly as it is.
  type(field("account.password.old.input"), "50% of it");
  EXPECT_EQ(dialog->oldPasswordField().text(), "50% of it");
  click("account.password.submit");
  // pumpUntil can end without its condition being met, as settle() relies on, so the step is
  // asserted again afterwards.
  pumpUntil([&] { return dialog->step() == Step::setNewPassword; }, 0ms);
  ASSERT_EQ(dialog->step(), Step::setNewPassword);
  const auto verify = manager->calls("AuthPasswordFlowVerify").at(0).request<pb::Auth::PasswordFlowVerifyReq>();
  EXPECT_EQ(verify.oldpassword(), "50% of it");
  EXPECT_EQ(verify.flowtoken(), "f1");
}

TEST_F(PasswordDialogTest, NewPasswordRulesAndTheFieldFilter) {
  pb::User::Info info = baseInfo();
  info.set_haspassword(false);
  loadUser(info);
  AccountPasswordDialog* dialog = open();
  // Without a password there is nothing to prove: the dialog starts at the second step, no
  // password flow is scripted and no recovery entry is offered.
  ASSERT_EQ(dialog->step(), Step::setNewPassword);
  EXPECT_EQ(named("account.recovery.entry"), nullptr);
  // Blanks and percent signs never get in; "#" does, and the rule refuses it.
  type(field("account.password.new.input"), "ab c%d#12");
  EXPECT_EQ(dialog->newPasswordField().text(), "abcd#12");
  struct Rule {
    QString first, second;
    std::optional<QString> error;
  };
  // "abcde" is one character short of the minimum of 6. An empty first field gives no error even
  // though the two differ, so a half-filled form is not reported as a mismatch. The last row uses
  // each permitted sign once.
  const std::vector<Rule> rules = {
      {"abcde", "abcde", "passwordError"},
      {"abcdef", "abcdeg", "confirmPasswordError"},
      {"abc", "abcdefg", "confirmPasswordError"},  // the mismatch is named first
      {"abcd#12", "abcd#12", "passwordError"},
      {"", "abcdef", std::nullopt},
      {"a-b.c_d!e@f$", "a-b.c_d!e@f$", std::nullopt},
  };
  for (const Rule& r : rules) {
    dialog->newPasswordField().setText(r.first);
    dialog->confirmPasswordField().setText(r.second);
    // newPasswordError() returns a key; the readable sentence appears only in the label checked
    // further down.
    EXPECT_EQ(dialog->newPasswordError(), r.error) << r.first.toStdString() << " / " << r.second.toStdString();
  }
  dialog->newPasswordField().setText("abcde");
  dialog->confirmPasswordField().setText("abcde");
  await(finished(dialog->submitNewPassword()));
  settle();
  EXPECT_EQ(dialog->errorText(), "passwordError");
  auto* error = qobject_cast<QLabel*>(named("account.password.new.error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "Enter a 6-128 character password using numbers, letters, and !, @, $, ., _, or -.");
  // The refusal comes from the dialog itself, before a request goes out.
  EXPECT_EQ(manager->callCount("UserSetPassword"), 0);
  // Typing clears it.
  type(field("account.password.confirm.input"), "f");
  // The fields now differ, "abcde" against one more letter, yet no new error appears. Typing only
  // clears the message, and the rules are applied again on the next submit.
  EXPECT_EQ(dialog->errorText(), QString());
}

TEST_F(PasswordDialogTest, FirstPasswordNeverSignsOut) {
  pb::User::Info info = baseInfo();
  info.set_haspassword(false);
  loadUser(info);
  // A password session is the kind that a change signs out, so staying signed in here shows that a
  // first password is exempt.
  signInWith("password");
  manager->on("UserSetPassword").reply(Reply::answer(pb::Empty()));
  AccountPasswordDialog* dialog = open();
  dialog->newPasswordField().setText("secret-1");
  dialog->confirmPasswordField().setText("secret-1");
  settle();
  click("account.password.submit");
  pumpUntil([&] { return closed(); }, 0ms);
  EXPECT_TRUE(closed());
  EXPECT_EQ(manager->calls("UserSetPassword").at(0).request<pb::User::SetPasswordReq>().password(), "secret-1");
  // UserGet is still scripted to answer that no password exists, so the true value has to come
  // from the successful call and not from a reload.
  EXPECT_TRUE(userModel->hasPassword.value());
  EXPECT_EQ(toasts(), std::vector<QString>{"Password set successfully./account.success.toast"});
  // Lets work that is still posted run first, so a sign-out that starts late would be counted.
  settle();
  EXPECT_EQ(logout->performed(), 0);
}

TEST_F(PasswordDialogTest, FailedCompleteKeepsTheStepWithTheManagersMessage) {
  loadUser(baseInfo());
  scriptFlow(initAnswer(1, "f1", {1}));
  // Replaces the success answer from scriptFlow, so it has to come after it. Init and verify still
  // succeed, and only the last call fails.
  manager->on("AuthPasswordFlowComplete").reply(Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.password_reused"));
  AccountPasswordDialog* dialog = open();
  dialog->oldPasswordField().setText("old-pass1");
  await(finished(dialog->submitOldPassword()));
  dialog->newPasswordField().setText("secret-2");
  dialog->confirmPasswordField().setText("secret-2");
  await(finished(dialog->submitNewPassword()));
  settle();
  EXPECT_FALSE(closed());
  EXPECT_EQ(dialog->step(), Step::setNewPassword);
  EXPECT_FALSE(dialog->errorText().isEmpty());
  // The last call must carry the token that init handed out, since that is what links it to the
  // proven password.
  EXPECT_EQ(manager->calls("AuthPasswordFlowComplete").at(0).request<pb::Auth::PasswordFlowCompleteReq>().flowtoken(), "f1");
}

TEST_F(PasswordDialogTest, AChangeSignsOutOnlyAPasswordSession) {
  for (const char* credential : {"password", "code", "google"}) {
    SCOPED_TRACE(credential);
    loadUser(baseInfo());
    signInWith(credential);
    scriptFlow(initAnswer(1, "f1", {1}));
    toastLog.clear();
    // The logout counter runs on through the loop, so each round compares against its own starting
    // value.
    const int before = logout->performed();
    AccountPasswordDialog* dialog = open();
    dialog->oldPasswordField().setText("old-pass1");
    await(finished(dialog->submitOldPassword()));
    dialog->newPasswordField().setText("secret-2");
    dialog->confirmPasswordField().setText("secret-2");
    await(finished(dialog->submitNewPassword()));
    // Sign-out can still be running when the submit task is done; checking earlier could miss it.
    pumpUntil([] { return !app::LogoutLocker::isBusy(); });
    EXPECT_TRUE(closed());
    const bool password = QLatin1String(credential) == QLatin1String("password");
    EXPECT_EQ(toasts(), std::vector<QString>{password ? "Modified successfully, please log in again/account.success.toast"
                                                      : "Password changed successfully./account.success.toast"});
    EXPECT_EQ(logout->performed() - before, password ? 1 : 0);
    if (password) {
      EXPECT_TRUE(logout->steps.contains("message LogoutReason.modifyPassword ok"));
      // The sign-out after a change is local, and no logout request goes to the manager.
      EXPECT_EQ(manager->callCount("AuthLogout"), 0);
    }
    // The password round ended its session, so the next credential needs a new one to start from.
    signIn();
  }
}

TEST_F(PasswordDialogTest, PasswordClaimTable) {
  // Token parts are base64url without padding, so the hand-made payloads have to be encoded the
  // same way to reach the check they are meant for.
  auto b64 = [](const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  };
  struct Case {
    const char* name;
    QString token;
    bool password;
  };
  // Only a three-part token whose middle part is JSON with the text "password" as its credential
  // type counts. The two- and four-part rows carry a valid payload, so the number of parts alone
  // refuses them. Unreadable input gives false, not an error, and is treated as some other kind of
  // session.
  const std::vector<Case> cases = {
      {"password", QString::fromStdString(manager->sessions().issue("a", "password").accessToken), true},
      {"code", QString::fromStdString(manager->sessions().issue("a", "code").accessToken), false},
      {"opaque", QString::fromStdString(manager->sessions().issue("a").accessToken), false},
      {"two parts", "x." + b64(R"({"credential_type":"password"})"), false},
      {"four parts", "x." + b64(R"({"credential_type":"password"})") + ".y.z", false},
      {"payload not JSON", "x." + b64("credential_type=password") + ".y", false},
      {"payload not base64url", QStringLiteral("x.%%%.y"), false},
      {"claim not a text", "x." + b64(R"({"credential_type":1})") + ".y", false},
      {"empty", QString(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::isPasswordLoginToken(c.token), c.password) << c.name;
  }
}

TEST_F(PasswordDialogTest, RecoveryWithoutAChannelSaysSoAndWithAnEmailShowsTheCodeStep) {
  testmanager::SignInBook book(*manager);
  // This account has neither an email nor a phone, so recovery finds no channel and the dialog
  // stays at the old password with a toast.
  book.addAccount({.id = "acct-1", .username = "ada", .password = "old-pass1"});
  loadUser(baseInfo());
  AccountPasswordDialog* dialog = open();
  click("account.recovery.entry");
  pumpUntil([&] { return !dialog->checkingRecovery(); }, 0ms);
  EXPECT_EQ(dialog->step(), Step::oldPassword);
  EXPECT_EQ(toasts(), std::vector<QString>{
                          "Your account has no verification method to update your password. Please bind your phone or "
                          "email or contact us to continue./account.error.toast"});
  // The closed card must be gone before the next is looked up, or the lookup finds it.
  QPointer<AccountPasswordDialog> first = dialog;
  appui::closeEnclosingDialog(dialog, QVariant());
  pumpUntil([&] { return first.isNull(); });
  ASSERT_TRUE(first.isNull());

  testmanager::SignInBook withEmail(*manager);
  withEmail.addAccount({.id = "acct-1", .email = "ada@example.org", .username = "ada", .password = "old-pass1"});
  dialog = open();
  // The delay keeps the check open long enough for the test to see the waiting state. Method 2 is
  // the only one offered, so the dialog has a single channel to go on with.
  manager->on("AuthPasswordFlowInit").reply(Reply::delayed(300ms, Reply::answer(initAnswer(1, "pw-1", {2}))));
  // The code step sends to the only channel at once; refused, it would close the dialog.
  manager->on("AuthPasswordFlowSendCode").reply(Reply::answer(pb::Auth::Code()));
  click("account.recovery.entry");
  EXPECT_TRUE(dialog->checkingRecovery());
  const auto verifying = dialog->findChildren<QLabel*>();
  bool shownVerifying = false;
  // Collects over all labels, because the waiting text has no identifier here to look it up by.
  for (QLabel* l : verifying) shownVerifying |= l->text() == "Verifying account...";
  EXPECT_TRUE(shownVerifying);
  EXPECT_FALSE(dialog->confirmEnabled() && !dialog->checkingRecovery());
  // The delayed answer arrives in real time, so pumping without moving the clock, as in the first
  // half, would not be enough.
  waitReal([&] { return dialog->step() == Step::recovery; });
  ASSERT_EQ(dialog->step(), Step::recovery);
  ASSERT_NE(dialog->recoveryView(), nullptr);
  // The last init call is taken, so one made for the first dialog cannot be mistaken for it.
  EXPECT_TRUE(manager->calls("AuthPasswordFlowInit").back().request<pb::Auth::PasswordFlowInitReq>().accountid() == "acct-1");
}

}  // namespace
}  // namespace accountsetting
