// The bind dialog offscreen: when confirm is enabled, when errors show, the get-code
// button's faces, the authenticator's QR code and wrong codes, closing after a bind,
// and a language switch.
#include "app/shared/modules/account_setting/common_account_setting_dialog.h"

#include <QLabel>
#include <QPointer>

#include <future>

#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/account_setting/common_get_code_button.h"
#include "tests/app/shared/modules/account_setting/account_setting_fixture.h"
#include "tests/app/shared/net/user_service/qr_fixture.h"

namespace accountsetting {
namespace {

using app::CommonAccountSettingDialog;
using app::CommonAccountSettingDialogType;
using Type = CommonAccountSettingDialogType;

// Awaits the dialog's task and leaves its value where a test can look at it without awaiting. Both
// parameters are taken by value, so the coroutine itself keeps the task and the slot alive while
// the dialog is open.
template <typename T>
kit::Task<void> keep(kit::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await task);
}

// Each test opens the real dialog over the fixture's window, drives it through its fields and
// named buttons, and reads three things: the widgets, the manager's recorded calls and the value
// the dialog closed with.
class BindDialogTest : public AccountSettingFixture {
 protected:
  // Every call makes a new result slot, so the outcome of an earlier dialog cannot be taken for
  // this one's. It also replaces the running task, which is why tests that open several dialogs
  // close each before the next. The widget is looked up only after settle(), once the dialog has
  // had its turn to appear.
  CommonAccountSettingDialog* open(Type type) {
    result = std::make_shared<std::optional<std::optional<bool>>>();
    running = keep(CommonAccountSettingDialog::show(window.get(), type), result);
    settle();
    return find<CommonAccountSettingDialog>();
  }
  static QString errorOf(tolm::MInput* input) { return input->shownErrorText(); }

