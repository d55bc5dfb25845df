// The sign-in app's world with accounts that demand a second factor: starts a
// password flow up to the MFA step and puts MFA controllers into the locator as
// their screens do, recording what they hand their caller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/locator.h"
#include "app/shared/modules/mfa_setup/common_mfa_setup_controller.h"
#include "app/shared/modules/mfa_verify/common_mfa_verify_controller.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/support/test_manager/totp.h"

namespace app::testing {

// Named so that a test can compute codes from the same secret that account() gives the manager.
inline constexpr char kTotpSecret[] = "JBFHX9CSUMMI2IFV";

// Both controller kinds report into the same `results` and `cancels`, through callbacks that
// capture this fixture. A test that starts several controllers therefore sees their reports mixed,
// in order of arrival.
class MfaFixture : public SignInAppFixture {
 protected:
  // Controllers go before the base tears down its world, as their callbacks point into this object
  // and their work relies on the services the base set up.
  void TearDown() override {
    for (const QString& tag : verifyTags) kit::Locator::instance().remove<CommonMfaVerifyController>(tag, true);
    for (const QString& tag : setupTags) kit::Locator::instance().remove<CommonMfaSetupController>(tag, true);
    SignInAppFixture::TearDown();
  }

  // "mfa" (password "pw-123456", phone 86 13800138000, e-mail mfa@example.com).
  testmanager::BookAccount account(testmanager::MfaGate step, std::vector<pb::Auth::MfaMethod> methods = {
                                                                  pb::Auth::MFA_METHOD_EMAIL, pb::Auth::MFA_METHOD_TOTP,
                                                                  pb::Auth::MFA_METHOD_SMS}) {
    testmanager::BookAccount a;
    a.id = "acct-mfa";
    a.username = "mfa";
    a.password = "pw-123456";
    a.email = "mfa@example.com";
    a.phoneCountryCode = "86";
    a.phoneNumber = "13800138000";
    a.totpSecret = kTotpSecret;
    a.mfaMethods = std::move(methods);
    // The gate decides which MFA step the sign-in stops at, while the method list says which
    // factors are on offer.
    a.mfaStep = step;
    return a;
  }

  // The flow result of a password sign-in that stopped at the MFA step.
  pb::Auth::FlowResult startFlow() {
    join();
    auto init = await(loginService->flowInit(pb::Auth::CREDENTIAL_USERNAME_PASSWORD,
                                             LoginService::Account{.username = std::string("mfa")}));
    // EXPECT is used because ASSERT cannot return from a function with a result. A failed step
    // therefore runs on with an empty token and in the end yields an empty FlowResult, so the test
    // reports the failure and does not crash on a null reply.
    EXPECT_TRUE(init && init->isSuccess);
    const std::string token = init && init->data ? init->data->flowtoken() : std::string();
    login::FlowCredentials credentials;
    credentials.password = "pw-123456";
    auto verified = await(loginService->flowVerify(token, {}, credentials));
    EXPECT_TRUE(verified && verified->isSuccess && verified->data);
    // Forgets the calls made by the sign-in itself, so that call counts in a test start at the MFA
    // step.
    manager->clearCalls();
    return verified && verified->data ? *verified->data : pb::Auth::FlowResult();
  }

  std::shared_ptr<CommonMfaVerifyController> makeVerify(const pb::Auth::FlowResult& result) {
    auto c = std::make_shared<CommonMfaVerifyController>(
        QString::fromStdString(result.flowtoken()), result, [this](const pb::Auth::FlowResult& r) { results.push_back(r); },
        [this](std::optional<QString> code) { cancels.push_back(code); });
    // The interceptors are in place before the controller enters the locator, so actions posted
    // while it starts are recorded too.
    for (auto type : {appbase::UiActionType::commonShowToast, appbase::UiActionType::commonLoading}) {
      c->uiActionBus().intercept(type, record(type));
    }
    // The tag is numbered by the controllers made so far: the first gets mfa_verify_test_0, the
    // next mfa_verify_test_1. Two controllers can thus live side by side, and TearDown finds each
    // by its tag.
    const QString tag = QStringLiteral("mfa_verify_test_%1").arg(verifyTags.size());
    kit::Locator::instance().put<CommonMfaVerifyController>(c, tag);
    verifyTags.push_back(tag);
    return c;
  }

  std::shared_ptr<CommonMfaSetupController> makeSetup(const pb::Auth::FlowResult& result) {
    auto c = std::make_shared<CommonMfaSetupController>(
        QString::fromStdString(result.flowtoken()), result, [this](const pb::Auth::FlowResult& r) { results.push_back(r); },
        [this](std::optional<QString> code) { cancels.push_back(code); });
    for (auto type : {appbase::UiActionType::commonShowToast, appbase::UiActionType::commonLoading}) {
      c->uiActionBus().intercept(type, record(type));
    }
    // Numbered like the verify tags, but from its own list, so the two series count independently.
    const QString tag = QStringLiteral("mfa_setup_test_%1").arg(setupTags.size());
    kit::Locator::instance().put<CommonMfaSetupController>(c, tag);
    setupTags.push_back(tag);
    return c;
  }

  // Reads the text in the third data slot of each recorded toast, in posting order, and leaves out
  // the loading actions recorded beside them.
  std::vector<QString> toastIds() const {
    std::vector<QString> out;
    for (const auto& action : posted) {
      if (action.type == appbase::UiActionType::commonShowToast) out.push_back(action.data3.toString());
    }
    return out;
  }

  std::vector<QString> verifyTags;
  std::vector<QString> setupTags;
  std::vector<pb::Auth::FlowResult> results;
  // An entry without a value is a cancel that came with no code, which differs from no cancel at
  // all.
  std::vector<std::optional<QString>> cancels;
};

}  // namespace app::testing
