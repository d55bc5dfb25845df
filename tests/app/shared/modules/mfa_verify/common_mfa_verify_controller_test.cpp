// MFA verification against the test manager's sign-in book, on virtual time.
#include "app/shared/modules/mfa_verify/common_mfa_verify_controller.h"

#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "tests/app/shared/modules/mfa_verify/support/mfa_fixture.h"

namespace app::testing {
namespace {

using testmanager::MfaGate;
using testmanager::SignInBook;

// Checks MFA verification at controller level: how the offered methods become ordered factors,
// then sending, submitting and failing against the book. This helper builds a verify result by
// hand for tests that need no account, while the others take theirs from startFlow. The controller
// keeps a sent mark and a countdown for each factor and ignores a send or submit that overlaps a
// running one. The fixture's results, cancels and toasts separate success, an ended flow and a
// mistake the user can correct. Tab numbers index the ordered factors, so they shift with what the
// account offers.
pb::Auth::FlowResult offering(std::vector<pb::Auth::MfaMethod> methods) {
  pb::Auth::FlowResult result;
  result.set_state(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  for (auto method : methods) result.add_availablemfamethods()->set_method(method);
  return result;
}

// Reduces the factors to their methods, keeping order and repeats, so that whole lists can be
// compared.
std::vector<pb::Auth::MfaMethod> methodsOf(const std::vector<MfaVerifyFactor>& factors) {
  std::vector<pb::Auth::MfaMethod> out;
  for (const auto& f : factors) out.push_back(f.method);
  return out;
}

TEST(MfaVerifyFactors, UnspecifiedDroppedOrderedDuplicatesKept) {
  using M = std::vector<pb::Auth::MfaMethod>;
  // The order is TOTP, SMS, e-mail, whatever the order of the offer. In the third row SMS,
  // unspecified, TOTP, SMS becomes TOTP, SMS, SMS: the unspecified entry goes and the repeat
  // stays.
  const struct {
    M offered;
    M expected;
  } cases[] = {
      {{pb::Auth::MFA_METHOD_EMAIL, pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_SMS},
       {pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_SMS, pb::Auth::MFA_METHOD_EMAIL}},
      {{pb::Auth::MFA_METHOD_UNSPECIFIED}, {}},
      {{pb::Auth::MFA_METHOD_SMS, pb::Auth::MFA_METHOD_UNSPECIFIED, pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_SMS},
       {pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_SMS, pb::Auth::MFA_METHOD_SMS}},
      {{pb::Auth::MFA_METHOD_EMAIL}, {pb::Auth::MFA_METHOD_EMAIL}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(methodsOf(CommonMfaVerifyController::buildFactors(offering(c.offered))), c.expected);
  }
}

class MfaVerifyControllerTest : public MfaFixture {};

TEST_F(MfaVerifyControllerTest, SmsCodeKeptAcrossTabsThenVerifiesWithTheSentCode) {
  book->addAccount(account(MfaGate::verify));
  auto c = makeVerify(startFlow());
  // account() without a method list offers all three, so index 0 is TOTP, 1 is SMS and 2 is
  // e-mail.
  ASSERT_EQ(c->factors.size(), 3u);
  EXPECT_TRUE(c->currentIsTotp());
  c->changeTab(1);  // SMS
  EXPECT_EQ(c->currentFactor()->maskedTarget, QStringLiteral("138****"));
  EXPECT_EQ(c->currentFactor()->countryCode, QStringLiteral("86"));

  // A code typed before any send never reaches the manager.
  ASSERT_TRUE(await(c->submit(QStringLiteral("123456"))));
  // The message is looked up among the key's texts in either language, so the check does not
  // depend on which one is active.
  EXPECT_TRUE(i18n::Languages::bilingual(QStringLiteral("sendCodeBeforeVerify"))
                  .values()
                  .contains(c->errorManager.textOf(QStringLiteral("code"))));
  EXPECT_EQ(manager->callCount("AuthFlowMfaVerify"), 0u);

  // Two taps while the first send runs make one request.
  auto first = c->sendCode();
  auto second = c->sendCode();
  pumpUntil([&] { return !c->sending.value(); });
  ASSERT_EQ(manager->callCount("AuthFlowGetChallenge"), 1u);
  const auto challenge = manager->calls("AuthFlowGetChallenge")[0];
  EXPECT_EQ(challenge.request<pb::Auth::FlowChallengeReq>().mfamethod(), pb::Auth::MFA_METHOD_SMS);
  // The request must carry the token of this flow, which links the code to the sign-in in
  // progress.
  EXPECT_EQ(challenge.request<pb::Auth::FlowChallengeReq>().flowtoken(), c->flowToken.toStdString());
  EXPECT_TRUE(c->currentCodeSent());
  EXPECT_TRUE(c->currentCountdown().isCounting.value());
  // A successful send also removes the message left by the submit that came too early.
  EXPECT_TRUE(c->errorManager.textOf(QStringLiteral("code")).isEmpty());

  // E-mail has its own mark and countdown; SMS keeps counting meanwhile.
  loop.advance(10s);
  c->changeTab(2);
  EXPECT_FALSE(c->currentCodeSent());
  EXPECT_FALSE(c->currentCountdown().isCounting.value());
  c->changeTab(1);
  EXPECT_TRUE(c->currentCodeSent());
  EXPECT_TRUE(c->currentCountdown().isCounting.value());
  // 60 less the 10 seconds advanced above: the visit to the e-mail tab did not restart the
  // countdown.
  EXPECT_EQ(c->currentCountdown().remainingSeconds.value(), 50);

  // The book files the code under the full number, while the controller shows just the masked one.
  const auto code = book->lastCode(SignInBook::phoneTarget("86", "13800138000"));
  ASSERT_TRUE(code);
  ASSERT_TRUE(await(c->submit(QString::fromStdString(*code))));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  const auto verify = manager->calls("AuthFlowMfaVerify");
  // A single call also confirms that the submit made before the send was held back for good.
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].request<pb::Auth::FlowMfaReq>().code(), *code);
  EXPECT_TRUE(book->authorizationViolations().empty());
  EXPECT_TRUE(cancels.empty());
}

TEST_F(MfaVerifyControllerTest, TotpAsksTheChallengeFirstThenVerifies) {
  book->addAccount(account(MfaGate::verify, {pb::Auth::MFA_METHOD_TOTP}));
  auto c = makeVerify(startFlow());
  ASSERT_TRUE(c->currentIsTotp());
  // Two completed inputs while the first runs: one verification.
  auto first = c->submit(QString::fromStdString(testmanager::totpNow(kTotpSecret)));
  auto second = c->submit(QString::fromStdString(testmanager::totpNow(kTotpSecret)));
  pumpUntil([&] { return !results.empty(); });
  // The unfiltered list is in call order, so the positions prove the sequence, and the total of
  // two shows that the second submit added nothing.
  const auto calls = manager->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rpc, "AuthFlowGetChallenge");
  EXPECT_EQ(calls[0].request<pb::Auth::FlowChallengeReq>().mfamethod(), pb::Auth::MFA_METHOD_TOTP);
  EXPECT_EQ(calls[1].rpc, "AuthFlowMfaVerify");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  // The loading overlay went on and off once.
  EXPECT_EQ(countOf(appbase::UiActionType::commonLoading), 2);
}

// Walks one controller through failures of rising weight; the toast count carries over from step
// to step.
TEST_F(MfaVerifyControllerTest, FailuresToastOrCancelByTheirCode) {
  book->addAccount(account(MfaGate::verify, {pb::Auth::MFA_METHOD_TOTP, pb::Auth::MFA_METHOD_EMAIL}));
  auto c = makeVerify(startFlow());

  // A wrong passcode: a toast; the screen stays.
  ASSERT_TRUE(await(c->submit(QStringLiteral("000000"))));
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(cancels.empty());
  ASSERT_EQ(toastIds().size(), 1u);
  EXPECT_EQ(toastIds()[0], QStringLiteral("mfa.verify.error.toast"));

  // A short code is refused locally.
  ASSERT_TRUE(await(c->submit(QStringLiteral("12345"))));
  // Five digits are too few: the message goes under the code input, and no toast is added.
  EXPECT_FALSE(c->errorManager.textOf(QStringLiteral("code")).isEmpty());

  // A long wait: the countdown takes it and the user hears of it.
  c->changeTab(1);
  // The 90 is the wait in seconds, which takes the place of the usual 60.
  book->queueChallenge({1, 90, false});
  ASSERT_TRUE(await(c->sendCode()));
  EXPECT_EQ(c->currentCountdown().remainingSeconds.value(), 90);
  // One toast from the wrong passcode and one for the long wait; the short code added none.
  ASSERT_EQ(toasts().size(), 2u);
  // If no message is given for 90 seconds, the "?" makes the comparison fail instead of reading an
  // empty optional.
  EXPECT_EQ(toasts()[1], LoginService::longWaitCodeSentMessage(90).value_or(QStringLiteral("?")));

  // An expired flow ends the screen with its code, without a toast here.
  manager->on("AuthFlowMfaVerify").once(testmanager::Reply::error(grpc::StatusCode::UNAUTHENTICATED,
                                                                 "shared.auth.flow_token_expired"));
  // The real code is submitted, so the queued error is the sole cause of the failure.
  const auto code = book->lastCode(SignInBook::emailTarget("mfa@example.com"));
  ASSERT_TRUE(code);
  ASSERT_TRUE(await(c->submit(QString::fromStdString(*code))));
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0], std::optional(QStringLiteral("shared.auth.flow_token_expired")));
  EXPECT_EQ(toasts().size(), 2u);
}

// With no factor to act on, send and submit both end without a request.
TEST_F(MfaVerifyControllerTest, OnlyUnspecifiedGivesNoFactor) {
  // The result is built by hand and no flow is started, so the manager's total call count can be
  // held at zero.
  auto c = makeVerify(offering({pb::Auth::MFA_METHOD_UNSPECIFIED}));
  EXPECT_FALSE(c->currentFactor().has_value());
  ASSERT_TRUE(await(c->sendCode()));
  ASSERT_TRUE(await(c->submit(QStringLiteral("123456"))));
  EXPECT_EQ(manager->callCount(), 0u);
}

}  // namespace
}  // namespace app::testing
