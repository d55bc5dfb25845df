// The account security controller against the real user service and the test
// manager: the unbind guards, the confirmed removals and their toasts, the rename
// checks and the switches.
#include "app/shared/modules/account_setting/common_account_setting_controller.h"

#include "tests/app/shared/modules/account_setting/account_setting_fixture.h"

namespace accountsetting {
namespace {

using app::CommonAccountSettingController;
using app::MfaMethods;
using appbase::UiActionType;

class ControllerTest : public AccountSettingFixture {
 protected:
  // The log is attached before the controller is handed out, so it also holds whatever the first
  // request posts. It gathers actions over the whole test; the tests with case tables use a fresh
  // log for each case instead.
  std::shared_ptr<CommonAccountSettingController> make() {
    auto c = std::make_shared<CommonAccountSettingController>();
    log.attach(c->uiActionBus());
    return c;
  }
  ActionLog log;
};

// What the tap asked of the screen: "confirm:<message key>:<action>" or "refuse:<info key>".
QString askedFor(const ActionLog& log) {
  const auto dialogs = log.of(UiActionType::commonShowDialog);
  // Any count but one comes back as text such as "2 dialogs". It matches no expected value, so a
  // double refusal fails with a readable message.
  if (dialogs.size() != 1) return QStringLiteral("%1 dialogs").arg(dialogs.size());
  const QVariantMap p = dialogs[0].data1.toMap();
  // Only a confirmation names its dialog "confirmUnbind"; anything else is read as a refusal by
  // its info key. A TOTP removal gives "confirm:confirmUnbindTotp:unbindTotp".
  if (p.value("dialog") == "confirmUnbind") {
    return "confirm:" + p.value("message").toString() + ":" + p.value("action").toString();
  }
  return "refuse:" + p.value("info").toString();
}

// Each case sets the account state straight on the user model, makes one request and compares the
// single dialog it leads to.
TEST_F(ControllerTest, GuardsAskForConfirmationOrRefuseOnceAndSendNothing) {
  using M = pb::Auth;
  struct Case {
    const char* name;
    // No value and an empty list are different states: not loaded yet, and loaded with nothing
    // offered. The first refuses to remove a phone or Google even when other ways are bound.
    std::optional<std::vector<pb::Auth::CredentialMethod>> offered;  // none: not loaded
    MfaMethods bound;
    bool apple, google, password, mfa;
    // The request is a member pointer, so one loop can drive all five unbind methods.
    void (CommonAccountSettingController::*request)();
    QString expected;
  };
  const MfaMethods phoneAndEmail{false, "ada@example.org", "13800138000"};
  // A sign-in way counts only when it is both bound and offered. With phone and Google offered and
  // bound, removing either leaves one, so it is confirmed; with Google alone bound, none is left
  // and it is refused. While MFA is on, a second guard wants a factor to remain among TOTP, e-mail
  // and phone: TOTP with e-mail passes, TOTP alone does not. That guard runs first, so a phone
  // that fails both gives one refusal, with the MFA text.
  const std::vector<Case> cases = {
      {"methods not loaded: phone refused", std::nullopt, phoneAndEmail, true, true, true, false,
       &CommonAccountSettingController::requestUnbindPhone, "refuse:disableUnbindWarning"},
      {"methods not loaded: Google refused", std::nullopt, phoneAndEmail, true, true, true, false,
       &CommonAccountSettingController::requestUnbindGoogle, "refuse:disableUnbindWarning"},
      {"methods not loaded: TOTP unaffected", std::nullopt, {true, "", ""}, false, false, true, false,
       &CommonAccountSettingController::requestUnbindTotp, "confirm:confirmUnbindTotp:unbindTotp"},
      {"e-mail not offered does not count", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_USERNAME_PASSWORD}, {false, "a@b.co", ""},
       false, false, true, false, &CommonAccountSettingController::requestUnbindEmail, "refuse:disableUnbindWarning"},
      {"password not offered does not count", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_EMAIL_CODE}, {false, "a@b.co", ""}, false,
       false, true, false, &CommonAccountSettingController::requestUnbindEmail, "refuse:disableUnbindWarning"},
      {"phone and Google of two: phone", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_PHONE_CODE, M::CREDENTIAL_GOOGLE},
       {false, "", "13800138000"}, false, true, false, false, &CommonAccountSettingController::requestUnbindPhone,
       "confirm:confirmUnbindPhone:unbindPhone"},
      {"phone and Google of two: Google", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_PHONE_CODE, M::CREDENTIAL_GOOGLE},
       {false, "", "13800138000"}, false, true, false, false, &CommonAccountSettingController::requestUnbindGoogle,
       "confirm:confirmUnbindGoogleId:unbindGoogle"},
      {"Google alone left", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_PHONE_CODE, M::CREDENTIAL_GOOGLE}, {}, false, true, false,
       false, &CommonAccountSettingController::requestUnbindGoogle, "refuse:disableUnbindWarning"},
      {"Apple with a password", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_APPLE, M::CREDENTIAL_USERNAME_PASSWORD}, {}, true, false,
       true, false, &CommonAccountSettingController::requestUnbindApple, "confirm:confirmUnbindAppleId:unbindApple"},
      {"MFA on, phone the only factor: MFA guard first", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_PHONE_CODE, M::CREDENTIAL_GOOGLE},
       {false, "", "13800138000"}, false, true, false, true, &CommonAccountSettingController::requestUnbindPhone,
       "refuse:disableMfaErrorInfo"},
      {"MFA on, phone the only factor and one sign-in: one refusal", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_PHONE_CODE},
       {false, "", "13800138000"}, false, false, false, true, &CommonAccountSettingController::requestUnbindPhone,
       "refuse:disableMfaErrorInfo"},
      {"MFA on, TOTP and e-mail", std::vector<pb::Auth::CredentialMethod>{}, {true, "a@b.co", ""}, false, false, true, true,
       &CommonAccountSettingController::requestUnbindTotp, "confirm:confirmUnbindTotp:unbindTotp"},
      {"MFA on, TOTP alone", std::vector<pb::Auth::CredentialMethod>{}, {true, "", ""}, false, false, true, true,
       &CommonAccountSettingController::requestUnbindTotp, "refuse:disableMfaErrorInfo"},
      {"MFA on, e-mail and phone of two sign-ins", std::vector<pb::Auth::CredentialMethod>{M::CREDENTIAL_PHONE_CODE, M::CREDENTIAL_EMAIL_CODE},
       phoneAndEmail, false, false, false, true, &CommonAccountSettingController::requestUnbindEmail,
       "confirm:confirmUnbindEmail:unbindEmail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.offered) offer(*c.offered); else offerNothingLoaded();
    // All five values and the offer are written in each round, so nothing carries over from the
    // case before.
    userModel->mfaMethods.set(c.bound);
    userModel->appleBound.set(c.apple);
    userModel->googleBound.set(c.google);
    userModel->hasPassword.set(c.password);
    userModel->mfaEnabled.set(c.mfa);
    // Setting up may have made calls, so the record is cleared here and the zero below counts this
    // request alone.
    manager->clearCalls();
    ActionLog fresh;
    auto controller = std::make_shared<CommonAccountSettingController>();
    fresh.attach(controller->uiActionBus());
    ((*controller).*c.request)();
    // Settling first gives a second dialog or a stray call time to show up before the checks.
    settle();
    EXPECT_EQ(askedFor(fresh), c.expected);
    // The guards only ask. The removal is sent later, when the confirmed action text reaches
    // handleConfirmedAction.
    EXPECT_EQ(manager->callCount(), 0);
  }
}

