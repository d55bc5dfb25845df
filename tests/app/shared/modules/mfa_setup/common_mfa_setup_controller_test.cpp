// MFA setup against the test manager's sign-in book, on virtual time.
#include "app/shared/modules/mfa_setup/common_mfa_setup_controller.h"

#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "tests/app/shared/modules/mfa_verify/support/mfa_fixture.h"
#include "tests/app/shared/net/support/app_log_capture.h"
#include "tests/app/shared/net/user_service/qr_fixture.h"

namespace app::testing {
namespace {

using testmanager::MfaGate;
using testmanager::SignInBook;

// Checks MFA setup without a screen: first the decoding of the QR image text, then the controller
// from its first initiate call to a confirmed method. The controller tests add an account whose
// gate is setup, start a login flow and hand its result to makeSetup. Outcomes are read from the
// controller's observable values, the manager's recorded calls, and the results, cancels and
// toasts the fixture gathers. The image maker has to be in place before the controller is made,
// because a leading TOTP factor requests its image unasked.
TEST(MfaSetupQrImage, DataUrlAndBareBase64DecodeAlikeAndPadding) {
  // 16 bytes of PNG signature and data: 22 Base64 characters once the "==" is dropped.
  const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("abcdefgh");
  const std::string bare = png.toBase64().toStdString();
  // 16 bytes make five groups of three with one byte over: 5 * 4 characters, then two more and
  // "==", 24 in all. Cutting at 22 removes exactly the padding.
  ASSERT_EQ(bare.size(), 24u);
  const std::string unpadded = bare.substr(0, 22);
  // Padding, the data URL prefix and surrounding white space make no difference to the bytes. Text
  // that is not Base64, or decodes to something other than an image, gives an empty array and not
  // an error.
  const struct {
    std::string image;
    QByteArray expected;
  } cases[] = {
      {bare, png},
      {unpadded, png},
      {"data:image/png;base64," + unpadded, png},
      {"  " + bare + "\n", png},
      {"data:image/png;base64,", {}},
      {"", {}},
      {QByteArray("not an image").toBase64().toStdString(), {}},
      {"%%%%", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommonMfaSetupController::decodeQrImage(c.image), c.expected) << c.image;
}

class MfaSetupControllerTest : public MfaFixture {
 protected:
  void SetUp() override {
    MfaFixture::SetUp();
    // The maker draws a real QR code of the address, so a test can read the address back out of
    // the controller's image.
    book->setQrImageMaker([](const std::string& address) { return qrtest::qrPng(address).toBase64().toStdString(); });
  }
};

TEST_F(MfaSetupControllerTest, TotpShowsTheQrAndItsPasscodeBinds) {
  auto a = account(MfaGate::setup);
  a.setupMethods = {pb::Auth::MFA_METHOD_TOTP};
  book->addAccount(a);
  auto c = makeSetup(startFlow());
  EXPECT_EQ(c->factors.size(), 1u);
  // The test sends nothing itself; making the controller with TOTP in front is enough to start the
  // request.
  pumpUntil([&] { return !c->qrImage.value().isEmpty(); });
  ASSERT_EQ(manager->callCount("AuthFlowMfaSetupInitiate"), 1u);
  EXPECT_TRUE(c->countryCodes.value().empty());  // no SMS: no country list
  const auto read = qrtest::readQr(c->qrImage.value());
  ASSERT_TRUE(read);
  // The secret is taken from the book, the manager's side. Finding it in both the picture and the
  // user model shows that the one initiate answer reached both.
  const std::string secret = book->setupSecret("acct-mfa");
  EXPECT_NE(read->find("secret=" + secret), std::string::npos);
  EXPECT_EQ(userModel->totpSecret.value(), QString::fromStdString(secret));
  EXPECT_EQ(userModel->totpIssuer, QStringLiteral("Orbelan"));

  // The await holds for the refused code as well, so it tells that the call ended, not that the
  // code was right. The flow survives the refusal, and the next confirm passes.
  ASSERT_TRUE(await(c->confirm(QStringLiteral("000000"))));
  EXPECT_EQ(toastIds(), std::vector<QString>{QStringLiteral("mfa.setup.error.toast")});
  ASSERT_TRUE(await(c->confirm(QString::fromStdString(testmanager::totpNow(secret)))));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  EXPECT_TRUE(book->authorizationViolations().empty());
}

TEST_F(MfaSetupControllerTest, PhoneBindCodeStepBackResendAndConfirm) {
  auto a = account(MfaGate::setup);
  a.setupMethods = {pb::Auth::MFA_METHOD_EMAIL, pb::Auth::MFA_METHOD_SMS};
  book->addAccount(a);
  auto c = makeSetup(startFlow());
  // The account lists e-mail first, but the factors come out in a fixed order with SMS ahead, so
  // the first tab is the phone.
  ASSERT_EQ(c->factors, (std::vector{pb::Auth::MFA_METHOD_SMS, pb::Auth::MFA_METHOD_EMAIL}));
  EXPECT_FALSE(c->countryCodes.value().empty());
  // Time passes so that an unwanted request could show up. With SMS in front, nothing is sent
  // until the user asks, unlike TOTP.
  settle(100);
  EXPECT_EQ(manager->callCount("AuthFlowMfaSetupInitiate"), 0u);

  // Invalid input never reaches the manager.
  c->syncCountryCode({QStringLiteral("+86"), QStringLiteral("CN"), {}, {}}, true);
  // Returns the key of the message to show, and nothing when the input is valid. Blanks count as
  // missing input, not as a wrong number.
  EXPECT_EQ(c->validateAccount(QStringLiteral("12345")), std::optional(QStringLiteral("enterCorrectPhone")));
  EXPECT_EQ(c->validateAccount(QStringLiteral("  ")), std::optional(QStringLiteral("enterPhoneNumber")));
  EXPECT_EQ(c->validateAccount(QStringLiteral("13900139000")), std::nullopt);

  book->queueChallenge({1, 0, false});
  ASSERT_TRUE(await(c->sendBindCode(QStringLiteral("13900139000"))));
  const auto sent = manager->calls("AuthFlowMfaSetupInitiate");
  ASSERT_EQ(sent.size(), 1u);
  const auto request = sent[0].request<pb::Auth::FlowMfaSetupInitReq>();
  EXPECT_EQ(request.method(), pb::Auth::MFA_METHOD_SMS);
  // The "+" of the chosen "+86" is dropped before sending, and the book's target below uses the
  // same bare form.
  EXPECT_EQ(request.phone().countrycode(), "86");
  EXPECT_EQ(request.phone().number(), "13900139000");
  EXPECT_EQ(c->step.value(), MfaSetupStep::code);
  // The queued challenge has 0 as its wait, so the countdown starts from its usual 60.
  EXPECT_EQ(c->pendingCountdown().remainingSeconds.value(), 60);
  EXPECT_TRUE(c->canGoBack());

  // Back keeps the countdown; a resend while it runs sends nothing.
  c->goBack();
  EXPECT_EQ(c->step.value(), MfaSetupStep::main);
  EXPECT_TRUE(c->currentCountdown().isCounting.value());
  ASSERT_TRUE(await(c->resendCode()));
  ASSERT_TRUE(await(c->sendBindCode(QStringLiteral("13900139000"))));
  EXPECT_EQ(manager->callCount("AuthFlowMfaSetupInitiate"), 1u);
  // One second beyond the 60, so the countdown has certainly run out.
  loop.advance(61s);
  // resendCode takes no account: it repeats the request for the number of the earlier send.
  ASSERT_TRUE(await(c->resendCode()));
  EXPECT_EQ(manager->callCount("AuthFlowMfaSetupInitiate"), 2u);

  // Read after the resend, so it is the latest code for that number.
  const auto code = book->lastCode(SignInBook::phoneTarget("86", "13900139000"));
  ASSERT_TRUE(code);
  ASSERT_TRUE(await(c->confirm(QString::fromStdString(*code))));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
}

TEST_F(MfaSetupControllerTest, RateLimitedSendShowsUnderTheAccountAndExpiryCancels) {
  auto a = account(MfaGate::setup);
  a.setupMethods = {pb::Auth::MFA_METHOD_EMAIL, pb::Auth::MFA_METHOD_TOTP};
  book->addAccount(a);
  auto c = makeSetup(startFlow());
  // TOTP is ordered ahead of e-mail and loads at once. Waiting here keeps the error queued below
  // from being spent on that first request, since both methods use the same call.
  pumpUntil([&] { return !c->qrImage.value().isEmpty(); });
  c->changeTab(1);
  manager->on("AuthFlowMfaSetupInitiate")
      .once(testmanager::Reply::error(grpc::StatusCode::RESOURCE_EXHAUSTED, "shared.auth.verification.rate_limited"));
  ASSERT_TRUE(await(c->sendBindCode(QStringLiteral("new@example.com"))));
  // The send was refused before the code step was reached, so the message belongs to the account
  // input.
  EXPECT_FALSE(c->errorManager.textOf(QStringLiteral("account")).isEmpty());
  EXPECT_TRUE(c->errorManager.textOf(QStringLiteral("code")).isEmpty());
  EXPECT_EQ(c->step.value(), MfaSetupStep::main);

  // Back to TOTP: a fresh QR code.
  c->changeTab(0);
  pumpUntil([&] { return !c->qrImage.value().isEmpty(); });
  // One for the QR code at the start, one for the refused e-mail send, and one for the QR code
  // after the return to TOTP.
  EXPECT_EQ(manager->callCount("AuthFlowMfaSetupInitiate"), 3u);

  manager->on("AuthFlowMfaSetupConfirm")
      .once(testmanager::Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_expired"));
  ASSERT_TRUE(await(c->confirm(QStringLiteral("123456"))));
  // A wrong code gives a toast and the flow goes on; an expired flow ends setup through cancel and
  // passes its error code along.
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0], std::optional(QStringLiteral("shared.auth.flow_token_expired")));
}

TEST_F(MfaSetupControllerTest, ImageThatIsNoImageKeepsTheSpinnerAndLogsNoSecret) {
  // Capturing starts before the controller exists, so the lines written while it loads are
  // included.
  testsupport::AppLogCapture logs(loop);
  auto a = account(MfaGate::setup);
  a.setupMethods = {pb::Auth::MFA_METHOD_TOTP};
  book->addAccount(a);
  // Replaces the fixture's maker with valid Base64 whose content is no image, so the failure lies
  // in the content and not in the encoding.
  book->setQrImageMaker([](const std::string&) { return QByteArray("plain text").toBase64().toStdString(); });
  auto c = makeSetup(startFlow());
  // The image stays empty here and cannot be waited on, so the wait watches for the request and
  // the end of loading.
  pumpUntil([&] { return manager->callCount("AuthFlowMfaSetupInitiate") == 1 && !c->qrLoading.value(); });
  settle(100);
  EXPECT_TRUE(c->qrImage.value().isEmpty());
  const QString secret = QString::fromStdString(book->setupSecret("acct-mfa"));
  // Searching for an empty text succeeds at position 0, so an empty secret would fail the last
  // check for the wrong reason.
  ASSERT_FALSE(secret.isEmpty());
  EXPECT_TRUE(logs.contains("decode totp qr error"));
  EXPECT_EQ(logs.dump().find(secret.toStdString()), std::string::npos) << logs.dump();
}

}  // namespace
}  // namespace app::testing