  // Three states: an empty outer optional means the dialog is still open, an empty inner one that
  // it closed without a bind, and true that the bind went through.
  std::shared_ptr<std::optional<std::optional<bool>>> result;
  kit::Task<void> running;
};

// The fields are filled and nothing is pressed, so confirm follows the input at once while both
// error texts stay empty, even for "ada@" or a two-digit phone number.
TEST_F(BindDialogTest, ConfirmEnablesPerTypeAndErrorsWaitForAnAttempt) {
  struct Case {
    const char* name;
    Type type;
    QString address;
    QString code;
    bool enabled;
  };
  // The two types count the code differently. " 12345" is six characters as typed, enough for the
  // e-mail dialog, but five once trimmed, too few for the phone dialog.
  const std::vector<Case> cases = {
      {"e-mail empty", Type::bindEmail, "", "123456", false},
      {"e-mail valid", Type::bindEmail, " ada@example.org ", "123456", true},
      {"e-mail invalid", Type::bindEmail, "ada@", "123456", false},
      {"e-mail code with a leading blank counts raw", Type::bindEmail, "ada@example.org", " 12345", true},
      {"e-mail code short", Type::bindEmail, "ada@example.org", "12345", false},
      {"phone valid", Type::bindPhone, "2025550123", "123456", true},
      {"phone code with a leading blank is trimmed", Type::bindPhone, "2025550123", " 12345", false},
      {"phone invalid", Type::bindPhone, "12", "123456", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommonAccountSettingDialog* dialog = open(c.type);
    ASSERT_NE(dialog, nullptr);
    // The country is fixed so that the phone rows do not depend on a stored or default one: under
    // +1, ten digits pass and "12" does not.
    dialog->controller().onCountrySelected({"+1", "US", "美国", "United States"});
    (c.type == Type::bindEmail ? dialog->emailField() : dialog->phoneField()).setText(c.address);
    (c.type == Type::bindEmail ? dialog->emailCodeField() : dialog->phoneCodeField()).setText(c.code);
    settle();
    EXPECT_EQ(dialog->confirmEnabled(), c.enabled);
    EXPECT_EQ(errorOf(dialog->addressInput()), QString());
    EXPECT_EQ(errorOf(dialog->codeInput()), QString());
    // The dialog is gone before the next row, so that open() finds the new one and not this one.
    dialog->handleCancel();
    appui::closeEnclosingDialog(dialog, QVariant());
    settle();
  }
  // Typing, checking and closing in all the rows above must not reach the manager once.
  EXPECT_EQ(manager->callCount(), 0);
}

// Enabling confirm and accepting the code are two separate checks. The padded code passes the
// first with its six raw characters and fails the second, which puts the error on the code field
// and stops before any call.
TEST_F(BindDialogTest, ConfirmStopsAtTheCodeRuleWithAPaddedEmailCode) {
  CommonAccountSettingDialog* dialog = open(Type::bindEmail);
  dialog->emailField().setText("ada@example.org");
  dialog->emailCodeField().setText(" 12345");
  settle();
  ASSERT_TRUE(dialog->confirmEnabled());
  click("account.email.bind.submit");
  settle();
  EXPECT_EQ(errorOf(dialog->codeInput()), "Please enter the verification code.");
  EXPECT_EQ(manager->callCount("AuthBindEmail"), 0);
}

// Asking for a code is an attempt at the address only, so the missing phone number is reported and
// the equally empty code field is not.
TEST_F(BindDialogTest, GetCodeWithAnEmptyPhoneShowsWhyAndSendsNothing) {
  CommonAccountSettingDialog* dialog = open(Type::bindPhone);
  click("account.phone.code.send");
  settle();
  EXPECT_EQ(errorOf(dialog->addressInput()), "Please enter the phone information.");
  EXPECT_EQ(errorOf(dialog->codeInput()), QString());
  EXPECT_EQ(manager->callCount("AuthSendCodeToPhone"), 0);
}

TEST_F(BindDialogTest, GetCodeButtonFaces) {
  CommonAccountSettingDialog* dialog = open(Type::bindEmail);
  app::CommonGetCodeButton* button = dialog->getCodeButton();
  EXPECT_EQ(button->text(), "Send Code");
  EXPECT_TRUE(button->isEnabled());
  // The countdown is started directly, so no request is needed. At 120 seconds the button is
  // disabled but shows no number yet; after 75 seconds 45 are left and it reads "Resend (45)".
  dialog->controller().countdown.startCountdown(120);
  settle();
  EXPECT_EQ(button->text(), "Resend");
  EXPECT_FALSE(button->isEnabled());
  loop.advance(75s);
  settle();
  EXPECT_EQ(button->text(), "Resend (45)");
  EXPECT_FALSE(button->isEnabled());
  // 75 and 46 make 121 seconds, one past the end. The button is enabled again but keeps "Resend"
  // instead of going back to its first text.
  loop.advance(46s);
  settle();
  EXPECT_EQ(button->text(), "Resend");
  EXPECT_TRUE(button->isEnabled());
  // Sending is a state of its own: the spinner shows and the button is disabled although no
  // countdown runs.
  dialog->controller().sending.set(true);
  settle();
  EXPECT_TRUE(button->showsSpinner());
  EXPECT_FALSE(button->isEnabled());
}

// The answer has no next, so the wait is the default 60 seconds. It belongs to the dialog that
// asked: after a cancel a new dialog offers "Send Code" at once, although those 60 seconds are not
// over.
TEST_F(BindDialogTest, AReopenedDialogForgetsTheWait) {
  manager->on("AuthSendCodeToEmail").reply(Reply::answer(pb::Auth::Code()));
  CommonAccountSettingDialog* dialog = open(Type::bindEmail);
  dialog->emailField().setText("ada@example.org");
  click("account.email.code.send");
  pumpUntil([&] { return dialog->controller().countdown.isCounting.value(); }, 0ms);
  EXPECT_EQ(dialog->getCodeButton()->text(), "Resend (60)");
  click("account.email.bind.cancel");
  settle();
  EXPECT_EQ(find<CommonAccountSettingDialog>(), nullptr);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, std::nullopt);
  CommonAccountSettingDialog* again = open(Type::bindEmail);
  EXPECT_EQ(again->getCodeButton()->text(), "Send Code");
  EXPECT_TRUE(again->getCodeButton()->isEnabled());
}

TEST_F(BindDialogTest, BindClosesWithTrueBeforeItsToast) {
  loadUser(baseInfo());
  manager->on("AuthBindEmail").reply(Reply::answer(pb::Empty()));
  CommonAccountSettingDialog* dialog = open(Type::bindEmail);
  bool closedAtToast = false;
  // Stands in for the toast sink to look at the dialog at the very moment the toast arrives, since
  // afterwards the order of the two could not be told. It calls onToast unchecked, so that must be
  // set before the sink is installed.
  struct Watch : appui::FeedbackToastSink {
    std::function<void()> onToast;
    void showFeedbackToast(const QString&, appui::FeedbackToastType, const std::optional<QString>&) override { onToast(); }
  } watch;
  // The dialog may already be deleted when the toast comes. The guarded pointer then reads as
  // null, which counts as closed just like a hidden widget.
  QPointer<QWidget> shown(dialog);
  watch.onToast = [&] { closedAtToast = !shown || !shown->isVisible(); };
  dialog->emailField().setText("ada@example.org");
  dialog->emailCodeField().setText("123456");
  settle();
  appui::setFeedbackToastSink(&watch);
  click("account.email.bind.submit");
  pumpUntil([&] { return result->has_value(); });
  // The sink is a local of this test, so the fixture's own goes back in before the ASSERT below,
  // which could leave the function and keep a pointer to a dead object installed.
  appui::setFeedbackToastSink(&toastLog);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, std::optional<bool>(true));
  EXPECT_TRUE(closedAtToast);
  const auto req = manager->calls("AuthBindEmail").at(0).request<pb::Auth::BindEmail>();
  EXPECT_EQ(req.email(), "ada@example.org");
  EXPECT_EQ(req.code(), "123456");
}

