// The account security screen offscreen against the real services over the test
// manager: which rows show, masks, inline rename by keyboard, Apple and Google
// binds with their wait dialog, dialog routing, the switches and deletion.
#include "app/shared/modules/account_setting/common_account_setting_widget.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include "app/component_kit/components/mmodal/mmodal_text.h"
#include "app/component_kit/components/mswitch/mswitch.h"
#include "app/shared/common/ui/dialogs/delete_account_dialog.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/account_setting/common_account_setting_dialog.h"
#include "app/shared/net/logout/logout_locker.h"
#include "tests/app/shared/modules/account_setting/account_setting_fixture.h"

namespace accountsetting {
namespace {

using app::CommonAccountSettingWidget;

// Each test scripts the user's data, puts the screen on the navigator and works it through object
// names, as clicks or as keys. What the screen shows follows the shared user model, so tests
// change the account either with a new answer from the manager or by setting the model directly.
class ScreenTest : public AccountSettingFixture {
 protected:
  // Scripts UserGet before the screen exists, because the screen's data comes from that answer.
  // The route hands back the one screen made here, so it is good for a single push.
  CommonAccountSettingWidget* show(pb::User::Info info = baseInfo()) {
    manager->on("UserGet").reply(Reply::answer(info));
    auto* screen = new CommonAccountSettingWidget;
    navigator->define("/account", [screen](const QVariant&) { return screen; });
    auto pushed = navigator->push("/account");
    // The account id in the model is the sign that the answer has arrived. An info passed in must
    // therefore keep the id of baseInfo(), or this wait does not see its condition met.
    pumpUntil([&] { return userModel->accountId == "acct-1"; }, 0ms);
    settle();
    return screen;
  }
  QString rightText(const char* name) {
    auto* label = qobject_cast<QLabel*>(named(QString::fromLatin1(name)));
    return label != nullptr ? label->text() : QStringLiteral("<none>");
  }
  bool shown(const char* name) { return named(QString::fromLatin1(name)) != nullptr; }
  // The widget gets the focus the way Tab would give it and then the key. The ASSERT leaves only
  // this helper, so after a missing widget the test itself goes on with its next line.
  void press(const char* name, int key) {
    QWidget* w = named(QString::fromLatin1(name));
    ASSERT_NE(w, nullptr) << name;
    w->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w, static_cast<Qt::Key>(key));
    settle();
  }
  // The name belongs to a slot around the switch, not to the switch. The result is null when the
  // slot is missing or holds no switch, as the lookup goes through its children.
  tolm::MSwitch* switchOf(const char* name) {
    QWidget* slot = named(QString::fromLatin1(name));
    return slot != nullptr ? slot->findChild<tolm::MSwitch*>() : nullptr;
  }
};

// The account has a phone, an e-mail and Google bound from the start, yet those rows stay hidden
// until the manager's methods are known. The authenticator row does not wait for them. Once the
// methods are offered the rows appear with the bindings masked.
TEST_F(ScreenTest, RowsFollowTheManagersMethodsAndMaskTheBindings) {
  pb::User::Info info = baseInfo();
  info.mutable_phone()->set_countrycode("86");
  info.mutable_phone()->set_number("13800138000");
  info.set_email("ada.lovelace@example.org");
  info.mutable_google()->set_bound(true);
  offerNothingLoaded();
  show(info);
  for (const char* row : {"account.phone.row", "account.email.row", "account.apple.row", "account.google.row"}) {
    EXPECT_FALSE(shown(row)) << row;
  }
  EXPECT_TRUE(shown("account.totp.row"));
  EXPECT_EQ(rightText("account.totp.value"), "Not Bound");
  EXPECT_TRUE(shown("account.totp.bind.entry"));

  offerAll();
  settle();
  for (const char* row : {"account.phone.row", "account.email.row", "account.apple.row", "account.google.row"}) {
    EXPECT_TRUE(shown(row)) << row;
  }
  // The first three and last four digits stay readable and the four between are hidden:
  // 13800138000 becomes 138****8000, with the country code in front.
  EXPECT_EQ(rightText("account.phone.value"), "+86 138****8000");
  EXPECT_NE(rightText("account.email.value"), "ada.lovelace@example.org");
  EXPECT_TRUE(rightText("account.email.value").contains("*"));
  EXPECT_EQ(rightText("account.google.value"), "Bound");
  EXPECT_TRUE(shown("account.google.unbind.entry"));
  EXPECT_EQ(rightText("account.password.status"), "Configured");

  // A number that brings its own "+" gets no second prefix.
  userModel->mfaMethods.set({false, "ada.lovelace@example.org", "+8613800138000"});
  settle();
  EXPECT_EQ(rightText("account.phone.value"), "+86 138****8000");
}

// One answer changes many values in the model, and each could announce itself. The screen has to
// gather these notices and rebuild once; a rebuild for each would also replace widgets in use
// several times over.
TEST_F(ScreenTest, ModelNoticesOfOneAnswerRebuildTheSectionsOnce) {
  offerAll();
  auto* screen = show();
  pb::User::Info changed = baseInfo();
  changed.set_username("grace");
  changed.set_haspassword(false);
  changed.mutable_phone()->set_countrycode("1");
  changed.mutable_phone()->set_number("2025550123");
  changed.set_email("grace@example.org");
  changed.set_totp(true);
  changed.mutable_apple()->set_bound(true);
  changed.mutable_google()->set_bound(true);
  changed.set_mfaenabled(true);
  changed.set_allowzerolog(true);
  changed.set_zerologenabled(true);
  changed.set_allowdelete(false);
  // Opening the screen has already built the sections, so only the difference is compared.
  const int before = screen->sectionBuilds();
  loadUser(changed);
  settle();
  EXPECT_EQ(screen->sectionBuilds() - before, 1);
  EXPECT_EQ(rightText("account.username.value"), "grace");
  // The new answer forbids deletion, and the same single rebuild takes the bottom button away.
  EXPECT_EQ(screen->bottomDeactivateButton(), nullptr);
}

// Walks through a whole rename: open with Enter, an unchanged name, a blank one, a padded one, the
// save, and a second edit left with Escape. Save is offered only for a name that differs from the
// current one and is not blank.
TEST_F(ScreenTest, RenameByKeyboard) {
  offerAll();
  auto* screen = show();
  manager->on("UserRename").reply(Reply::answer(pb::Empty()));
  press("account.username.edit", Qt::Key_Return);
  ASSERT_TRUE(screen->isEditingUsername());
  QLineEdit* field = screen->usernameField();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "ada");
  EXPECT_FALSE(screen->canSaveUsername());  // unchanged
  field->selectAll();
  QTest::keyClicks(field, "   ");
  settle();
  EXPECT_FALSE(screen->canSaveUsername());  // blank
  // The field is fetched again because an edit rebuilds the row with a new one; the pointer from
  // before settle() must not be used any longer.
  field = screen->usernameField();
  field->selectAll();
  QTest::keyClicks(field, " grace ");
  settle();
  EXPECT_TRUE(screen->canSaveUsername());
  QTest::keyClick(screen->usernameField(), Qt::Key_Return);  // Enter never saves
  settle();
  EXPECT_EQ(manager->callCount("UserRename"), 0);
  EXPECT_TRUE(screen->isEditingUsername());
  click("account.username.save");
  pumpUntil([&] { return !screen->isSavingUsername(); }, 0ms);
  settle();
  EXPECT_FALSE(screen->isEditingUsername());
  // The name was typed as " grace " and goes out without its blanks.
  EXPECT_EQ(manager->calls("UserRename").at(0).request<pb::User::RenameReq>().newusername(), "grace");
  // Each entry is the message, a slash and the toast's id, so this checks both and that no other
  // toast was shown.
  EXPECT_EQ(toastLog.texts(), std::vector<QString>{"Renamed successfully./account.success.toast"});
  EXPECT_EQ(rightText("account.username.value"), "grace");
  EXPECT_FALSE(appui::LoadingOverlay::isShown());

