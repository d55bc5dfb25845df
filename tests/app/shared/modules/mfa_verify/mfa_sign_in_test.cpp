// The login screen's MFA steps end to end, offscreen, against the sign-in book:
// controls are found by their semantics identifiers, typed into and clicked.
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/modules/mfa_setup/common_mfa_setup_widget.h"
#include "app/shared/modules/mfa_verify/common_mfa_verify_widget.h"
#include "tests/app/shared/modules/mfa_verify/support/mfa_fixture.h"
#include "tests/app/shared/net/login/login_language.h"
#include "tests/app/shared/net/support/app_log_capture.h"
#include "tests/app/shared/net/user_service/qr_fixture.h"

namespace app::testing {
namespace {

using testmanager::MfaGate;
using testmanager::Reply;
using testmanager::SignInBook;

// Drives the login screen as a user would, from the password form through verify or setup to the
// home route, and checks what is sent and stored on the way. This lookup is the base: it gives the
// first visible widget with the object name, or null, so a hidden control counts as missing. The
// fixture's helpers build on it and run in order: open makes the page ready, signInWithPassword
// leads to the second step, then click and type work that step. Tokens must stay unwritten until
// the second factor has passed.
QWidget* byId(QWidget* root, const QString& id) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (widget->objectName() == id && widget->isVisible()) return widget;
  }
  return nullptr;
}

// `view` points at the login page built last and is the tests' way to the login controller and its
// current step.
class MfaSignInTest : public MfaFixture {
 protected:
  void SetUp() override {
    MfaFixture::SetUp();
    pb::User::Info info;
    info.set_accountid("acct-mfa");
    // A fixed answer, so the user load gets the same account id whatever the test put in the book.
    manager->on("UserGet").reply(Reply::answer(info));
    book->setQrImageMaker([](const std::string& address) { return qrtest::qrPng(address).toBase64().toStdString(); });
    // The page for /login is made here, which also gives the fixture its pointer to it.
    makeLoginPage = [this] {
      view = new CommonLoginWidget(CommonLoginWidgetProps{});
      return view;
    };
  }

  // Waits until the login methods are loaded and accepts the agreement. The recorded calls are
  // cleared last, so the counts in the tests leave out the page's own loading.
  void open() {
    auto shown = navigator->push("/login");
    pumpUntil([&] { return view && view->controller() &&
                           view->controller()->loginMethodsStatus.value() == LoginMethodsStatus::ready; }, 0ms);
    // Checked again after the wait, because the lines below use both pointers.
    ASSERT_TRUE(view && view->controller());
    view->controller()->toggleAgree(true);
    settle(50);
    manager->clearCalls();
  }
  QWidget* find(const QString& id) {
    settle(30);
    return byId(window.get(), id);
  }
  // Clicks the centre of a visible control. A fatal assertion here ends the helper, not the test
  // that called it.
  void click(const QString& id) {
    QWidget* target = find(id);
    ASSERT_NE(target, nullptr) << id.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle(30);
  }
  // The identifier has to sit on the line edit itself, or the cast gives null. Keys are sent one
  // at a time, so the input reacts as it does to real typing, including to the last digit of a
  // code.
  void type(const QString& id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(find(id));
    ASSERT_NE(edit, nullptr) << id.toStdString();
    edit->setFocus();
    QTest::keyClicks(edit, text);
    settle(30);
  }
  // Returns as soon as the login step is left, whichever step follows; the caller checks which one
  // it is.
  void signInWithPassword() {
    // The e-mail and password fields belong to the other login mode, so the mode is switched
    // before typing.
    click("login.mode.toggle");
    type("login.email.input", "mfa@example.com");
    type("login.password.input", "pw-123456");
    QTest::keyClick(find("login.password.input"), Qt::Key_Return);
    pumpUntil([&] { return view->controller()->step.value() != LoginStep::login; }, 0ms);
    settle(100);
  }

  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  CommonLoginWidget* view = nullptr;
};