TEST_F(ControllerTest, RefusalPayloadIsTheWarningOfTheAccountScreens) {
  auto c = make();
  c->requestUnbindPhone();  // nothing loaded, nothing bound
  const QVariantMap p = log.of(UiActionType::commonShowDialog).at(0).data1.toMap();
  EXPECT_EQ(p.value("title"), "disableMfaError");
  EXPECT_EQ(p.value("level"), "error");
  EXPECT_EQ(p.value("semanticIdentifier"), "account.warning.dialog");
  EXPECT_EQ(p.value("messageSemanticIdentifier"), "account.warning.dialog.message");
  // A confirmation carries the action to run afterwards; a refusal has nothing to run, so the key
  // must be absent and not merely empty.
  EXPECT_FALSE(p.contains("action"));
}

TEST_F(ControllerTest, ConfirmedActionTextsMatchExactly) {
  auto c = make();
  // These are near misses of "unbindPhone", an empty text and an action of another kind. Each must
  // finish without a call or a toast, so matching by prefix or without regard to capitals would
  // break this test.
  for (const char* text : {"", "unbindphone", "UnbindPhone", "unbind", "deleteAccount"}) {
    SCOPED_TRACE(text);
    await(finished(c->handleConfirmedAction(QString::fromLatin1(text))));
  }
  EXPECT_EQ(manager->callCount(), 0);
  EXPECT_TRUE(log.actions.empty());
}