  // Escape leaves edit mode without a call.
  press("account.username.edit", Qt::Key_Space);
  ASSERT_TRUE(screen->isEditingUsername());
  QTest::keyClick(screen->usernameField(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(screen->isEditingUsername());
  // Still the one call of the first edit: Escape sent nothing.
  EXPECT_EQ(manager->callCount("UserRename"), 1);
}

// Each key rebuilds the row with a new field: the caret stays where the user typed.
TEST_F(ScreenTest, RenameKeepsTheCaretWhereTheUserTypes) {
  offerAll();
  auto* screen = show();
  screen->beginEditUsername("ada");
  settle();
  // Starting from "ada" with the caret after the first letter: x gives "axda", y gives "axyda"
  // with the caret at 3, Left moves it to 2, and z gives "axzyda" with the caret back at 3. A
  // caret lost to the end or the start would give another text.
  screen->usernameField()->setCursorPosition(1);
  const int builds = screen->sectionBuilds();
  for (Qt::Key key : {Qt::Key_X, Qt::Key_Y, Qt::Key_Left, Qt::Key_Z}) {
    QTest::keyClick(screen->usernameField(), key);
    // Settling after each key lets the rebuild happen in between, so the next key meets the new
    // field.
    settle();
  }
  // Three of the four keys change the text; Left moves the caret only and need not rebuild
  // anything.
  EXPECT_GE(screen->sectionBuilds() - builds, 3) << "every edit rebuilt the row";
  EXPECT_EQ(screen->usernameField()->text(), "axzyda");
  EXPECT_EQ(screen->usernameField()->cursorPosition(), 3);
  EXPECT_TRUE(screen->usernameField()->hasFocus());
}

// A name taken by someone else is known only to the manager, so the call is made and fails. Edit
// mode and the typed name survive the failure, and the toast shows the text for the manager's
// code, so the user can correct the name instead of typing it again.
TEST_F(ScreenTest, AFailedRenameKeepsTheTypedNameAndShowsTheCodesText) {
  offerAll();
  auto* screen = show();
  manager->on("UserRename").reply(Reply::error(grpc::StatusCode::ALREADY_EXISTS, "shared.account.name_already_exists"));
  screen->beginEditUsername("ada");
  settle();
  screen->usernameField()->selectAll();
  QTest::keyClicks(screen->usernameField(), "grace");
  settle();
  click("account.username.save");
  pumpUntil([&] { return !screen->isSavingUsername(); }, 0ms);
  settle();
  EXPECT_TRUE(screen->isEditingUsername());
  EXPECT_EQ(screen->usernameField()->text(), "grace");
  ASSERT_EQ(toastLog.toasts.size(), 1u);
  EXPECT_EQ(toastLog.toasts[0].message, "Username already exists.");
  EXPECT_EQ(toastLog.toasts[0].id, std::optional<QString>("account.error.toast"));
}

// A name the rule refuses says why, sends nothing and stays in edit mode; Cancel
// and a saved name give the keyboard back to the name's edit control.
TEST_F(ScreenTest, ARefusedNameSaysWhyAndTheEditGivesTheKeyboardBack) {
  offerAll();
  auto* screen = show();
  manager->on("UserRename").reply(Reply::answer(pb::Empty()));
  // Focus is compared by object name, because the edit control may be a new widget after a rebuild
  // and an old pointer would say nothing.
  const auto focusedName = [] {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? w->objectName() : QStringLiteral("<none>");
  };
  // One name for each way to break the rule: a blank inside, a single character where two are the
  // least, and a sign that is not in the list.
  for (const QString refused : {"ada lovelace", "a", "ada#1"}) {
    SCOPED_TRACE(refused.toStdString());
    // Emptied before each name, since the wait below ends on the first toast and would otherwise
    // end on the one from the name before.
    toastLog.toasts.clear();
    press("account.username.edit", Qt::Key_Return);
    ASSERT_TRUE(screen->isEditingUsername());
    screen->usernameField()->selectAll();
    QTest::keyClicks(screen->usernameField(), refused);
    settle();
    press("account.username.save", Qt::Key_Return);
    // Not saving is also true before the save has begun, so the toast is waited for as well.
    pumpUntil([&] { return !screen->isSavingUsername() && !toastLog.toasts.empty(); }, 0ms);
    settle();
    EXPECT_TRUE(screen->isEditingUsername());
    EXPECT_EQ(screen->usernameField()->text(), refused);
    EXPECT_EQ(toastLog.texts(),
              std::vector<QString>{"Enter 2-36 characters using Chinese characters, letters, numbers, and !, @, $, ., "
                                   "_, or -./account.error.toast"});
    press("account.username.cancel", Qt::Key_Return);
    EXPECT_FALSE(screen->isEditingUsername());
    EXPECT_EQ(focusedName(), "account.username.edit");
  }
  // All three names were refused on this side, so the manager never heard of them.
  EXPECT_EQ(manager->callCount("UserRename"), 0);

  // Escape ends the edit the same way.
  press("account.username.edit", Qt::Key_Space);
  QTest::keyClick(screen->usernameField(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(focusedName(), "account.username.edit");

  // A saved name: the keyboard is back on the edit control too.
  press("account.username.edit", Qt::Key_Space);
  screen->usernameField()->selectAll();
  QTest::keyClicks(screen->usernameField(), "grace");
  settle();
  press("account.username.save", Qt::Key_Return);
  // The call count is part of the condition because the saving flag is down both before the save
  // starts and after it ends.
  pumpUntil([&] { return !screen->isSavingUsername() && manager->callCount("UserRename") == 1; }, 0ms);
  settle();
  EXPECT_FALSE(screen->isEditingUsername());
  EXPECT_EQ(focusedName(), "account.username.edit");
}

// Both switches answer Space and Enter as a click; the keyboard comes back to the
// switch after its question and after the request.
TEST_F(ScreenTest, SwitchesWorkByKeyboardAndKeepTheKeyboard) {
  pb::User::Info info = baseInfo();
  info.set_allowzerolog(true);
  offerAll();
  show(info);
  manager->on("UserUpdateMfa").reply(Reply::answer(pb::Empty()));
  manager->on("UserUpdateZeroLog").reply(Reply::answer(pb::Empty()));
  const auto focusedName = [] {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? w->objectName() : QStringLiteral("<none>");
  };
  // Sends the key to the widget that has the focus, not to a named one. Each step therefore also
  // depends on the focus having arrived where the step before should have put it.
  const auto keyOnFocused = [&](Qt::Key key) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), key);
    settle();
  };

  // MFA on by Space: asked first; Escape answers no and the switch has the keyboard.
  switchOf("account.mfa.switch")->setFocus(Qt::TabFocusReason);
  keyOnFocused(Qt::Key_Space);
  ASSERT_NE(named("account.mfa.enable.dialog"), nullptr);
  keyOnFocused(Qt::Key_Escape);
  EXPECT_EQ(named("account.mfa.enable.dialog"), nullptr);
  EXPECT_EQ(manager->callCount("UserUpdateMfa"), 0);
  EXPECT_EQ(focusedName(), "account.mfa.switch");

  // Zero-log on by Enter, confirmed by Enter: sent, and the switch has the keyboard.
  switchOf("account.zero_log.switch")->setFocus(Qt::TabFocusReason);
  keyOnFocused(Qt::Key_Return);
  ASSERT_NE(named("account.zero_log.enable.dialog"), nullptr);
  named("account.zero_log.enable.confirm")->setFocus(Qt::TabFocusReason);
  keyOnFocused(Qt::Key_Return);
  // The switch is judged after the model has changed, which is when a rebuild could take the focus
  // from it.
  pumpUntil([&] { return userModel->zeroLogEnabled.value(); }, 0ms);
  settle();
  EXPECT_EQ(manager->callCount("UserUpdateZeroLog"), 1);
  EXPECT_EQ(focusedName(), "account.zero_log.switch");

  // MFA off by Enter: no question, sent at once.
  info.set_mfaenabled(true);
  // A new answer with MFA on turns the switch on without a request, so the count of update calls
  // is still zero before the key.
  loadUser(info);
  settle();
  switchOf("account.mfa.switch")->setFocus(Qt::TabFocusReason);
  // This is the Enter of the number pad; the zero-log step above used the main Return key, and
  // both have to work.
  keyOnFocused(Qt::Key_Enter);
  pumpUntil([&] { return manager->callCount("UserUpdateMfa") == 1; }, 0ms);
  settle();
  EXPECT_FALSE(manager->calls("UserUpdateMfa").at(0).request<pb::User::UpdateMfaReq>().enabled());
  EXPECT_EQ(focusedName(), "account.mfa.switch");
}

// The sign-in stays pending until the test completes it, which leaves room for a second tap and a
// cancel. The second tap must not start another sign-in. After the cancel the attempt is dead: a
// token that still arrives is dropped without a bind call and without a toast.
TEST_F(ScreenTest, GoogleDoubleTapMakesOneAttemptAndCancelDropsTheLateToken) {
  offerAll();
  auto* screen = show();
  click("account.google.bind.entry");
  click("account.google.bind.entry");
  EXPECT_EQ(google->calls, 1);
  EXPECT_TRUE(screen->googleBindLoading.value());
  EXPECT_TRUE(screen->bindCancelDialogOpen());
  click("account.bind.wait.cancel");
  EXPECT_FALSE(screen->googleBindLoading.value());
  EXPECT_FALSE(screen->bindCancelDialogOpen());
  google->completeWithToken("late-token");
  settle();
  EXPECT_EQ(manager->callCount("AuthBindGoogleId"), 0);
  EXPECT_TRUE(toastLog.toasts.empty());
}

// A bind runs in steps: sign in with the provider, send the token to the manager, load the user
// again. The rows end it at different steps, and each checks that the wait dialog is gone and that
// the user hears about it as often as expected, which for a cancel is not at all.
TEST_F(ScreenTest, BindOutcomes) {
  struct Case {
    const char* name;
    bool apple;
    testsupport::SignInMode mode;
    // Empty in the rows where the sign-in yields no token, since the manager is then not asked to
    // bind.
    std::optional<Reply> bindReply;
    // What the user data say after the bind. The success toast depends on it: the row whose bind
    // call succeeds while the account still reads as unbound shows none.
    bool boundAfter;
    std::vector<QString> toasts;
    // Errors of a manager call are shown by the call layer through another sink. The manager error
    // row expects one there and none from the screen, so the user does not see the same failure
    // twice.
    size_t callLayerToasts;
  };
  const std::vector<Case> cases = {
      {"Google bound", false, testsupport::SignInMode::token, Reply::answer(pb::Empty()), true,
       {"Bound successfully./account.success.toast"}, 0},
      {"Google success, still unbound", false, testsupport::SignInMode::token, Reply::answer(pb::Empty()), false, {}, 0},
      {"Google unavailable", false, testsupport::SignInMode::unavailable, std::nullopt, false,
       {"Unable to connect to Google services on the current network. Check your network settings, refresh the page, "
        "and try again./account.error.toast"},
       0},
      {"Google cancelled", false, testsupport::SignInMode::cancel, std::nullopt, false, {}, 0},
      {"Google manager error", false, testsupport::SignInMode::token,
       Reply::error(grpc::StatusCode::ALREADY_EXISTS, "shared.resource.already_exists"), false, {}, 1},
      {"Apple bound", true, testsupport::SignInMode::token, Reply::answer(pb::Empty()), true,
       {"Bound successfully./account.success.toast"}, 0},
      {"Apple in progress", true, testsupport::SignInMode::inProgress, std::nullopt, false, {}, 0},
      {"Apple failure", true, testsupport::SignInMode::unavailable, std::nullopt, false,
       {"Binding failed./account.error.toast"}, 0},
  };
  offerAll();
  auto* screen = show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    google->mode = c.mode;
    apple->mode = c.mode;
    const char* rpc = c.apple ? "AuthBindAppleId" : "AuthBindGoogleId";
    if (c.bindReply) manager->on(rpc).reply(*c.bindReply);
    pb::User::Info after = baseInfo();
    if (c.apple) after.mutable_apple()->set_bound(c.boundAfter); else after.mutable_google()->set_bound(c.boundAfter);
    // In place before the click, because the load after a successful bind reads it.
    manager->on("UserGet").reply(Reply::answer(after));
    toastLog.clear();
    idToasts.toasts.clear();
    click(c.apple ? "account.apple.bind.entry" : "account.google.bind.entry");
    // Each provider has its own loading flag, so the one that belongs to the button pressed is
    // watched.
    pumpUntil([&] { return !(c.apple ? screen->appleBindLoading : screen->googleBindLoading).value(); }, 0ms);
    settle();
    EXPECT_FALSE(screen->bindCancelDialogOpen());
    EXPECT_EQ(toastLog.texts(), c.toasts);
    EXPECT_EQ(idToasts.toasts.size(), c.callLayerToasts);
    // Back to unbound for the next case.
    loadUser(baseInfo());
    settle();
  }
}

