/*
 * Drives the login repository against a scripted test manager and checks both ends of each
 * exchange: the request that arrived and the result the caller gets. A table walks through the
 * repository's calls for path, token, deadline and log visibility, while the later tests script a
 * failure, a dropped connection, an expired session or an answer from a wider schema. Tests join
 * the manager first, then store tokens and script replies, and last await the call, because
 * replies and tokens have to be in place before the request leaves. Evidence comes from the
 * manager's recorded calls, from UserLoginStorage and from the result itself.
 */
#include <gtest/gtest.h>

#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "tests/app/shared/net/login/login_fixture.h"
#include "tests/support/test_manager/superset.pb.h"

#include <google/protobuf/unknown_field_set.h>

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using testmanager::RecordedCall;

class LoginRepositoryTest : public LoginFixture {};

// One call with what is expected of it. The rpc name serves three times: as trace label, as the
// last part of the expected path, and as a reminder of which repository method run invokes.
struct CallRow {
  const char* rpc;
  std::chrono::seconds timeout;
  bool withAuthorization;
  // True when the captured dump must contain the "Params [" marker, false when it must not.
  bool hidden;
  std::function<bool()> run;                         // true when the result is a success
  std::function<void(const RecordedCall&)> request;  // checks what went out
};

TEST_F(LoginRepositoryTest, EveryCallHasItsPathMetadataDeadlineAndLogVisibility) {
  join();
  // The token is stored before any row runs, so a missing authorization on a sign-in call shows
  // that it was left out on purpose, not that there was none to send.
  UserLoginStorage::setAccessToken(QStringLiteral("access-1"));
  pb::Auth::Phone phone;
  phone.set_countrycode("86");
  phone.set_number("13800000000");

  // The run lambdas capture by reference, so the table must not outlive phone and the test object.
  // The request lambdas capture nothing and see just the recorded call.
  const std::vector<CallRow> rows = {
      {"AuthFlowInit", 10s, false, true,
       [&] {
         login::FlowInitFields fields;
         fields.method = pb::Auth::CREDENTIAL_EMAIL_CODE;
         fields.email = "a@example.com";
         return await(repository->authFlowInit(fields)).isSuccess;
       },
       [](const RecordedCall& call) {
         EXPECT_EQ(call.request<pb::Auth::FlowInitReq>().method(), pb::Auth::CREDENTIAL_EMAIL_CODE);
         EXPECT_EQ(call.request<pb::Auth::FlowInitReq>().email(), "a@example.com");
       }},
      {"AuthFlowGetChallenge", 10s, false, true,
       [&] { return await(repository->authFlowGetChallenge("ft-challenge", pb::Auth::MFA_METHOD_SMS)).isSuccess; },
       [](const RecordedCall& call) {
         EXPECT_EQ(call.request<pb::Auth::FlowChallengeReq>().flowtoken(), "ft-challenge");
         EXPECT_EQ(call.request<pb::Auth::FlowChallengeReq>().mfamethod(), pb::Auth::MFA_METHOD_SMS);
       }},
      {"AuthFlowVerify", 10s, false, true,
       [&] {
         // The invitation code is a single blank here. Its trimming is covered by the request
         // builder tests, so this row checks the flow token and the password alone.
         return await(repository->authFlowVerify("ft-verify", " ", login::FlowCredentials{.password = "pw"}))
             .isSuccess;
       },
       [](const RecordedCall& call) {
         EXPECT_EQ(call.request<pb::Auth::FlowVerifyReq>().flowtoken(), "ft-verify");
         EXPECT_EQ(call.request<pb::Auth::FlowVerifyReq>().password(), "pw");
       }},
      {"AuthFlowResume", 10s, true, true, [&] { return await(repository->authFlowResume()).isSuccess; }, {}},
      {"AuthFlowMfaVerify", 10s, false, true,
       [&] { return await(repository->authFlowMfaVerify("123456", "ft-mfa")).isSuccess; },
       [](const RecordedCall& call) {
         EXPECT_EQ(call.request<pb::Auth::FlowMfaReq>().code(), "123456");
         EXPECT_EQ(call.request<pb::Auth::FlowMfaReq>().flowtoken(), "ft-mfa");
       }},
      {"AuthFlowMfaSetupInitiate", 10s, false, true,
       [&] {
         return await(repository->authFlowMfaSetupInitiate("ft-setup", pb::Auth::MFA_METHOD_SMS, phone)).isSuccess;
       },
       [](const RecordedCall& call) {
         EXPECT_EQ(call.request<pb::Auth::FlowMfaSetupInitReq>().phone().number(), "13800000000");
       }},
      {"AuthFlowMfaSetupConfirm", 10s, false, true,
       [&] { return await(repository->authFlowMfaSetupConfirm("654321", "ft-confirm")).isSuccess; },
       [](const RecordedCall& call) { EXPECT_EQ(call.request<pb::Auth::FlowMfaReq>().code(), "654321"); }},
      {"AuthPasswordFlowInit", 10s, false, false,
       [&] { return await(repository->authPasswordFlowInit({.username = "alice"})).isSuccess; },
       [](const RecordedCall& call) {
         EXPECT_EQ(call.request<pb::Auth::PasswordFlowInitReq>().username(), "alice");
       }},
      {"AuthPasswordFlowSendCode", 20s, false, true,
       [&] { return await(repository->authPasswordFlowSendCode("ft-pw", 3)).isSuccess; },
       [](const RecordedCall& call) { EXPECT_EQ(call.request<pb::Auth::PasswordFlowSendCodeReq>().method(), 3); }},
      {"AuthPasswordFlowVerify", 10s, false, true,
       [&] { return await(repository->authPasswordFlowVerify("ft-pw", std::nullopt, "old-pw")).isSuccess; },
       [](const RecordedCall& call) {
         // The second argument was std::nullopt, so the old password is the one credential this
         // call was given.
         EXPECT_EQ(call.request<pb::Auth::PasswordFlowVerifyReq>().oldpassword(), "old-pw");
       }},
      {"AuthPasswordFlowComplete", 10s, false, true,
       [&] { return await(repository->authPasswordFlowComplete("ft-pw", "new-pw")).isSuccess; },
       [](const RecordedCall& call) {
         EXPECT_EQ(call.request<pb::Auth::PasswordFlowCompleteReq>().newpassword(), "new-pw");
       }},
      {"AuthSendCodeToEmail", 20s, false, true,
       [&] { return await(repository->authSendCodeToEmail("b@example.com")).isSuccess; },
       [](const RecordedCall& call) { EXPECT_EQ(call.request<pb::Auth::Email>().email(), "b@example.com"); }},
      {"AuthSendCodeToPhone", 20s, false, true,
       [&] { return await(repository->authSendCodeToPhone("1", "5550100")).isSuccess; },
       [](const RecordedCall& call) {
         EXPECT_EQ(call.request<pb::Auth::Phone>().countrycode(), "1");
         EXPECT_EQ(call.request<pb::Auth::Phone>().number(), "5550100");
       }},
  };

  // The call log's developer dump tells whether a call's parameters were hidden.
  logUtil().setConsoleEnabled(true);
  for (const CallRow& row : rows) {
    SCOPED_TRACE(row.rpc);
    // Forgets the calls of the join and of the previous row, so that the count below covers this
    // row alone.
    manager->clearCalls();
    ::testing::internal::CaptureStderr();
    // EXPECT lets the test go on after a failure. An ASSERT would return here and leave the stderr
    // capture running.
    EXPECT_TRUE(row.run());
    // Ends the capture before the next row begins a new one, as GoogleTest allows one stderr
    // capture at a time.
    const std::string dump = ::testing::internal::GetCapturedStderr();
    const auto calls = manager->calls();
    // Exactly one arrival also shows that the call was not repeated. It must be an ASSERT because
    // front() on an empty list is undefined.
    ASSERT_EQ(calls.size(), 1u);
    const RecordedCall& call = calls.front();
    EXPECT_EQ(call.path, std::string("/manager.v25.client.YarvClient/") + row.rpc);
    if (row.withAuthorization) {
      EXPECT_EQ(call.authorization(), std::optional<std::string>("access-1"));
    } else {
      EXPECT_EQ(call.authorization(), std::nullopt);
    }
    ASSERT_TRUE(call.timeoutAtArrival());
    // The wire form of a deadline is rounded up a little.
    EXPECT_LE(*call.timeoutAtArrival(), std::chrono::milliseconds(row.timeout) + 1s);
    // A 10 s row accepts more than 7 s and up to 11 s, a 20 s row more than 17 s and up to 21 s.
    // The two ranges do not overlap, so a call given the other deadline fails, while up to 3 s may
    // pass before arrival.
    EXPECT_GT(*call.timeoutAtArrival(), std::chrono::milliseconds(row.timeout) - 3s);
    // The AuthFlowResume row has no request check, and calling an empty std::function would throw.
    if (row.request) row.request(call);
    // Compared in both directions: a missing marker fails the hidden rows, and a present one fails
    // AuthPasswordFlowInit, the single row whose parameters stay visible.
    EXPECT_EQ(dump.find("Params [") != std::string::npos, row.hidden) << dump;
  }
  logUtil().setConsoleEnabled(false);
}