TEST_F(ControllerTest, UnbindResultsBecomeTheirToasts) {
  struct Case {
    const char* action;
    const char* rpc;
    Reply reply;
    // Written as message key, error flag and semantic identifier, joined by slashes.
    QString toast;
  };
  // One failure carries an error code and the other only a bare status. Both end in the same
  // "unbindFailed" toast, so the server's own text does not reach the user here.
  const std::vector<Case> cases = {
      {"unbindPhone", "AuthUnbindPhone", Reply::answer(pb::Empty()), "unbindSuccess/false/account.success.toast"},
      {"unbindEmail", "AuthUnbindEmail", Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "shared.resource.gone"),
       "unbindFailed/true/account.error.toast"},
      {"unbindApple", "AuthUnbindAppleId", Reply::answer(pb::Empty()), "unbindSuccess/false/account.success.toast"},
      {"unbindGoogle", "AuthUnbindGoogleId", Reply::status(grpc::StatusCode::INTERNAL, "boom"),
       "unbindFailed/true/account.error.toast"},
  };
  loadUser(baseInfo());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    manager->on(c.rpc).reply(c.reply);
    manager->clearCalls();
    ActionLog fresh;
    auto controller = std::make_shared<CommonAccountSettingController>();
    fresh.attach(controller->uiActionBus());
    await(finished(controller->handleConfirmedAction(QString::fromLatin1(c.action))));
    const auto toasts = fresh.of(UiActionType::commonShowToast);
    // Exactly one toast is required, and the test stops here otherwise because the next line reads
    // the first entry.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].data1.toString() + "/" + (toasts[0].data2.toBool() ? "true" : "false") + "/" +
                  toasts[0].data3.toString(),
              c.toast);
    const auto sent = manager->calls(c.rpc);
    ASSERT_FALSE(sent.empty());
    // The removal must go out under the signed-in user's token.
    EXPECT_EQ(sent[0].authorization(), std::optional<std::string>(token.toStdString()));
  }
}

// The success toast has to wait for the refreshed user info, or the user would read
// "unbindSuccess" above a row that still shows TOTP as bound.
TEST_F(ControllerTest, TotpUnbindShowsItsToastOnlyAfterTheRowChanged) {
  pb::User::Info info = baseInfo();
  info.set_totp(true);
  loadUser(info);
  info.set_totp(false);
  // The refresh is 30 ms slower than the unbind answer. A toast shown straight after the unbind
  // would therefore still find TOTP on in the model.
  manager->on("UserGet").reply(Reply::delayed(30ms, Reply::answer(info)));
  manager->on("AuthUnbindTotp").reply(Reply::answer(pb::Empty()));
  auto c = std::make_shared<CommonAccountSettingController>();
  // Starts without a value, so a toast that never came is told apart from one that came while TOTP
  // was off.
  std::optional<bool> totpAtToast;
  auto sub = c->uiActionBus().on(
      UiActionType::commonShowToast,
      [&](const QVariant& key, const QVariant&, const QVariant&) {
        // The model is read inside the callback, at the moment of the toast. Reading it after the
        // await would miss a toast that came too early.
        if (key == "unbindSuccess") totpAtToast = userModel->mfaMethods.value().totp;
      },
      this);
  await(finished(c->handleConfirmedAction("unbindTotp")));
  EXPECT_EQ(totpAtToast, std::optional<bool>(false));
  // The service's refresh was joined, not repeated.
  EXPECT_EQ(manager->callCount("UserGet"), 2);
}

TEST_F(ControllerTest, RenameChecksInOrderAndSendsTheTrimmedName) {
  loadUser(baseInfo());  // "ada"
  auto c = make();
  struct Case {
    const char* name;
    QString typed;
    bool allowRename;
    bool success;
    QString message;
  };
  // None of these may reach the server. Four are refused with a message, while the current name
  // with spaces around it counts as a success, since "  ada " trims to "ada" and there is nothing
  // to change.
  const std::vector<Case> noCall = {
      {"blank", "   ", true, false, "enterCorrectUserName"},
      {"37 characters", QString(37, u'a'), true, false, "enterCorrectUserName"},
      {"a character outside the pattern", "ada#1", true, false, "enterCorrectUserName"},
      {"the current name after trimming", "  ada ", true, true, {}},
      {"renaming not allowed", "grace", false, false, "renameFailed"},
  };
  for (const Case& k : noCall) {
    SCOPED_TRACE(k.name);
    userModel->allowRename.set(k.allowRename);
    const auto result = await(c->renameUsernameWithResult(k.typed));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->isSuccess, k.success);
    // A missing message and an empty one compare equal here, which is what the successful case
    // relies on.
    EXPECT_EQ(result->message.value_or(QString()), k.message);
  }
  // Checked once after the loop, so it covers all five cases together.
  EXPECT_EQ(manager->callCount("UserRename"), 0);

  // The last case left renaming switched off, so it has to be allowed again before the real
  // rename.
  userModel->allowRename.set(true);
  manager->on("UserRename").reply(Reply::answer(pb::Empty()));
  // Chinese letters, an underscore and a digit pass the pattern that refused "#". The spaces
  // around them are removed before sending.
  const auto renamed = await(c->renameUsernameWithResult(QStringLiteral("  格蕾丝_2 ")));
  ASSERT_TRUE(renamed && renamed->isSuccess);
  const auto calls = manager->calls("UserRename");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request<pb::User::RenameReq>().newusername(), "格蕾丝_2");
  // The rename answer is empty, so the new name cannot have come from it; the model has to take
  // the trimmed name that was sent.
  EXPECT_EQ(userModel->userName.value(), QStringLiteral("格蕾丝_2"));
}