TEST_F(ScreenTest, RefusalsAndConfirmationsTakeTheirOwnDialogs) {
  // No methods are offered at first, so that the phone row comes in only with the single method
  // set below.
  offerNothingLoaded();
  pb::User::Info info = baseInfo();
  info.set_totp(true);
  show(info);
  // A refusal has no action: the base routing shows it as an error notice.
  userModel->mfaMethods.set({true, "", "2025550123"});
  // Phone code is the one sign-in method on offer, and taking the phone away is refused. The
  // warning dialog has a message and no confirm button, so there is nothing to go ahead with.
  offer({pb::Auth::CREDENTIAL_PHONE_CODE});
  settle();
  click("account.phone.unbind.entry");
  ASSERT_NE(named("account.warning.dialog.message"), nullptr);
  EXPECT_EQ(named("account.unbind.confirm"), nullptr);
  clickLabelled("OK");

  manager->on("AuthUnbindTotp").reply(Reply::answer(pb::Empty()));
  info.set_totp(false);
  // Changed before the click, so that user data loaded after the unbind no longer have the
  // authenticator and the row offers to bind it again.
  manager->on("UserGet").reply(Reply::answer(info));
  click("account.totp.unbind.entry");
  ASSERT_NE(named("account.unbind.dialog.message"), nullptr);
  // The dialog is only a question: until it is confirmed, nothing has been sent.
  EXPECT_EQ(manager->callCount("AuthUnbindTotp"), 0);
  click("account.unbind.confirm");
  pumpUntil([&] { return !toastLog.toasts.empty(); }, 0ms);
  EXPECT_EQ(manager->callCount("AuthUnbindTotp"), 1);
  EXPECT_EQ(toastLog.texts(), std::vector<QString>{"Unbound successfully./account.success.toast"});
  EXPECT_TRUE(shown("account.totp.bind.entry"));
}