// The failed code is removed and the cells are marked, which also disables confirm. Emptying the
// field is itself a change of text, yet the error has to outlast it; the "1" typed later is what
// takes it away.
TEST_F(BindDialogTest, WrongTotpCodeEmptiesTheCellsUntilTyping) {
  loadUser(baseInfo());
  pb::Auth::TotpQrCode qr;
  qr.set_qrpng(qrtest::qrPng("otpauth://totp/x").toStdString());
  qr.set_secret("JBFHX9CSUMMI2IFV");
  manager->on("AuthGenerateTotpQrCode").reply(Reply::answer(qr));
  manager->on("AuthBindTotp").reply(Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.mfa.totp_code_invalid"));
  CommonAccountSettingDialog* dialog = open(Type::bindTotp);
  dialog->totpCodeField().setText("123456");
  settle();
  ASSERT_TRUE(dialog->confirmEnabled());
  click("account.totp.bind.submit");
  pumpUntil([&] { return dialog->totpCodeError(); }, 0ms);
  EXPECT_TRUE(dialog->totpCodeError());
  EXPECT_TRUE(dialog->totpCells()->showsError());
  EXPECT_EQ(dialog->totpCodeField().text(), QString());
  EXPECT_FALSE(dialog->confirmEnabled());
  // Whatever was shown so far is dropped, so the next check is about late toasts alone.
  toastLog.clear();
  settle();
  EXPECT_TRUE(toastLog.toasts.empty());
  dialog->totpCodeField().setText("1");
  settle();
  EXPECT_FALSE(dialog->totpCodeError());
  EXPECT_FALSE(dialog->totpCells()->showsError());
  EXPECT_NE(find<CommonAccountSettingDialog>(), nullptr);
}

TEST_F(BindDialogTest, SlowQrTurnsIntoTheDelayTextAfterEightSeconds) {
  pb::Auth::TotpQrCode qr;
  qr.set_qrpng(qrtest::qrPng("otpauth://totp/x").toStdString());
  qr.set_secret("JBFHX9CSUMMI2IFV");
  // The answer waits until the virtual eight seconds have passed: a loaded machine
  // may take longer than any fixed real delay to step through them.
  struct Gate {
    std::promise<void> promise;
    // Made from the promise above it, so the order of these two members matters. A shared future
    // can be copied into the handler.
    std::shared_future<void> released = promise.get_future().share();
    bool open = false;
    void release() {
      // Setting a promise twice throws, and release() runs twice when the test calls it and the
      // destructor follows.
      if (!open) promise.set_value();
      open = true;
    }
    // A failed ASSERT leaves the test early; releasing here keeps the handler from waiting out its
    // full limit.
    ~Gate() { release(); }
  } gate;
  // The handler gets copies of the future and the answer, not references to the gate, so it may
  // still be running when this test's locals are gone.
  manager->on("AuthGenerateTotpQrCode").handle([released = gate.released, qr](const testmanager::RecordedCall&) {
    testmanager::HeldOnPurpose holding;
    released.wait_for(std::chrono::seconds(30));
    return Reply::answer(qr);
  });
  CommonAccountSettingDialog* dialog = open(Type::bindTotp);
  // 7900 ms is just short of the limit and the 200 ms below make 8100, just past it, so the change
  // is pinned between the two.
  loop.advance(7900ms);
  loop.drain();
  EXPECT_FALSE(dialog->qrSlow());
  loop.advance(200ms);
  loop.drain();
  EXPECT_TRUE(dialog->qrSlow());
  auto* hint = qobject_cast<QLabel*>(named("account.totp.qrcode.hint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), "Network delay, please try again later");
  // The late image still takes the place of the text.
  gate.release();
  // The answer comes from the handler once it is released, in real time, so moving the virtual
  // clock would not bring it.
  waitReal([&] { return named("account.totp.qrcode") != nullptr; });
  EXPECT_NE(named("account.totp.qrcode"), nullptr);
  // The flag stays up after the image arrives: the image replaces the text without resetting it.
  EXPECT_TRUE(dialog->qrSlow());
}

// A finished load without an image is a different case from a slow one. It has its own text and a
// retry button, while an image without a key still counts as success. In the rows that fail, the
// retry then gets a good answer.
TEST_F(BindDialogTest, AnAnswerWithoutAnImageIsShownAtOnceWithARetry) {
  pb::Auth::TotpQrCode good;
  good.set_qrpng(qrtest::qrPng("otpauth://totp/x").toStdString());
  good.set_secret("JBFHX9CSUMMI2IFV");
  pb::Auth::TotpQrCode noKey = good;
  noKey.clear_secret();
  pb::Auth::TotpQrCode noImage = good;
  noImage.clear_qrpng();
  struct Case {
    const char* what;
    Reply reply;
    bool scannable;
  };
  const Case cases[] = {
      // The key is inside the image: the user scans it.
      {"image without a key", Reply::answer(noKey), true},
      {"key without an image", Reply::answer(noImage), false},
      {"empty answer", Reply::answer(pb::Auth::TotpQrCode()), false},
      {"refused", Reply::error(grpc::StatusCode::INTERNAL, "shared.internal"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manager->on("AuthGenerateTotpQrCode").reply(c.reply);
    CommonAccountSettingDialog* dialog = open(Type::bindTotp);
    pumpUntil([&] { return !dialog->controller().qrLoading.value(); }, 0ms);
    settle();
    // At once, without the slow-network wait, and not blamed on the network.
    EXPECT_FALSE(dialog->qrSlow());
    auto* hint = qobject_cast<QLabel*>(named("account.totp.qrcode.hint"));
    if (c.scannable) {
      EXPECT_EQ(hint, nullptr);
      EXPECT_NE(named("account.totp.qrcode"), nullptr);
      EXPECT_EQ(named("account.totp.qrcode.retry"), nullptr);
      click("account.totp.bind.cancel");
      settle();
      continue;
    }
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "Couldn't get the authenticator key.");
    EXPECT_EQ(named("account.totp.qrcode"), nullptr);
    // Past the eight seconds after which a slow load would change its text. The load has ended, so
    // that wait must no longer have any effect.
    loop.advance(9s);
    loop.drain();
    EXPECT_FALSE(dialog->qrSlow());

    // The retry asks again and shows the code.
    manager->on("AuthGenerateTotpQrCode").reply(Reply::answer(good));
    // Calls add up over the rows, so the retry is measured against the count just before it.
    const int asked = manager->callCount("AuthGenerateTotpQrCode");
    click("account.totp.qrcode.retry");
    pumpUntil([&] { return named("account.totp.qrcode") != nullptr; }, 0ms);
    EXPECT_EQ(manager->callCount("AuthGenerateTotpQrCode"), asked + 1);
    EXPECT_NE(named("account.totp.qrcode"), nullptr);
    EXPECT_EQ(named("account.totp.qrcode.retry"), nullptr);
    click("account.totp.bind.cancel");
    settle();
  }
}

TEST_F(BindDialogTest, EnterOnTheQrCodeOpensTheAuthenticatorOrSaysThereIsNone) {
  loadUser(baseInfo());
  pb::Auth::TotpQrCode qr;
  qr.set_qrpng(qrtest::qrPng("otpauth://totp/x").toStdString());
  qr.set_secret("JBFHX9CSUMMI2IFV");
  qr.set_issuer("Orbelan");
  manager->on("AuthGenerateTotpQrCode").reply(Reply::answer(qr));
  open(Type::bindTotp);
  pumpUntil([&] { return named("account.totp.qrcode") != nullptr; }, 0ms);
  QWidget* code = named("account.totp.qrcode");
  ASSERT_NE(code, nullptr);
  code->setFocus(Qt::TabFocusReason);
  // The launcher reports that nothing opened the link, which leads to the toast; the attempt
  // itself is still recorded.
  launcher.answer = false;
  QTest::keyClick(code, Qt::Key_Return);
  settle();
  ASSERT_EQ(launcher.opened.size(), 1);
  // The name comes from the loaded user, the issuer and the secret from the QR answer.
  EXPECT_EQ(launcher.opened[0], QByteArray("otpauth://totp/ada:Orbelan?secret=JBFHX9CSUMMI2IFV"));
  ASSERT_EQ(toastLog.toasts.size(), 1u);
  EXPECT_EQ(toastLog.toasts[0].message, "No Authenticator Available");
  // A failed opening must not put the secret into the log either.
  EXPECT_FALSE(logged("JBFHX9CSUMMI2IFV"));
}

TEST_F(BindDialogTest, ALanguageSwitchReshowsTheErrorInTheNewLanguage) {
  CommonAccountSettingDialog* dialog = open(Type::bindEmail);
  dialog->emailField().setText("ada@");
  click("account.email.code.send");
  settle();
  EXPECT_EQ(errorOf(dialog->addressInput()), "Enter a valid email address.");
  useLanguage("zh");
  loop.advance(50ms);
  settle();
  EXPECT_EQ(errorOf(dialog->addressInput()), i18n::tr("enterCorrectEmail"));
  // Without this line the test would also pass if the switch had no effect, because tr() would
  // then return the same English text as the field.
  EXPECT_NE(errorOf(dialog->addressInput()), "Enter a valid email address.");
  // Put back for the tests that follow. The checks above are EXPECTs, so a failure there still
  // reaches this line.
  useLanguage("en");
}

TEST_F(BindDialogTest, EscapeClosesLikeCancel) {
  open(Type::bindPhone);
  // The key goes to whatever has the focus, so the dialog must have taken it on opening without a
  // click from the user.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, Qt::Key_Escape);
  settle();
  EXPECT_EQ(find<CommonAccountSettingDialog>(), nullptr);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, std::nullopt);
}

}  // namespace
}  // namespace accountsetting
