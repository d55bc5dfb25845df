/*
 * Exercises the login service on top of the real repository and a scripted test manager. The tests
 * follow its main duties: joining a manager and recording its address, turning numeric answers
 * into user texts and resend waits, sending attribution with verifies until a step authenticates,
 * and listing countries. Calls over the wire need a join first, while the interpreters and wait
 * calculations take a message directly. Shown codes, the application log, stored attribution and
 * the manager's recorded calls reveal the side effects that a returned result does not.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/shared/common/storage/registration_attribution_storage.h"
#include "tests/app/shared/net/login/login_fixture.h"
#include "tests/app/shared/net/login/login_language.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using orbelan::net::GrpcInitErrorType;
using testmanager::Reply;

class LoginServiceTest : public LoginFixture {};

// ---- joining a manager

TEST_F(LoginServiceTest, EmptyAddressIsRefusedWithoutTouchingTheChannel) {
  // Taken before the attempt, as the expected value is whatever was recorded earlier, not an empty
  // address.
  const QString before = yarvManager->currentAddress.value();
  EXPECT_EQ(await(service->initGrpcClient("", false)), GrpcInitErrorType::addressEmpty);
  // No call at all may arrive, so the refusal is decided from the argument alone.
  EXPECT_EQ(manager->callCount(), 0u);
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(yarvManager->currentAddress.value(), before);
}

TEST_F(LoginServiceTest, OnlyASuccessfulJoinRecordsTheAddress) {
  const QString before = yarvManager->currentAddress.value();
  // This manager has a real address but turns connections away, which separates an unreachable
  // manager from an empty address.
  auto refusing = startManager(testmanager::Transport::refuse);
  EXPECT_EQ(await(service->initGrpcClient(refusing->address(), false)), GrpcInitErrorType::connectionError);
  EXPECT_EQ(yarvManager->currentAddress.value(), before);

  // Both version verdicts come from a manager that can be reached, and still neither counts as
  // joined.
  for (GrpcInitErrorType verdict : {GrpcInitErrorType::hasNewVersion, GrpcInitErrorType::forceUpdate}) {
    SCOPED_TRACE(static_cast<int>(verdict));
    // The client is made to report this verdict, then the service is made anew so that it works
    // with that client and not with the previous one.
    makeClient(verdict);
    makeService();
    EXPECT_EQ(await(service->initGrpcClient(manager->address(), true)), verdict);
    EXPECT_EQ(yarvManager->currentAddress.value(), before);
  }

  // Without a forced verdict the same address succeeds, which shows that the verdict alone kept it
  // from being recorded above.
  makeClient(std::nullopt);
  makeService();
  EXPECT_EQ(await(service->initGrpcClient(manager->address(), true)), GrpcInitErrorType::success);
  EXPECT_EQ(yarvManager->currentAddress.value(), QString::fromStdString(manager->address()));
}

TEST_F(LoginServiceTest, JoiningAnotherManagerClosesTheLiveChannelFirst) {
  join();
  auto second = startManager(testmanager::Transport::plaintext);
  EXPECT_EQ(await(service->initGrpcClient(second->address(), false)), GrpcInitErrorType::success);
  EXPECT_EQ(yarvManager->currentAddress.value(), QString::fromStdString(second->address()));
  // Clears the traffic of both joins, so that the counts below belong to the resume call.
  manager->clearCalls();
  second->clearCalls();
  EXPECT_TRUE(await(service->flowResume()).isSuccess);
  // The recorded address alone would not prove the switch. The call has to reach the second
  // manager and stay away from the first.
  EXPECT_EQ(manager->callCount("AuthFlowResume"), 0u);
  EXPECT_EQ(second->callCount("AuthFlowResume"), 1u);
}

// ---- send-code verdicts

pb::Auth::Code codeAnswer(std::optional<std::int64_t> result, std::optional<std::int64_t> next,
                          std::string code = {}) {
  // An empty optional leaves its field unset, which lets a test tell a missing number from one
  // that was sent. The code is set in every case and is empty by default.
  pb::Auth::Code answer;
  if (result) answer.set_result(*result);
  if (next) answer.set_next(*next);
  answer.set_code(code);
  return answer;
}

TEST_F(LoginServiceTest, SendCodeVerdictsOverTheWire) {
  // Fixes the language to English, since the expected texts below are compared word for word.
  LoginLanguage language(QStringLiteral("en"), std::nullopt);
  join();
  captureAppLog();
  // One answer of the manager with the verdict it must lead to. The phone flag selects the call
  // and with it the wording of some texts.
  struct Row {
    const char* name;
    bool phone;
    pb::Auth::Code answer;
    std::optional<QString> failure;  // none: success with the answer
    // The code that must be handed to the user interface, or none when nothing may be shown.
    std::optional<QString> shownCode;
  };
  // A missing result or 1 means sent, 2 means sent with the code shown, 3 is the daily limit, 4 is
  // too often and 9 is unknown. Waits round up to whole minutes: 150'000'000'000 ns are 150 s, so
  // 2.5 becomes 3. The largest 64-bit value gives 9'223'372'037 s, which is 153'722'867.3 minutes
  // and becomes 153'722'868.
  const std::vector<Row> rows = {
      {"no result is a sent code", false, codeAnswer(std::nullopt, std::nullopt), {}, {}},
      {"sent", true, codeAnswer(1, 45), {}, {}},
      {"test manager", false, codeAnswer(2, std::nullopt, "246810"), {}, QStringLiteral("246810")},
      {"email daily limit", false, codeAnswer(3, std::nullopt),
       QStringLiteral("The email has reached the limit for sending verification codes today. Please try again "
                      "tomorrow."),
       {}},
      {"phone daily limit", true, codeAnswer(3, std::nullopt), i18n::tr(QStringLiteral("smsDailyLimitExceeded")), {}},
      {"too often in nanoseconds", true, codeAnswer(4, 150'000'000'000),
       QStringLiteral("Too many requests. Please request again in 3 minutes."), {}},
      {"too often without a wait", false, codeAnswer(4, std::nullopt),
       i18n::tr(QStringLiteral("emailVerificationTooFrequently")), {}},
      {"too often, huge wait", false, codeAnswer(4, std::numeric_limits<std::int64_t>::max()),
       QStringLiteral("Too many requests. Please request again in 153722868 minutes."), {}},
      {"unknown number", false, codeAnswer(9, std::nullopt), i18n::tr(QStringLiteral("systemErrorTryAgainLater")),
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Shown codes pile up in the fixture, so each row starts from an empty list.
    shownCodes.clear();
    const char* rpc = row.phone ? "AuthSendCodeToPhone" : "AuthSendCodeToEmail";
    // The same flag picks the scripted rpc and the service method below. If the two went apart,
    // the script would never be used.
    manager->on(rpc).once(Reply::answer(row.answer));
    const ApiResult<pb::Auth::Code> result = row.phone ? await(service->authSendCodeToPhone("86", "13800000000"))
                                                       : await(service->authSendCodeToEmail("a@example.com"));
    EXPECT_EQ(result.isSuccess, !row.failure);
    EXPECT_EQ(result.message, row.failure);
    // A verdict failure puts the same text in message and reason.
    EXPECT_EQ(result.reason, row.failure);
    // The call itself succeeded and only its content was judged a failure, so there is no error
    // code from the manager.
    EXPECT_EQ(result.errorCode, std::nullopt);
    if (!row.failure) {
      ASSERT_TRUE(result.data);
      EXPECT_EQ(result.data->code(), row.answer.code());
    }
    // Comparing the whole list also fails a row that shows a code when it should not, or shows it
    // twice.
    EXPECT_EQ(shownCodes, row.shownCode ? std::vector<QString>{*row.shownCode} : std::vector<QString>{});
  }
  // Checked after the loop, so it covers all rows: the unknown 9 was logged once, with its number
  // and the name of the call.
  EXPECT_EQ(appLogText().count(QStringLiteral("unknown authSendCodeToEmail result: 9")), 1) << appLogText().toStdString();
}

TEST_F(LoginServiceTest, AFailedSendIsPassedOnAsTheCallLayerMadeIt) {
  join();
  manager->on("AuthSendCodeToPhone")
      .once(Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "shared.auth.phone_invalid"));
  const auto result = await(service->authSendCodeToPhone("86", "1"));
  EXPECT_FALSE(result.isSuccess);
  EXPECT_EQ(result.errorCode, std::optional<QString>(QStringLiteral("shared.auth.phone_invalid")));
  // Message and reason differ here, while a verdict made by the service sets both to the same
  // text. This shows the failure was not rebuilt on the way up.
  EXPECT_NE(result.message, result.reason);
  EXPECT_TRUE(shownCodes.empty());
}

// The interpreters receive ready-made answers, so no join is needed. They return the text of a
// failure, or std::nullopt when the code was sent.
TEST_F(LoginServiceTest, InterpretersJudgeTheirOwnAnswersAndLogUnknownNumbers) {
  LoginLanguage language(QStringLiteral("en"), std::nullopt);
  captureAppLog();
  const QString systemError = i18n::tr(QStringLiteral("systemErrorTryAgainLater"));

  pb::Auth::FlowChallengeResult challenge;  // no result: unknown
  // A missing result is a failure for a login challenge, though the plain send-code call and the
  // password code below treat it as sent.
  EXPECT_EQ(service->interpretLoginChallengeResult(challenge, false), systemError);
  challenge.set_result(2);
  challenge.set_code("778899");
  // Result 2 is a success that also shows the code as a side effect, which is checked through
  // shownCodes at the end.
  EXPECT_EQ(service->interpretLoginChallengeResult(challenge, true), std::nullopt);
  challenge.set_result(4);
  // A wait of 0 counts as no wait, so the text without a number of minutes is used.
  challenge.set_next(0);
  EXPECT_EQ(service->interpretLoginChallengeResult(challenge, true),
            i18n::tr(QStringLiteral("phoneVerificationTooFrequently")));

  pb::Auth::FlowMfaSetupInitResult setup;
  // An unknown number gives the usual system error here too, but this interpreter leaves no line
  // in the log, as the last check confirms.
  setup.set_result(7);
  EXPECT_EQ(service->interpretMfaSetupCodeResult(setup, true), systemError);
  setup.set_result(3);
  EXPECT_EQ(service->interpretMfaSetupCodeResult(setup, true), i18n::tr(QStringLiteral("smsDailyLimitExceeded")));

  // A wait without a result is still a sent code; the 30 does not turn it into a too-often
  // failure.
  EXPECT_EQ(service->interpretPasswordCodeResult(codeAnswer(std::nullopt, 30), true), std::nullopt);
  EXPECT_EQ(service->interpretPasswordCodeResult(codeAnswer(-2, std::nullopt), false), systemError);

  // Of all the answers judged here, the one with result 2 is alone in showing a code.
  EXPECT_EQ(shownCodes, std::vector<QString>{QStringLiteral("778899")});
  const QString log = appLogText();
  // The unset result of the first challenge is read and logged as 0.
  EXPECT_EQ(log.count(QStringLiteral("unknown login challenge result: 0")), 1) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral("unknown passwordFlowSendCode result: -2")), 1) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("result: 7"))) << log.toStdString();
}

// The three kinds of answer share one rule for the wait, so each row is put through all of them.
TEST_F(LoginServiceTest, ResendWaitsOfEachAnswer) {
  struct Row {
    std::optional<std::int64_t> next;
    std::int64_t seconds;
  };
  // Missing, zero and negative waits fall back to 60 s. Small numbers such as 30 and 90 are taken
  // as seconds, large ones as nanoseconds rounded up: 1'500'000'000 is 1.5 s and becomes 2, and
  // 60'000'000'000 is exactly 60.
  const std::vector<Row> rows = {{std::nullopt, 60}, {0, 60},  {-30, 60}, {30, 30},
                                 {90, 90},           {1'500'000'000, 2}, {1'500'000'001, 2}, {60'000'000'000, 60},
                                 {std::numeric_limits<std::int64_t>::max(), 9'223'372'037}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.next ? std::to_string(*row.next) : "absent");
    EXPECT_EQ(LoginService::resendWaitFromCode(codeAnswer(1, row.next)), row.seconds);
    pb::Auth::FlowChallengeResult challenge;
    pb::Auth::FlowMfaSetupInitResult setup;
    // When the row has no wait the field is left unset in these messages too, as codeAnswer does
    // for its own.
    if (row.next) {
      challenge.set_next(*row.next);
      setup.set_next(*row.next);
    }
    EXPECT_EQ(LoginService::resendWaitFromChallenge(challenge), row.seconds);
    EXPECT_EQ(LoginService::resendWaitFromMfaSetupInit(setup), row.seconds);
  }
  LoginLanguage language(QStringLiteral("en"), std::nullopt);
  // The 90 s wait is 1.5 minutes and is announced as 2.
  EXPECT_EQ(LoginService::longWaitCodeSentMessage(LoginService::resendWaitFromCode(codeAnswer(1, 90))),
            QStringLiteral("Verification code sent. You can request a new one in 2 minutes."));
  // 60'000'000'000 ns come to the usual 60 s, which needs no special message.
  EXPECT_EQ(LoginService::longWaitCodeSentMessage(LoginService::resendWaitFromCode(codeAnswer(1, 60'000'000'000))),
            std::nullopt);
}

// ---- flow steps

pb::Auth::FlowResult flowState(pb::Auth::LoginFlowState state) {
  // Builds an answer for a given step of the sign-in. Each state carries a flow token for the next
  // call, but tokens for the session come with the authenticated state alone.
  pb::Auth::FlowResult result;
  result.set_state(state);
  result.set_flowtoken("next-token");
  if (state == pb::Auth::LOGIN_FLOW_AUTHENTICATED) {
    result.mutable_token()->set_accesstoken("at");
    result.mutable_token()->set_refreshtoken("rt");
  }
  return result;
}

// Stores the record that opening an app link would leave behind. The link has no utm_medium, and
// its source is written with encoded blanks and a capital letter to show that it is normalised.
void storeInstagramLink() {
  auto record = RegistrationAttribution::tryParseOpenAppUri(
      QStringLiteral("yarv://open?utm_source=%20Instagram%20&utm_campaign=spring&from_page=front_page"),
      QStringLiteral("windows"));
  // Guards the dereference below. A failed ASSERT leaves this helper but not the calling test.
  ASSERT_TRUE(record);
  RegistrationAttributionStorage::write(*record);
}

TEST_F(LoginServiceTest, AttributionGoesWithVerifiesUntilASignInIsAuthenticated) {
  join();
  storeInstagramLink();

  // A verify that needs a second factor keeps the record for the next attempt.
  manager->on("AuthFlowVerify").once(Reply::answer(flowState(pb::Auth::LOGIN_FLOW_MFA_VERIFY)));
  auto result = await(service->flowVerify("ft-1", "  ", login::FlowCredentials{.password = "pw"}));
  ASSERT_TRUE(result.isSuccess);
  // Recorded calls accumulate over the test, so back() picks the verify that was just sent.
  auto sent = manager->calls("AuthFlowVerify").back().request<pb::Auth::FlowVerifyReq>();
  EXPECT_EQ(sent.platform(), "windows");
  // " Instagram " from the link went out trimmed and in lower case.
  EXPECT_EQ(sent.utmsource(), "instagram");
  EXPECT_EQ(sent.utmcampaign(), "spring");
  EXPECT_EQ(sent.frompage(), "front_page");
  EXPECT_TRUE(sent.utmmedium().empty());
  EXPECT_TRUE(sent.invitationcode().empty());
  EXPECT_TRUE(RegistrationAttributionStorage::read());

  // A failed verify keeps it too.
  manager->on("AuthFlowVerify").once(Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.password_wrong"));
  EXPECT_FALSE(await(service->flowVerify("ft-2", "", login::FlowCredentials{.password = "bad"})).isSuccess);
  // The second verify still sends the source, so a verify that was merely answered did not use the
  // record up.
  EXPECT_EQ(manager->calls("AuthFlowVerify").back().request<pb::Auth::FlowVerifyReq>().utmsource(), "instagram");
  EXPECT_TRUE(RegistrationAttributionStorage::read());

  // The MFA step that authenticates ends it.
  manager->on("AuthFlowMfaVerify").once(Reply::answer(flowState(pb::Auth::LOGIN_FLOW_AUTHENTICATED)));
  result = await(service->flowMfaVerify("123456", "ft-3"));
  // Must stop the test on failure, because the next check dereferences data.
  ASSERT_TRUE(result.isSuccess);
  EXPECT_EQ(result.data->token().accesstoken(), "at");
  // The record was sent with verifies, yet a different call ends it: what counts is the
  // authenticated state, not which step reached it.
  EXPECT_FALSE(RegistrationAttributionStorage::read());

  // From now on only the installation's platform goes along.
  manager->on("AuthFlowVerify").once(Reply::answer(flowState(pb::Auth::LOGIN_FLOW_AUTHENTICATED)));
  EXPECT_TRUE(await(service->flowVerify("ft-4", "INV-7 ", login::FlowCredentials{.code = "1"})).isSuccess);
  sent = manager->calls("AuthFlowVerify").back().request<pb::Auth::FlowVerifyReq>();
  EXPECT_EQ(sent.platform(), "windows");
  EXPECT_TRUE(sent.utmsource().empty());
  EXPECT_TRUE(sent.utmcampaign().empty());
  EXPECT_TRUE(sent.frompage().empty());
  // The service trims the invitation as well: "INV-7 " arrives without its blank.
  EXPECT_EQ(sent.invitationcode(), "INV-7");
}

TEST_F(LoginServiceTest, EveryAuthenticatingStepClearsTheAttribution) {
  join();
  // Pairs the rpc to script with the service method that calls it, since the same two answers are
  // tried on each.
  struct Step {
    const char* rpc;
    std::function<ApiResult<pb::Auth::FlowResult>()> run;
  };
  const std::vector<Step> steps = {
      {"AuthFlowVerify", [&] { return await(service->flowVerify("ft", "", {.code = "1"})); }},
      {"AuthFlowResume", [&] { return await(service->flowResume()); }},
      {"AuthFlowMfaVerify", [&] { return await(service->flowMfaVerify("1", "ft")); }},
      {"AuthFlowMfaSetupConfirm", [&] { return await(service->flowMfaSetupConfirm("1", "ft")); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rpc);
    // Stored anew in each pass, as the authenticating call of the previous one removed it.
    storeInstagramLink();
    // The first answer is a success that does not sign in. Keeping the record here shows that
    // success alone is not what clears it.
    manager->on(step.rpc).once(Reply::answer(flowState(pb::Auth::LOGIN_FLOW_MFA_SETUP)));
    EXPECT_TRUE(step.run().isSuccess);
    EXPECT_TRUE(RegistrationAttributionStorage::read());
    manager->on(step.rpc).once(Reply::answer(flowState(pb::Auth::LOGIN_FLOW_AUTHENTICATED)));
    EXPECT_TRUE(step.run().isSuccess);
    EXPECT_FALSE(RegistrationAttributionStorage::read());
  }
}

TEST_F(LoginServiceTest, FlowInitDescribesThisDeviceAndResumeSendsTheToken) {
  join();
  pb::Auth::Phone phone;
  phone.set_countrycode("86");
  phone.set_number("13800000000");
  // The caller passes a method and a phone; the device description is added by the service.
  EXPECT_TRUE(await(service->flowInit(pb::Auth::CREDENTIAL_PHONE_CODE, {.phone = phone})).isSuccess);
  const auto init = manager->calls("AuthFlowInit").back().request<pb::Auth::FlowInitReq>();
  // The name and the category are those of the fixture's device description, not of the machine
  // running the test.
  EXPECT_EQ(init.deviceinfo().name(), "test-pc");
  EXPECT_EQ(init.deviceinfo().category(), 7);
  EXPECT_EQ(init.phone().number(), "13800000000");
  EXPECT_TRUE(init.email().empty());

  // Set after the service was made and had already been used, so the token has to be looked up at
  // the time of the call.
  UserLoginStorage::setAccessToken(QStringLiteral("token-9"));
  EXPECT_TRUE(await(service->flowResume()).isSuccess);
  EXPECT_EQ(manager->calls("AuthFlowResume").back().authorization(), std::optional<std::string>("token-9"));
}

TEST_F(LoginServiceTest, CountryCodesAreSortedForTheLanguageAndAlwaysSucceed) {
  // Language and system locale are set separately: the language is English and the locale points
  // to Canada.
  LoginLanguage language(QStringLiteral("en"), QLocale(QLocale::English, QLocale::Canada));
  EXPECT_TRUE(service->getCountryCodes().isSuccess);
  // With no countries configured the result is a success holding an empty list, so callers need no
  // error path for it.
  EXPECT_TRUE(service->getCountryCodes().data->empty());
  // China is put first on purpose, so the order of the input cannot pass for a sorted one.
  countryCodes = {{QStringLiteral("+86"), QStringLiteral("CN"), QStringLiteral("中国"), QStringLiteral("China")},
                  {QStringLiteral("+1"), QStringLiteral("CA"), QStringLiteral("加拿大"), QStringLiteral("Canada")}};
  const auto sorted = service->getCountryCodes();
  ASSERT_TRUE(sorted.isSuccess);
  ASSERT_EQ(sorted.data->size(), 2u);
  // By English name Canada comes before China.
  EXPECT_EQ(sorted.data->front().isoCode, QStringLiteral("CA"));
  // The default is found by the region of the locale. Since CA also sorts first here, the next
  // check looks at the code by itself.
  EXPECT_EQ(LoginService::findDefaultCountry(*sorted.data)->isoCode, QStringLiteral("CA"));
  EXPECT_EQ(LoginService::defaultIsoCode(), QStringLiteral("CA"));
}

}  // namespace
}  // namespace app::testing

#include "app/kit/locator.h"

namespace app::testing {
namespace {

TEST_F(LoginServiceTest, FromLocatorFindsTheRegisteredCollaborators) {
  kit::Locator& locator = kit::Locator::instance();
  // The collaborators must be registered before fromLocator looks them up.
  locator.put(client);
  locator.put(repository);
  locator.put(yarvManager);
  // The device description is the one hook passed in; everything else this test relies on comes
  // from the locator.
  auto found = LoginService::fromLocator({.deviceInfo = describeTestDevice});
  EXPECT_EQ(await(found->initGrpcClient(manager->address(), false)), GrpcInitErrorType::success);
  // The address shows up in the fixture's own YarvManager, so the service found the registered
  // instance and did not make another.
  EXPECT_EQ(yarvManager->currentAddress.value(), QString::fromStdString(manager->address()));
  EXPECT_TRUE(await(found->flowInit(pb::Auth::CREDENTIAL_EMAIL_CODE, {.email = "a@example.com"})).isSuccess);
  EXPECT_EQ(manager->calls("AuthFlowInit").back().request<pb::Auth::FlowInitReq>().deviceinfo().name(), "test-pc");
  // Without a registered manager configuration the list is empty, still a success.
  EXPECT_TRUE(found->getCountryCodes().isSuccess);
  // The locator is one instance for the whole process, so the entries are taken out again to keep
  // them from later tests.
  locator.remove<orbelan::net::GrpcClient>({}, true);
  locator.remove<LoginRepository>({}, true);
  locator.remove<YarvManager>({}, true);
}

}  // namespace
}  // namespace app::testing