TEST_F(ScreenTest, LockedMfaExplainsAndSendsNothing) {
  pb::User::Info info = baseInfo();
  info.set_allowupdatemfa(false);
  info.set_mfaenabled(true);
  offerAll();
  show(info);
  tolm::MSwitch* control = switchOf("account.mfa.switch");
  ASSERT_NE(control, nullptr);
  // The switch itself is disabled and takes neither clicks nor keys. The slot around it does, so
  // it carries the cursor and answers both with the explanation.
  EXPECT_FALSE(control->isEnabled());
  EXPECT_EQ(named("account.mfa.switch")->cursor().shape(), Qt::ForbiddenCursor);
  // The explanation follows the switch as drawn: a locked "on" cannot be turned off, a locked "off" cannot be
  // turned on; by pointer and by keyboard.
  const struct {
    bool on;
    const char* message;
  } cases[] = {{true, "System requires MFA verification. You cannot disable it."},
               {false, "MFA is set by your administrator. You cannot enable it."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on ? "on" : "off");
    info.set_mfaenabled(c.on);
    loadUser(info);
    settle();
    // Checked as an ASSERT, since the expected message makes sense only if the switch is drawn in
    // the state of this row.
    ASSERT_EQ(switchOf("account.mfa.switch")->isChecked(), c.on);
    click("account.mfa.switch");
    auto* message = dynamic_cast<tolm::MModalText*>(named("account.warning.dialog.message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), c.message);
    // Dismissed before the key press, so that the second lookup finds the dialog opened by the
    // keyboard and not this one.
    clickLabelled("OK");
    press("account.mfa.switch", Qt::Key_Space);
    message = dynamic_cast<tolm::MModalText*>(named("account.warning.dialog.message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), c.message);
    clickLabelled("OK");
  }
  // Two states, each tried by pointer and by key, and not one of the four attempts may send an
  // update.
  EXPECT_EQ(manager->callCount("UserUpdateMfa"), 0);
}

// Turning a protection on asks first and turning MFA off does not. All three steps use the mouse
// here; the same paths by keyboard are in the test of the switches above.
TEST_F(ScreenTest, EnablingAsksFirstDisablingDoesNot) {
  pb::User::Info info = baseInfo();
  info.set_allowzerolog(true);
  offerAll();
  show(info);
  manager->on("UserUpdateMfa").reply(Reply::answer(pb::Empty()));
  manager->on("UserUpdateZeroLog").reply(Reply::answer(pb::Empty()));
  // MFA on, cancelled: nothing sent, the switch stays off.
  QTest::mouseClick(switchOf("account.mfa.switch"), Qt::LeftButton);
  settle();
  ASSERT_NE(named("account.mfa.enable.dialog"), nullptr);
  click("account.mfa.enable.cancel");
  EXPECT_EQ(manager->callCount("UserUpdateMfa"), 0);
  // The click alone must not leave the switch on: after a cancel it has to show what the account
  // really has.
  EXPECT_FALSE(switchOf("account.mfa.switch")->isChecked());

  // Zero-log on, confirmed: sent, and the account's logging stops.
  QTest::mouseClick(switchOf("account.zero_log.switch"), Qt::LeftButton);
  settle();
  click("account.zero_log.enable.confirm");
  // The wait is on the model, which changes after the manager has agreed, so the call and its
  // effects can be checked right after.
  pumpUntil([&] { return userModel->zeroLogEnabled.value(); }, 0ms);
  settle();
  ASSERT_EQ(manager->callCount("UserUpdateZeroLog"), 1);
  EXPECT_TRUE(manager->calls("UserUpdateZeroLog")[0].request<pb::User::UpdateZeroLogReq>().enabled());
  EXPECT_EQ(loggingSwitches.back(), false);
  EXPECT_FALSE(appui::LoadingOverlay::isShown());

  // MFA off: sent without a question.
  info.set_mfaenabled(true);
  loadUser(info);
  settle();
  QTest::mouseClick(switchOf("account.mfa.switch"), Qt::LeftButton);
  settle();
  // Looked for after settle(), when a question would have had time to open.
  EXPECT_EQ(named("account.mfa.enable.dialog"), nullptr);
  pumpUntil([&] { return manager->callCount("UserUpdateMfa") == 1; }, 0ms);
  EXPECT_FALSE(manager->calls("UserUpdateMfa").at(0).request<pb::User::UpdateMfaReq>().enabled());
}

// The confirm button opens only after a wait, and a confirmed deletion then runs the shared
// sign-out. That path must not call AuthLogout: the account the call would be made for has just
// been deleted.
TEST_F(ScreenTest, DeletionCountsDownThenSignsOutWithoutALogoutCall) {
  offerAll();
  show();
  manager->on("UserDelete").reply(Reply::answer(pb::Empty()));
  click("account.deactivate.entry");
  auto* dialog = find<appui::DeleteAccountDialog>();
  ASSERT_NE(dialog, nullptr);
  // 9400 ms leave the button disabled and 200 ms more, 9600 in all, enable it. The virtual clock
  // makes this exact without a real wait.
  loop.advance(9400ms);
  loop.drain();
  EXPECT_FALSE(dialog->confirmEnabled());
  loop.advance(200ms);
  loop.drain();
  EXPECT_TRUE(dialog->confirmEnabled());
  click("account.deactivate.confirm");
  // Signing out takes several steps, so the test waits until it has been performed and its lock is
  // free again before it looks at the outcome.
  pumpUntil([&] { return logout->performed() == 1 && !app::LogoutLocker::isBusy(); });
  EXPECT_EQ(manager->callCount("UserDelete"), 1);
  EXPECT_EQ(manager->callCount("AuthLogout"), 0);
  EXPECT_TRUE(logout->steps.contains("message LogoutReason.deleteAccount ok"));
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
}

// The refusal must undo the busy state and nothing else: no sign-out takes place and the stored
// token stays.
TEST_F(ScreenTest, ARefusedDeletionLeavesTheUserSignedIn) {
  offerAll();
  auto* screen = show();
  manager->on("UserDelete").reply(Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "shared.resource.gone"));
  // Held and not awaited, because the busy flag and the overlay have to be up as soon as the call
  // returns.
  auto deleting = screen->performDeactivateAccount();
  EXPECT_TRUE(screen->isDeactivating());
  EXPECT_TRUE(appui::LoadingOverlay::isShown());
  // A second press while it runs does nothing.
  await(finished(screen->performDeactivateAccount()));
  pumpUntil([&] { return !screen->isDeactivating(); }, 0ms);
  EXPECT_FALSE(screen->isDeactivating());
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
  EXPECT_EQ(manager->callCount("UserDelete"), 1);
  EXPECT_EQ(logout->performed(), 0);
  EXPECT_FALSE(app::UserLoginStorage::getAccessToken().isEmpty());
  // The error is reported once, by the call layer.
  EXPECT_EQ(idToasts.toasts.size(), 1u);
}

TEST_F(ScreenTest, TheDeletionCardWhenAHostAsksForIt) {
  offerAll();
  manager->on("UserGet").reply(Reply::answer(baseInfo()));
  app::CommonAccountSettingConfig config;
  // The card is asked for through the configuration and comes on top of the bottom button, which
  // the screen shows anyway.
  config.showDeactivateSection = true;
  config.sectionSpacing = 12;
  auto* screen = new CommonAccountSettingWidget(config);
  navigator->define("/account", [screen](const QVariant&) { return screen; });
  auto pushed = navigator->push("/account");
  pumpUntil([&] { return userModel->accountId == "acct-1"; }, 0ms);
  settle();
  int entries = 0;
  // Both buttons have the same object name, so a lookup by name would hide the second. All
  // children are counted instead, each match adding one.
  for (QWidget* w : screen->findChildren<QWidget*>()) entries += w->objectName() == "account.deactivate.entry";
  EXPECT_EQ(entries, 2);  // the card's button and the bottom one
  bool described = false;
  // The text is compared by its beginning only, so the rest of the sentence may change freely.
  for (QLabel* l : screen->findChildren<QLabel*>()) described |= l->text().startsWith("If you no longer need this account");
  EXPECT_TRUE(described);
  // The delay holds the deletion open, so the settle() below draws the screen, card included,
  // while it is still running. The refusal at the end must then bring both buttons back out of
  // that state without trouble.
  manager->on("UserDelete").reply(Reply::delayed(300ms, Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "shared.resource.gone")));
  auto deleting = screen->performDeactivateAccount();
  settle();
  EXPECT_TRUE(screen->isDeactivating());
  waitReal([&] { return !screen->isDeactivating(); });
  EXPECT_FALSE(screen->isDeactivating());
}

}  // namespace
}  // namespace accountsetting
