// Sheets of the account security screen, English and Chinese, 360 and 720 wide: the
// screen with long, empty and bound values, inline rename, the bind wait, the
// refusal and confirmation notices, deletion, each bind dialog (errors, countdown,
// QR code, slow text, red cells) and each password step.
#include <QLineEdit>
#include <QtTest/QTest>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/account_setting/account_password_dialog.h"
#include "app/shared/modules/account_setting/common_account_setting_dialog.h"
#include "app/shared/modules/account_setting/common_account_setting_widget.h"
#include "tests/app/shared/modules/account_setting/account_setting_fixture.h"
#include "tests/app/shared/net/user_service/qr_fixture.h"
#include "tests/app/shared/support/app_window_fixture.h"
#include "tests/app/shared/support/sheet_grid.h"

namespace accountsetting {
namespace {

using app::CommonAccountSettingDialog;
using app::CommonAccountSettingWidget;
using Type = app::CommonAccountSettingDialogType;

// These helpers settle before they return or take a picture, so each step starts from a window
// with no work left over from the last one.
class AccountSettingSheet : public AccountSettingFixture {
 protected:
  // Passes over dialogs that are already closed, so it can follow a step that closed its own, as
  // the Google wait does after its cancel button. The rest close with an empty result.
  void closeDialogs() {
    for (auto* h : testsupport::allOf<appui::MModalDialog>(window.get())) {
      if (!h->isClosed()) h->close(QVariant());
    }
    settle();
  }
  // Hands over the whole window rather than the dialog, so a picture shows the dialog against the
  // screen behind it.
  void shot(testsupport::SheetGrid& grid, const QString& caption) {
    settle();
    grid.addWidget(caption, window.get());
  }
  // A widget takes only one layout, so a page that has one keeps it. The page owns the returned
  // screen; the test deletes it at the end of each width, before the next pass opens another.
  CommonAccountSettingWidget* open(QWidget* page) {
    if (page->layout() == nullptr) new QVBoxLayout(page);
    auto* screen = new CommonAccountSettingWidget({}, page);
    page->layout()->addWidget(screen);
    screen->show();
    settle();
    return screen;
  }
};

// Turns on each binding and switch over the base user. The e-mail address is long on purpose, to
// show how its row copes at 360 wide.
pb::User::Info boundInfo() {
  pb::User::Info info = baseInfo();
  info.set_username("ada");
  info.mutable_phone()->set_countrycode("86");
  info.mutable_phone()->set_number("13800138000");
  info.set_email("ada.lovelace.with.a.long.address@example-company.example.org");
  info.set_totp(true);
  info.mutable_apple()->set_bound(true);
  info.mutable_google()->set_bound(true);
  info.set_mfaenabled(true);
  info.set_allowzerolog(true);
  info.set_zerologenabled(true);
  return info;
}

TEST_F(AccountSettingSheet, RendersEveryStateInBothLanguagesAndWidths) {
  // One answer serves all the QR steps: as it is, delayed, and as a copy without its image.
  pb::Auth::TotpQrCode qr;
  qr.set_qrpng(qrtest::qrPng("otpauth://totp/ada:Orbelan?secret=JBFHX9CSUMMI2IFV").toStdString());
  qr.set_secret("JBFHX9CSUMMI2IFV");
  // Each language gets its own grid, which collects both widths and is written once after them.
  for (const QString language : {"en", "zh"}) {
    useLanguage(language);
    testsupport::SheetGrid grid(4);
    for (const int width : {360, 720}) {
      const QString at = QStringLiteral(" %1px").arg(width);
      window->resize(width, 640);
      offerAll();
      pb::User::Info longName = baseInfo();
      // This name has 47 characters. The rename check already refuses 37, so it arrives with the
      // user info instead of through the inline edit.
      longName.set_username("a-very-long-user-name-that-fills-the-row-123456");
      loadUser(longName);
      CommonAccountSettingWidget* screen = open(host->currentWidget());
      shot(grid, "unbound, long name" + at);

      loadUser(boundInfo());
      shot(grid, "all bound, MFA and zero-log on" + at);

      // Three rare conditions share one picture: sign-in methods not loaded, no name or password,
      // and deletion not allowed. The full offer and base user are put back right after, because
      // the later steps build on them.
      offerNothingLoaded();
      pb::User::Info empty = baseInfo();
      empty.set_username("");
      empty.set_haspassword(false);
      empty.set_allowdelete(false);
      loadUser(empty);
      shot(grid, "methods not loaded, empty name, no delete" + at);
      offerAll();
      loadUser(baseInfo());

      screen->beginEditUsername(QStringLiteral("ada"));
      settle();
      // The draft mixes Chinese and Latin letters and is dropped after the picture, so no rename
      // is sent and the user keeps the base name.
      screen->usernameField()->setText(QStringLiteral("格蕾丝 Hopper"));
      shot(grid, "inline rename" + at);
      screen->discardUsernameDraft();

      // With a sign-in that does not finish, the wait dialog stays up for the picture and the
      // cancel button has to end it.
      google->mode = testsupport::SignInMode::neverCompletes;
      auto binding = screen->bindGoogle();
      shot(grid, "Google bind wait" + at);
      click("account.bind.wait.cancel");
      closeDialogs();

      pb::User::Info locked = baseInfo();
      // The lock is independent of the switch position, so the notice is taken twice, with MFA on
      // and then off.
      locked.set_allowupdatemfa(false);
      locked.set_mfaenabled(true);
      loadUser(locked);
      screen->handleMfaLockedTap();
      shot(grid, "locked MFA notice" + at);
      closeDialogs();
      locked.set_mfaenabled(false);
      loadUser(locked);
      screen->handleMfaLockedTap();
      shot(grid, "locked MFA off, notice" + at);
      closeDialogs();
      loadUser(baseInfo());

      // The fields are TOTP, e-mail and phone, so this binds TOTP alone. TOTP is no way to sign
      // in, so the sign-in guard does not stand in the way and the confirmation appears.
      userModel->mfaMethods.set({true, "", ""});
      screen->controller()->requestUnbindTotp();
      shot(grid, "unbind confirmation" + at);
      closeDialogs();
      // The phone code is the only method offered and the phone the only one bound. Removing it
      // would leave no way to sign in, which brings up the refusal.
      offer({pb::Auth::CREDENTIAL_PHONE_CODE});
      userModel->mfaMethods.set({false, "", "13800138000"});
      screen->controller()->requestUnbindPhone();
      shot(grid, "unbind refused" + at);
      closeDialogs();
      offerAll();

      auto deleting = screen->showDeactivateAccountDialog();
      // Stops part of the way through the countdown, three seconds in.
      loop.advance(3000ms);
      shot(grid, "deletion, counting" + at);
      closeDialogs();

      // Bind dialogs.
      auto phone = CommonAccountSettingDialog::show(window.get(), Type::bindPhone);
      settle();
      auto* dialog = find<CommonAccountSettingDialog>();
      dialog->sendPhoneCode();
      shot(grid, "phone, empty number sent" + at);
      dialog->phoneField().setText("2025550123");
      dialog->phoneCodeField().setText("12");
      // The countdown is started by hand, so the picture needs no code request that succeeds.
      // Confirming the two-digit code then shows its error beside the running count.
      dialog->controller().countdown.startCountdown(45);
      dialog->handleConfirm();
      shot(grid, "phone, short code, counting" + at);
      closeDialogs();

      auto email = CommonAccountSettingDialog::show(window.get(), Type::bindEmail);
      settle();
      dialog = find<CommonAccountSettingDialog>();
      dialog->emailField().setText("ada@");
      dialog->sendEmailCode();
      // A count of 120 gives the button a three-digit number, the widest text used here, next to
      // the error for the unfinished address.
      dialog->controller().countdown.startCountdown(120);
      shot(grid, "e-mail, invalid, long wait" + at);
      closeDialogs();

      manager->on("AuthGenerateTotpQrCode").reply(Reply::answer(qr));
      auto totp = CommonAccountSettingDialog::show(window.get(), Type::bindTotp);
      settle();
      // The answer arrives in real time, so this waits for the code widget itself and not for a
      // fixed delay.
      waitReal([&] { return named("account.totp.qrcode") != nullptr; });
      shot(grid, "authenticator, QR" + at);
      closeDialogs();
      // The QR answer is held back for 1500 ms so that the slow text can show, while the bind call
      // is refused at once. Both states then fit in one picture.
      manager->on("AuthGenerateTotpQrCode").reply(Reply::delayed(1500ms, Reply::answer(qr)));
      manager->on("AuthBindTotp").reply(Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.mfa.totp_code_invalid"));
      auto slow = CommonAccountSettingDialog::show(window.get(), Type::bindTotp);
      settle();
      loop.advance(8100ms);
      dialog = find<CommonAccountSettingDialog>();
      dialog->totpCodeField().setText("123456");
      dialog->handleConfirm();
      pumpUntil([&] { return dialog->totpCodeError(); }, 0ms);
      shot(grid, "authenticator, slow, wrong code" + at);
      closeDialogs();
      // The condition is never true, so this waits the full time. 1600 is more than the 1500 ms
      // delay, so the answer meant for the closed dialog is in before the next script is set.
      waitReal([] { return false; }, 1600);  // the late QR answer
      pb::Auth::TotpQrCode noImage = qr;
      // The copy keeps its secret and loses only the image, which is enough for the dialog to
      // offer a retry.
      noImage.clear_qrpng();
      manager->on("AuthGenerateTotpQrCode").reply(Reply::answer(noImage));
      auto failed = CommonAccountSettingDialog::show(window.get(), Type::bindTotp);
      settle();
      waitReal([&] { return named("account.totp.qrcode.retry") != nullptr; });
      shot(grid, "authenticator, answer without an image" + at);
      closeDialogs();
      manager->resetScripts();

      // Password steps.
      auto password = app::AccountPasswordDialog::show(window.get());
      settle();
      auto* pw = find<app::AccountPasswordDialog>();
      pw->oldPasswordField().setText("secret");
      shot(grid, "password, current" + at);
      closeDialogs();
      pb::User::Info noPassword = baseInfo();
      // Without a password there is no current one to ask for, so the dialog opens on the new
      // password. The two entries differ only in the last letter.
      noPassword.set_haspassword(false);
      loadUser(noPassword);
      auto first = app::AccountPasswordDialog::show(window.get());
      settle();
      pw = find<app::AccountPasswordDialog>();
      pw->newPasswordField().setText("abc");
      pw->confirmPasswordField().setText("abd");
      auto submit = pw->submitNewPassword();
      shot(grid, "password, new, mismatch" + at);
      closeDialogs();
      loadUser(baseInfo());
      // The one-second delay holds the dialog on its verifying step while the picture is taken.
      manager->on("AuthPasswordFlowInit").reply(Reply::delayed(1000ms, Reply::answer(pb::Auth::PasswordFlowInitResult())));
      auto checking = app::AccountPasswordDialog::show(window.get());
      settle();
      pw = find<app::AccountPasswordDialog>();
      auto recovering = pw->goRecovery();
      shot(grid, "password, verifying account" + at);
      closeDialogs();
      // The dialog is closed but its recovery call is still running. Waiting for it keeps the late
      // answer out of the next dialog, which scripts the same call.
      waitReal([&] { return recovering.isReady(); });
      pb::Auth::PasswordFlowInitResult init;
      init.set_state(1);
      init.set_flowtoken("pw-1");
      auto* m = init.add_methods();
      m->set_method(2);
      m->set_maskedtarget("a***@example.org");
      manager->on("AuthPasswordFlowInit").reply(Reply::answer(init));
      auto recovery = app::AccountPasswordDialog::show(window.get());
      settle();
      pw = find<app::AccountPasswordDialog>();
      // Here the call is awaited before the picture, unlike the step above, so the recovery page
      // is shown with its masked address.
      await(finished(pw->goRecovery()));
      shot(grid, "password, recovery" + at);
      closeDialogs();
      manager->resetScripts();

      delete screen;
      settle();
    }
    grid.write("account_setting_" + language);
  }
  // The loop ends in Chinese, so English is set again here.
  useLanguage("en");
}

}  // namespace
}  // namespace accountsetting