// An error status does not surface as an exception. The status text becomes errorCode unchanged,
// and a separate text for the user is put in message.
TEST_F(LoginRepositoryTest, FailuresComeBackAsResultsWithTheManagersCode) {
  join();
  manager->on("AuthFlowVerify").once(testmanager::Reply::error(grpc::StatusCode::INVALID_ARGUMENT,
                                                               "shared.auth.flow_token_invalid"));
  const auto result = await(repository->authFlowVerify("ft", "", login::FlowCredentials{.code = "1"}));
  EXPECT_FALSE(result.isSuccess);
  EXPECT_EQ(result.errorCode, std::optional<QString>(QStringLiteral("shared.auth.flow_token_invalid")));
  // Checks that there is some text to show, not how it is worded.
  EXPECT_TRUE(result.message && !result.message->isEmpty());
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// Sending a code twice would send two codes: while signed in (binding an address),
// a send that reached the manager is not repeated; a plain read is.
TEST_F(LoginRepositoryTest, CodeSendsAreNotRepeatedAfterTheyLeft) {
  join();
  // With a token present, the missing repeat below is due to the kind of call and not to being
  // signed out.
  UserLoginStorage::setAccessToken(QStringLiteral("access-1"));
  manager->on("AuthSendCodeToEmail").once(testmanager::Reply::dropConnection());
  EXPECT_FALSE(await(repository->authSendCodeToEmail("a@example.com")).isSuccess);
  // The count stays at 1: the request had arrived before the connection dropped, so a code may
  // already be on its way to the user.
  EXPECT_EQ(manager->callCount("AuthSendCodeToEmail"), 1u);

  // The script covers one arrival. The repeat gets the manager's normal answer, which gives two
  // recorded calls and a success.
  manager->on("AuthFlowResume").once(testmanager::Reply::dropConnection());
  EXPECT_TRUE(await(repository->authFlowResume()).isSuccess);
  EXPECT_EQ(manager->callCount("AuthFlowResume"), 2u);
}

// Before a sign-in there is no token: a failed sign-in call is final at once.
TEST_F(LoginRepositoryTest, WithoutATokenAFailedCallIsNotRepeated) {
  join();
  // This is the same dropped connection that the read above recovers from; the difference is that
  // no token is stored here.
  manager->on("AuthFlowInit").once(testmanager::Reply::dropConnection());
  EXPECT_FALSE(await(repository->authFlowInit({})).isSuccess);
  EXPECT_EQ(manager->callCount("AuthFlowInit"), 1u);
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

namespace sup = orbelan::test::superset;

// After a refresh the retry carries the new token, not the expired one.
TEST_F(LoginRepositoryTest, ARetryAfterARefreshSendsTheNewToken) {
  join();
  // Makes the manager judge the tokens it receives, so that the expired one is turned away and a
  // refresh becomes necessary.
  manager->setSessionChecks(true);
  const auto pair = manager->sessions().issue("acct-1");
  UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
  UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
  // The interceptor is shared, so what it remembers from earlier use is cleared before the call
  // that has to trigger a refresh.
  TokenRefreshInterceptor::shared(*client)->reset();
  // Expired on the manager's side after the client stored it: the client still holds the token and
  // sends it, as it would after a long pause.
  manager->sessions().expireAccess(pair.accessToken);

  const auto result = await(repository->authFlowResume());
  EXPECT_TRUE(result.isSuccess) << result.message.value_or(QString()).toStdString();
  // One refused call leads to one refresh, and the refresh is not itself repeated.
  EXPECT_EQ(manager->sessions().refreshCount(), 1);
  const auto calls = manager->calls("AuthFlowResume");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization(), pair.accessToken);
  EXPECT_NE(calls[1].authorization(), pair.accessToken);
  // Being different from the old token is not enough. The retry must carry exactly what storage
  // holds now, so the refreshed token was stored as well as sent.
  EXPECT_EQ(calls[1].authorization(), UserLoginStorage::getAccessToken().toStdString());
}

// What the repository hands on, as its encoding: nothing undefined is kept.
template <class T>
std::string settledBytes(const ApiResult<T>& result) {
  // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(result.isSuccess) << result.message.value_or(QString()).toStdString();
  // A success without data and a success whose message has no field set both give an empty string,
  // which is what the "" comparisons below accept.
  return result.data ? result.data->SerializeAsString() : std::string();
}

// A newer manager's answers: enum numbers and fields this client does not define
// never reach the sign-in screens.
TEST_F(LoginRepositoryTest, AnswersKeepOnlyWhatTheClientDefines) {
  join();
  // The superset schema can express values the client's own types lack, so the answer is built
  // with it and read by the client as pb::Auth::FlowResult.
  sup::Auth::FlowResult flow;
  flow.set_state(static_cast<sup::Auth::LoginFlowState>(77));
  flow.set_flowtoken("ft-1");
  flow.mutable_token()->set_accesstoken("at");
  // Expected to vanish: expectedFlow has the access token inside the token message and nothing
  // else.
  flow.mutable_token()->set_expiresat(99);
  // An undefined number inside a repeated enum loses its element. The list 1, 99, 2 must arrive as
  // 1, 2 with the order kept.
  for (int method : {1, 99, 2}) flow.add_availablesetupmethods(static_cast<sup::Auth::MfaMethod>(method));
  auto* info = flow.add_availablemfamethods();
  // Unlike the bare list above, the entry itself survives an undefined method. The method is
  // cleared, preferred is dropped and the masked target stays.
  info->set_method(static_cast<sup::Auth::MfaMethod>(42));
  info->set_maskedtarget("a***@example.com");
  info->set_preferred(true);
  flow.set_hint("newer");
  sup::Auth::FlowChallengeResult challenge;
  challenge.set_code("c");
  challenge.set_channel("sms");
  // Any other answer: a field number no client message defines.
  pb::Empty extra;
  // Protobuf keeps unknown fields on parsing and writes them out again. This varint would
  // therefore show up in the serialized result unless the repository discards it.
  extra.GetReflection()->MutableUnknownFields(&extra)->AddVarint(1000, 5);
  for (const char* rpc : {"AuthFlowVerify", "AuthFlowResume", "AuthFlowMfaVerify", "AuthFlowMfaSetupConfirm"}) {
    manager->on(rpc).reply(testmanager::Reply::answer(flow));
  }
  // A separate answer for AuthFlowInit with nothing in it that the client defines, so the expected
  // result is a message without any field set.
  sup::Auth::FlowResult init;
  init.set_state(static_cast<sup::Auth::LoginFlowState>(77));
  init.set_hint("newer");
  manager->on("AuthFlowInit").reply(testmanager::Reply::answer(init));
  manager->on("AuthFlowGetChallenge").reply(testmanager::Reply::answer(challenge));
  for (const char* rpc : {"AuthFlowMfaSetupInitiate", "AuthPasswordFlowInit", "AuthPasswordFlowSendCode",
                          "AuthPasswordFlowVerify", "AuthPasswordFlowComplete", "AuthSendCodeToEmail",
                          "AuthSendCodeToPhone"}) {
    manager->on(rpc).reply(testmanager::Reply::answer(extra));
  }

  // Built with the client's own types and compared as bytes. A comparison of known fields would
  // miss unknown ones that are still carried along.
  pb::Auth::FlowResult expectedFlow;
  expectedFlow.set_flowtoken("ft-1");
  expectedFlow.mutable_token()->set_accesstoken("at");
  expectedFlow.add_availablesetupmethods(pb::Auth::MFA_METHOD_TOTP);
  expectedFlow.add_availablesetupmethods(pb::Auth::MFA_METHOD_EMAIL);
  expectedFlow.add_availablemfamethods()->set_maskedtarget("a***@example.com");
  pb::Auth::FlowInitResult expectedInit;  // state 77 cleared, the hint dropped
  pb::Auth::FlowChallengeResult expectedChallenge;
  expectedChallenge.set_code("c");
  // The four calls that were scripted with the same flow answer must also agree on the settled
  // bytes.
  const std::string flowBytes = expectedFlow.SerializeAsString();

  UserLoginStorage::setAccessToken(QStringLiteral("access-1"));
  EXPECT_EQ(settledBytes(await(repository->authFlowVerify("ft", "", login::FlowCredentials{.code = "1"}))), flowBytes);
  EXPECT_EQ(settledBytes(await(repository->authFlowResume())), flowBytes);
  EXPECT_EQ(settledBytes(await(repository->authFlowMfaVerify("1", "ft"))), flowBytes);
  EXPECT_EQ(settledBytes(await(repository->authFlowMfaSetupConfirm("1", "ft"))), flowBytes);
  EXPECT_EQ(settledBytes(await(repository->authFlowInit({}))), expectedInit.SerializeAsString());
  EXPECT_EQ(settledBytes(await(repository->authFlowGetChallenge("ft"))), expectedChallenge.SerializeAsString());
  // From here on the scripted answer held just field 1000, so nothing may remain.
  EXPECT_EQ(settledBytes(await(repository->authFlowMfaSetupInitiate("ft", pb::Auth::MFA_METHOD_TOTP))), "");
  EXPECT_EQ(settledBytes(await(repository->authPasswordFlowInit({.username = "a"}))), "");
  EXPECT_EQ(settledBytes(await(repository->authPasswordFlowSendCode("ft", 1))), "");
  EXPECT_EQ(settledBytes(await(repository->authPasswordFlowVerify("ft", "1"))), "");
  EXPECT_EQ(settledBytes(await(repository->authPasswordFlowComplete("ft", "pw"))), "");
  EXPECT_EQ(settledBytes(await(repository->authSendCodeToEmail("a@example.com"))), "");
  EXPECT_EQ(settledBytes(await(repository->authSendCodeToPhone("1", "5550100"))), "");
}

}  // namespace
}  // namespace app::testing