// Covers the SMS path and what it writes, with the storage checked both before and after the
// second factor.
TEST_F(MfaSignInTest, PasswordThenSmsCodeSignsIn) {
  book->addAccount(account(MfaGate::verify));
  open();
  signInWithPassword();
  ASSERT_EQ(view->controller()->step.value(), LoginStep::mfaVerify);
  auto* verify = dynamic_cast<CommonMfaVerifyWidget*>(find("mfa.verify.module"));
  ASSERT_NE(verify, nullptr);
  ASSERT_TRUE(verify->controller());
  EXPECT_TRUE(verify->controller()->currentIsTotp());
  EXPECT_EQ(find("mfa.verify.code.send"), nullptr);  // TOTP has no send button
  // Nothing of the last login is written before the second factor passed.
  EXPECT_EQ(UserLoginStorage::getLastLoginAccountType(), std::nullopt);
  EXPECT_TRUE(UserLoginStorage::getAccessToken().isEmpty());

  click("mfa.verify.tab.sms");
  ASSERT_FALSE(verify->controller()->currentIsTotp());
  // Typing before a send empties the input and says why.
  type("mfa.verify.code.field", "1");
  EXPECT_TRUE(verify->codeController().text().isEmpty());
  EXPECT_NE(find("mfa.verify.code.error"), nullptr);
  click("mfa.verify.code.send");
  pumpUntil([&] { return verify->controller()->currentCodeSent(); }, 0ms);
  settle(50);
  const auto code = book->lastCode(SignInBook::phoneTarget("86", "13800138000"));
  ASSERT_TRUE(code);
  // The full code submits itself, so no button is clicked between typing and the wait for /home.
  type("mfa.verify.code.field", QString::fromStdString(*code));
  pumpUntil([&] { return navigator->currentRoute() == "/home"; }, 0ms);
  EXPECT_EQ(navigator->currentRoute(), "/home");

  const auto challenge = manager->calls("AuthFlowGetChallenge");
  // The digit typed before the send caused no request, so the one challenge is from the button.
  ASSERT_EQ(challenge.size(), 1u);
  EXPECT_EQ(challenge[0].request<pb::Auth::FlowChallengeReq>().mfamethod(), pb::Auth::MFA_METHOD_SMS);
  EXPECT_FALSE(challenge[0].request<pb::Auth::FlowChallengeReq>().flowtoken().empty());
  const auto verified = manager->calls("AuthFlowMfaVerify");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].request<pb::Auth::FlowMfaReq>().code(), *code);
  // Both calls must carry the same flow token, since it ties the entered code to the challenge
  // that was sent.
  EXPECT_EQ(verified[0].request<pb::Auth::FlowMfaReq>().flowtoken(),
            challenge[0].request<pb::Auth::FlowChallengeReq>().flowtoken());
  // No access token exists yet, so the request identifies the sign-in by its flow token and sends
  // no authorization.
  EXPECT_FALSE(verified[0].authorization().has_value());
  EXPECT_TRUE(book->authorizationViolations().empty());
  ASSERT_EQ(book->issuedTokens().size(), 1u);
  // Storage must hold the very pair the book issued, which proves that the final answer was saved.
  EXPECT_EQ(UserLoginStorage::getAccessToken().toStdString(), book->issuedTokens()[0].accessToken);
  EXPECT_EQ(UserLoginStorage::getRefreshToken().toStdString(), book->issuedTokens()[0].refreshToken);
  EXPECT_TRUE(UserLoginStorage::getLastLoginAccountType().has_value());
}