TEST_F(ControllerTest, RenameFailuresKeepTheirCodes) {
  loadUser(baseInfo());
  auto c = make();
  // A network failure in any capitals reads as a delay and keeps the code it had.
  manager->on("UserRename").reply(Reply::status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"));
  auto slow = await(c->renameUsernameWithResult("grace"));
  ASSERT_TRUE(slow);
  EXPECT_FALSE(slow->isSuccess);
  EXPECT_EQ(slow->message, std::optional<QString>("networkSlowRetryLater"));
  // A bare status brings no error code, and none is made up for it: the delay shows only in the
  // message.
  EXPECT_FALSE(slow->errorCode.has_value());

  // Drops the timeout script so that the second rename meets only the name conflict.
  manager->resetScripts();
  manager->on("UserRename").reply(Reply::error(grpc::StatusCode::ALREADY_EXISTS, "shared.account.name_already_exists"));
  auto taken = await(c->renameUsernameWithResult("grace"));
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->isSuccess);
  // The code is passed on unchanged, so the caller can tell a taken name from other failures.
  EXPECT_EQ(taken->errorCode, std::optional<QString>("shared.account.name_already_exists"));
  // Neither failure may touch the model, so the name is still the loaded one after both attempts.
  EXPECT_EQ(userModel->userName.value(), "ada");
  for (const QString& t : idToasts.toasts) EXPECT_TRUE(t.endsWith("/account.error.toast")) << t.toStdString();

  // The match ignores capitals and looks inside the text, so "NOT ready" is found within a longer
  // message. A missing message or an ordinary refusal, such as a name already in use, must not
  // read as a network problem.
  EXPECT_TRUE(CommonAccountSettingController::isNetworkRenameError(QStringLiteral("grpc client is NOT ready")));
  EXPECT_TRUE(CommonAccountSettingController::isNetworkRenameError(QStringLiteral("SocketException: reset")));
  EXPECT_FALSE(CommonAccountSettingController::isNetworkRenameError(std::nullopt));
  EXPECT_FALSE(CommonAccountSettingController::isNetworkRenameError(QStringLiteral("Username already exists.")));
}

TEST_F(ControllerTest, SwitchesSendTheirRequests) {
  loadUser(baseInfo());
  auto c = make();
  manager->on("UserUpdateMfa").reply(Reply::answer(pb::Empty()));
  manager->on("UserUpdateZeroLog").reply(Reply::answer(pb::Empty()));
  await(finished(c->requestToggleMfa(true)));
  await(finished(c->requestToggleMfa(false)));
  // Unlike the MFA request, this one returns whether it worked, so the result itself is compared.
  EXPECT_EQ(await(c->requestToggleZeroLog(true)), std::optional<bool>(true));
  const auto mfa = manager->calls("UserUpdateMfa");
  // The order matters as well as the count: the first request must switch MFA on and the second
  // off.
  ASSERT_EQ(mfa.size(), 2u);
  EXPECT_TRUE(mfa[0].request<pb::User::UpdateMfaReq>().enabled());
  EXPECT_FALSE(mfa[1].request<pb::User::UpdateMfaReq>().enabled());
  EXPECT_TRUE(userModel->zeroLogEnabled.value());
  // Zero-log and logging are opposites, so turning zero-log on must end with logging switched off.
  EXPECT_EQ(loggingSwitches.back(), false);
  // Switches that succeed stay quiet.
  EXPECT_TRUE(log.of(UiActionType::commonShowToast).empty());
}

}  // namespace
}  // namespace accountsetting