// Enrols with nothing but what the screen shows, so a wrong or unreadable picture would stop the
// sign-in.
TEST_F(MfaSignInTest, EnrolmentByTheShownQrCodeSignsIn) {
  auto a = account(MfaGate::setup);
  a.setupMethods = {pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_EMAIL};
  book->addAccount(a);
  open();
  signInWithPassword();
  ASSERT_EQ(view->controller()->step.value(), LoginStep::mfaSetup);
  auto* setup = dynamic_cast<CommonMfaSetupWidget*>(find("mfa.setup.module"));
  ASSERT_NE(setup, nullptr);
  // The label can be there before its picture, so the wait also asks for a pixmap that is not
  // null.
  pumpUntil([&] {
    auto* qr = qobject_cast<QLabel*>(find("mfa.setup.totp.qr"));
    return qr != nullptr && !qr->pixmap().isNull();
  }, 0ms);
  auto* qr = qobject_cast<QLabel*>(find("mfa.setup.totp.qr"));
  ASSERT_NE(qr, nullptr);
  // What the user's authenticator app would read from the screen.
  QByteArray png;
  {
    // The inner block ends the buffer's life before the bytes are read.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    qr->pixmap().toImage().save(&buffer, "PNG");
  }
  const auto address = qrtest::readQr(png);
  ASSERT_TRUE(address);
  const auto at = address->find("secret=");
  ASSERT_NE(at, std::string::npos);
  // Takes what lies between "secret=", 7 characters long, and the next "&". In "secret=ABC&x" `at`
  // is 0 and the "&" is at 10, so the length is 10 - 0 - 7 = 3. With no "&" the length exceeds the
  // rest and substr stops at the end.
  const std::string secret = address->substr(at + 7, address->find('&', at) - at - 7);
  // The passcode comes from the secret read off the screen, not from the book, so acceptance
  // proves that the two agree.
  type("mfa.setup.totp.code.field", QString::fromStdString(testmanager::totpNow(secret)));
  pumpUntil([&] { return navigator->currentRoute() == "/home"; }, 0ms);
  EXPECT_EQ(navigator->currentRoute(), "/home");
  ASSERT_EQ(manager->callCount("AuthFlowMfaSetupConfirm"), 1u);
  ASSERT_EQ(book->issuedTokens().size(), 1u);
  EXPECT_EQ(UserLoginStorage::getAccessToken().toStdString(), book->issuedTokens()[0].accessToken);
}

TEST_F(MfaSignInTest, WrongPasscodeKeepsTheDigitsAndEscapeLeavesTheStep) {
  // Capturing starts before the page opens, so the lines written during the whole sign-in are
  // searched.
  testsupport::AppLogCapture logs(loop);
  book->addAccount(account(MfaGate::verify, {pb::Auth::MFA_METHOD_TOTP}));
  open();
  signInWithPassword();
  auto* verify = dynamic_cast<CommonMfaVerifyWidget*>(find("mfa.verify.module"));
  ASSERT_NE(verify, nullptr);
  const std::string good = testmanager::totpNow(kTotpSecret);
  // "000000" could by chance be the current passcode; "111111" is typed in that case, so the code
  // always differs from the right one.
  const std::string wrong = good == "000000" ? "111111" : "000000";
  type("mfa.verify.code.field", QString::fromStdString(wrong));
  // The call is recorded while the submit is still running, so the wait also needs the flag to
  // fall before the input is checked.
  pumpUntil([&] { return manager->callCount("AuthFlowMfaVerify") == 1 && !verify->controller()->submitting.value(); },
            0ms);
  settle(50);
  // A refused code stays for the user to correct, unlike a digit typed before an SMS send, which
  // is removed.
  EXPECT_EQ(verify->codeController().text(), QString::fromStdString(wrong));
  EXPECT_TRUE(UserLoginStorage::getAccessToken().isEmpty());
  EXPECT_EQ(navigator->currentRoute(), "/login");
  // No log line holds a code.
  EXPECT_EQ(logs.dump().find(wrong), std::string::npos) << logs.dump();

  // Pressed inside the code input, so the key has to reach the step from there. Here it leads back
  // to the login form, which the forced screen does not allow.
  QTest::keyClick(find("mfa.verify.code.field"), Qt::Key_Escape);
  settle(50);
  EXPECT_EQ(view->controller()->step.value(), LoginStep::login);
}

}  // namespace
}  // namespace app::testing
