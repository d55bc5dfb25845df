/*
 * Runs the sign-in, second-factor and password-reset flows of a test manager over a gRPC channel
 * and checks the replies and what the SignInBook noted. The fixture starts a TestManager, opens a
 * stub on its channel and puts one account in the book. A test begins a flow, gets a flow token,
 * asks for a code where the flow needs one, and submits the code or password under that token, so
 * the calls must come in this order. Sent codes are read back from the book by target. The Totp
 * test uses no server and checks passcodes at fixed times.
 */
#include "tests/support/test_manager/sign_in_book.h"

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shared/generated/manager_client.grpc.pb.h"
#include "tests/support/test_manager/totp.h"

namespace {

namespace pb = manager::v25::client;
using namespace std::chrono_literals;
using testmanager::BookAccount;
using testmanager::ChallengeScript;
using testmanager::MfaGate;
using testmanager::Reply;
using testmanager::SignInBook;
using testmanager::TestManager;

// Gives each test of the suite a server and a book of its own, so flows, sent codes and violations
// of one test do not show in the next. Session checks are on, which means a call outside the open
// list of needsSession must carry a valid access token.
class SignInBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<TestManager>(options);
    ASSERT_TRUE(manager->start());
    stub = pb::YarvClient::NewStub(manager->channel());
    book = std::make_unique<SignInBook>(*manager);
    BookAccount ada;
    ada.id = "acct-ada";
    ada.email = "Ada@Example.com";
    ada.phoneCountryCode = "86";
    ada.phoneNumber = "13800138000";
    ada.username = "ada";
    ada.password = "secret-1";
    book->addAccount(ada);
  }

  // Builds a fresh context for one RPC, since gRPC does not allow a ClientContext to be used
  // twice. Callers pass context().get(): the temporary lives until the end of the full expression,
  // which covers the whole blocking call. The ten-second deadline turns a reply that does not come
  // into a failed status instead of a stuck test.
  static std::unique_ptr<grpc::ClientContext> context(std::optional<std::string> token = {}) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + 10s);
    if (token) ctx->AddMetadata("authorization", *token);
    return ctx;
  }
  // Reads the error code from a status whose message is either a JSON object with a code field or
  // the bare code. Exceptions are off in the parse, so plain text such as
  // shared.auth.password_wrong yields a discarded value, is no object, and is returned as it
  // stands. An OK status gives an empty string and so matches no expected code.
  static std::string codeOf(const grpc::Status& status) {
    auto parsed = nlohmann::json::parse(status.error_message(), nullptr, false);
    return parsed.is_object() ? parsed.value("code", std::string()) : status.error_message();
  }

  // Starts a sign-in flow and returns its token. After a failed call the result is still empty,
  // and so is the token; a test that wants the reason passes status, the others find out when the
  // next step is refused.
  std::string init(pb::Auth::CredentialMethod method, const std::function<void(pb::Auth::FlowInitReq&)>& fill,
                   grpc::Status* status = nullptr) {
    pb::Auth::FlowInitReq request;
    request.set_method(method);
    fill(request);
    pb::Auth::FlowInitResult result;
    grpc::Status got = stub->AuthFlowInit(context().get(), request, &result);
    if (status) *status = got;
    return result.flowtoken();
  }
  grpc::Status verify(pb::Auth::FlowVerifyReq request, pb::Auth::FlowResult* result) {
    return stub->AuthFlowVerify(context().get(), request, result);
  }

  // Members are destroyed in reverse order: the book goes first, then the stub, and the manager
  // both were made from goes last.
  std::unique_ptr<TestManager> manager;
  std::unique_ptr<pb::YarvClient::Stub> stub;
  std::unique_ptr<SignInBook> book;
};

TEST_F(SignInBookTest, CodeFlowSendsAReadableCodeAndIssuesASessionThatPassesTheChecks) {
  const std::string flow = init(pb::Auth::CREDENTIAL_PHONE_CODE, [](auto& r) {
    r.mutable_phone()->set_countrycode("86");
    r.mutable_phone()->set_number("13800138000");
  });
  ASSERT_FALSE(flow.empty());
  pb::Auth::FlowChallengeReq ask;
  ask.set_flowtoken(flow);
  pb::Auth::FlowChallengeResult sent;
  ASSERT_TRUE(stub->AuthFlowGetChallenge(context().get(), ask, &sent).ok());
  EXPECT_EQ(sent.result(), 1);
  EXPECT_EQ(sent.next(), 60);
  EXPECT_TRUE(sent.code().empty()) << "a code reaches the client only in test mode";
  const auto code = book->lastCode(SignInBook::phoneTarget("86", "13800138000"));
  ASSERT_TRUE(code.has_value());

  pb::Auth::FlowVerifyReq wrong;
  wrong.set_flowtoken(flow);
  // Picks a code that cannot be the right one: if 111111 was sent, 222222 is tried, and for any
  // other code 111111. Without this a chance match would sign in at the wrong step.
  wrong.set_code(*code == "111111" ? "222222" : "111111");
  pb::Auth::FlowResult result;
  EXPECT_EQ(codeOf(verify(wrong, &result)), "shared.auth.verification.code_invalid");

  pb::Auth::FlowVerifyReq right = wrong;
  right.set_code(*code);
  ASSERT_TRUE(verify(right, &result).ok());
  EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  ASSERT_EQ(book->issuedTokens().size(), 1u);
  EXPECT_EQ(result.token().accesstoken(), book->issuedTokens()[0].accessToken);

  pb::User::Info info;
  // UserGet is not on the open list of needsSession, so with session checks on chooseReply looks
  // the token up in the session model. An OK status therefore proves that the book's token is
  // known there, not just well formed.
  EXPECT_TRUE(stub->UserGet(context(result.token().accesstoken()).get(), pb::Empty(), &info).ok());
  EXPECT_EQ(codeOf(verify(right, &result)), "shared.auth.flow_token_invalid") << "a finished flow is gone";
}

// Walks one table through init and verify: three identifiers of the same account with the right
// password, then a wrong password and an unknown address. The last two must be refused with the
// same code, so the reply does not tell a missing account from a wrong password.
TEST_F(SignInBookTest, PasswordFlowsMatchEveryIdentifierAndRefuseWrongPasswords) {
  struct Case {
    const char* name;
    pb::Auth::CredentialMethod method;
    std::function<void(pb::Auth::FlowInitReq&)> fill;
    const char* password;
    bool signsIn;
  };
  const std::vector<Case> cases = {
      {"e-mail in other case", pb::Auth::CREDENTIAL_EMAIL_PASSWORD, [](auto& r) { r.set_email("ada@EXAMPLE.com"); },
       "secret-1", true},
      {"phone", pb::Auth::CREDENTIAL_PHONE_PASSWORD,
       [](auto& r) {
         r.mutable_phone()->set_countrycode("86");
         r.mutable_phone()->set_number("13800138000");
       },
       "secret-1", true},
      {"user name", pb::Auth::CREDENTIAL_USERNAME_PASSWORD, [](auto& r) { r.set_username("ada"); }, "secret-1", true},
      {"wrong password", pb::Auth::CREDENTIAL_USERNAME_PASSWORD, [](auto& r) { r.set_username("ada"); }, "nope",
       false},
      {"unknown account", pb::Auth::CREDENTIAL_EMAIL_PASSWORD, [](auto& r) { r.set_email("bob@example.com"); },
       "secret-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Auth::FlowVerifyReq request;
    // init is not asked for its status: a flow that failed to start has an empty token, and the
    // cases that must sign in would then fail in verify.
    request.set_flowtoken(init(c.method, c.fill));
    request.set_password(c.password);
    pb::Auth::FlowResult result;
    const grpc::Status status = verify(request, &result);
    EXPECT_EQ(status.ok(), c.signsIn);
    if (!c.signsIn) EXPECT_EQ(codeOf(status), "shared.auth.password_wrong");
  }
  EXPECT_TRUE(book->sentCodes().empty());
}

TEST_F(SignInBookTest, ScriptedChallengesMfaStepsAndAuthorizationChecks) {
  // Queued scripts are taken in order, one for each challenge request: the first answer is 4 with
  // next 90 and sends nothing, the second is 2 and carries the code in the reply. Both requests
  // use the same flow token, so a refusal must not end the flow.
  book->queueChallenge(ChallengeScript{4, 90, false});
  book->queueChallenge(ChallengeScript{2, 120, true});
  const std::string flow = init(pb::Auth::CREDENTIAL_EMAIL_CODE, [](auto& r) { r.set_email("new@example.com"); });
  pb::Auth::FlowChallengeReq ask;
  ask.set_flowtoken(flow);
  pb::Auth::FlowChallengeResult refused, testMode;
  ASSERT_TRUE(stub->AuthFlowGetChallenge(context().get(), ask, &refused).ok());
  EXPECT_EQ(refused.result(), 4);
  EXPECT_EQ(refused.next(), 90);
  EXPECT_TRUE(book->sentCodes().empty()) << "a refused challenge sends nothing";
  ASSERT_TRUE(stub->AuthFlowGetChallenge(context().get(), ask, &testMode).ok());
  EXPECT_EQ(testMode.result(), 2);
  // The fallback makes the check fail when no code was sent, where an empty fallback would equal
  // an empty code in the reply.
  EXPECT_EQ(testMode.code(), book->lastCode("new@example.com").value_or("?"));

  // An unknown e-mail registers by signing in.
  pb::Auth::FlowVerifyReq request;
  request.set_flowtoken(flow);
  request.set_code(testMode.code());
  pb::Auth::FlowResult result;
  ASSERT_TRUE(verify(request, &result).ok());
  EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);

  // An account that demands MFA stops at the MFA step and gets no tokens.
  BookAccount guarded;
  guarded.id = "acct-guarded";
  guarded.username = "guarded";
  guarded.password = "pw-123456";
  guarded.mfaMethods = {pb::Auth::MFA_METHOD_TOTP};
  guarded.mfaStep = MfaGate::verify;
  book->addAccount(guarded);
  request.Clear();
  request.set_flowtoken(init(pb::Auth::CREDENTIAL_USERNAME_PASSWORD, [](auto& r) { r.set_username("guarded"); }));
  request.set_password("pw-123456");
  ASSERT_TRUE(verify(request, &result).ok());
  EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  // result may still hold the tokens of the flow before; parsing a new response clears the message
  // first, so has_token speaks for this reply alone.
  EXPECT_FALSE(result.has_token());
  ASSERT_EQ(result.availablemfamethods_size(), 1);

  // A flow call with a token is refused and noted; a script still wins over the book.
  pb::Auth::FlowInitReq signedIn;
  signedIn.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
  pb::Auth::FlowInitResult ignored;
  // AuthFlowInit is on the open list of needsSession, so the session checks do not look at the
  // token. A made-up value in the header is enough for the refusal and for the entry in
  // authorizationViolations.
  EXPECT_FALSE(stub->AuthFlowInit(context("some-token").get(), signedIn, &ignored).ok());
  EXPECT_EQ(book->authorizationViolations(), std::vector<std::string>{"AuthFlowInit"});
  manager->on("AuthFlowInit").once(Reply::error(grpc::StatusCode::UNAVAILABLE, "shared.test.scripted"));
  grpc::Status scripted;
  init(pb::Auth::CREDENTIAL_USERNAME_PASSWORD, [](auto& r) { r.set_username("ada"); }, &scripted);
  EXPECT_EQ(codeOf(scripted), "shared.test.scripted");
}


using namespace testmanager;

// RFC 6238's SHA-1 vectors, cut to six digits.
TEST(Totp, MatchesTheRfcVectorsAndOneStepEitherSide) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"
  const struct {
    std::int64_t at;
    const char* code;
  } vectors[] = {{59, "287082"}, {1111111109, "081804"}, {1234567890, "005924"}, {2000000000, "279037"}};
  for (const auto& v : vectors) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(v.at));
    EXPECT_EQ(totpCode(secret, at), v.code) << v.at;
    // With steps of 30 seconds, time 59 lies in step 1. Thirty seconds later is 89, step 2, and
    // the code of the step before still matches; ninety seconds later is 149, step 4, three steps
    // on, and it no longer does.
    EXPECT_TRUE(totpMatches(secret, v.code, at + std::chrono::seconds(30)));
    EXPECT_FALSE(totpMatches(secret, v.code, at + std::chrono::seconds(90)));
  }
  EXPECT_FALSE(base32Decode("not base32!").has_value());
}

TEST_F(SignInBookTest, SecondFactorOpensTheGateAndIssuesANewPair) {
  BookAccount guarded;
  guarded.id = "acct-mfa";
  guarded.username = "mfa";
  guarded.password = "pw-123456";
  guarded.email = "Mfa@Example.com";
  guarded.phoneCountryCode = "86";
  guarded.phoneNumber = "13800138000";
  guarded.totpSecret = "JBFHX9CSUMMI2IFV";
  guarded.mfaMethods = {pb::Auth::MFA_METHOD_EMAIL, pb::Auth::MFA_METHOD_SMS, pb::Auth::MFA_METHOD_TOTP};
  guarded.mfaStep = MfaGate::verify;
  book->addAccount(guarded);
  // The session model keeps a gate of its own by account id, and chooseReply consults that one. It
  // is closed here so that the later check for none shows that the second factor opened it.
  manager->sessions().setMfaGate("acct-mfa", MfaGate::verify);
  pb::Auth::FlowVerifyReq request;
  request.set_flowtoken(init(pb::Auth::CREDENTIAL_USERNAME_PASSWORD, [](auto& r) { r.set_username("mfa"); }));
  request.set_password("pw-123456");
  pb::Auth::FlowResult result;
  ASSERT_TRUE(verify(request, &result).ok());
  ASSERT_EQ(result.availablemfamethods_size(), 3);
  // Methods come back in the order of mfaMethods, so index 1 is SMS. This mask shows the first
  // three digits and no ending, while the reset flow shows 138****8000 for the same number.
  EXPECT_EQ(result.availablemfamethods(1).maskedtarget(), "138****");
  EXPECT_EQ(result.availablemfamethods(1).countrycode(), "86");

  // An SMS code goes to the account's phone; a wrong code is refused.
  pb::Auth::FlowChallengeReq ask;
  ask.set_flowtoken(request.flowtoken());
  ask.set_mfamethod(pb::Auth::MFA_METHOD_SMS);
  pb::Auth::FlowChallengeResult sent;
  ASSERT_TRUE(stub->AuthFlowGetChallenge(context().get(), ask, &sent).ok());
  const auto code = book->lastCode(SignInBook::phoneTarget("86", "13800138000"));
  ASSERT_TRUE(code.has_value());
  pb::Auth::FlowMfaReq mfa;
  mfa.set_flowtoken(request.flowtoken());
  mfa.set_code("000000");
  EXPECT_FALSE(stub->AuthFlowMfaVerify(context().get(), mfa, &result).ok());
  // The passcode of the bound authenticator passes as well as the sent code.
  mfa.set_code(totpNow("JBFHX9CSUMMI2IFV"));
  ASSERT_TRUE(stub->AuthFlowMfaVerify(context().get(), mfa, &result).ok());
  EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  EXPECT_EQ(manager->sessions().mfaGate("acct-mfa"), MfaGate::none);
  ASSERT_EQ(book->issuedTokens().size(), 1u);
  EXPECT_EQ(result.token().accesstoken(), book->issuedTokens()[0].accessToken);
  EXPECT_EQ(manager->sessions().checkAccess(result.token().accesstoken()).accountId, "acct-mfa");

  // Enrolment: the TOTP setup hands out a secret and the image the maker drew; its passcode binds.
  BookAccount fresh = guarded;
  fresh.id = "acct-new";
  fresh.username = "new";
  fresh.totpSecret.clear();
  fresh.mfaStep = MfaGate::setup;
  book->addAccount(fresh);
  book->setQrImageMaker([](const std::string& address) { return "img:" + address; });
  // request still holds pw-123456 from the first sign-in, which the copied account shares, so
  // replacing the token is enough. The call must also stand above the local variable named init,
  // which hides the fixture's method from there on.
  request.set_flowtoken(init(pb::Auth::CREDENTIAL_USERNAME_PASSWORD, [](auto& r) { r.set_username("new"); }));
  ASSERT_TRUE(verify(request, &result).ok());
  EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_MFA_SETUP);
  pb::Auth::FlowMfaSetupInitReq setup;
  setup.set_flowtoken(request.flowtoken());
  setup.set_method(pb::Auth::MFA_METHOD_TOTP);
  pb::Auth::FlowMfaSetupInitResult init;
  ASSERT_TRUE(stub->AuthFlowMfaSetupInitiate(context().get(), setup, &init).ok());
  EXPECT_EQ(init.totpsecret(), book->setupSecret("acct-new"));
  EXPECT_EQ(init.totpimage(), "img:" + otpauthAddress("Orbelan", "Mfa@Example.com", init.totpsecret()));
  mfa.set_flowtoken(request.flowtoken());
  mfa.set_code(totpNow(init.totpsecret()));
  ASSERT_TRUE(stub->AuthFlowMfaSetupConfirm(context().get(), mfa, &result).ok());
  EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  EXPECT_TRUE(book->authorizationViolations().empty());
}

// Five wrong codes end an attempt, as a manager guards against guessing: the fifth is
// refused as too many, the attempt is gone (its right code signs in no more), and the
// fixed code is spent for that address: the next attempt gets a code of its own.
TEST_F(SignInBookTest, FiveWrongCodesEndTheAttemptAndSpendItsCode) {
  BookAccount guarded;
  guarded.id = "acct-mfa";
  guarded.username = "mfa";
  guarded.password = "pw-123456";
  guarded.phoneCountryCode = "86";
  // The three cases below need three different targets: a fixed code is spent per address, so if
  // this number were ada's 13800138000, the recovery case would find the code already spent by the
  // second-factor case.
  guarded.phoneNumber = "13900139000";
  guarded.mfaMethods = {pb::Auth::MFA_METHOD_SMS};
  guarded.mfaStep = MfaGate::verify;
  book->addAccount(guarded);
  const std::string fixed = "246810";
  book->setFixedCode(fixed);

  // An attempt: sends its code and gives its flow token; `submit` sends a code on it.
  struct Case {
    const char* name;
    std::string target;
    std::function<std::string()> start;
    std::function<grpc::Status(const std::string& flow, const std::string& code)> submit;
    const char* exhausted;
  };
  // The start functions use EXPECT and not ASSERT, because ASSERT returns without a value and
  // these lambdas return the flow token. A failed step still marks the test as failed.
  const auto signInCode = [this]() {
    const std::string flow = init(pb::Auth::CREDENTIAL_EMAIL_CODE, [](auto& r) { r.set_email("ada@example.com"); });
    pb::Auth::FlowChallengeReq ask;
    ask.set_flowtoken(flow);
    pb::Auth::FlowChallengeResult sent;
    EXPECT_TRUE(stub->AuthFlowGetChallenge(context().get(), ask, &sent).ok());
    return flow;
  };
  const auto secondFactor = [this]() {
    pb::Auth::FlowVerifyReq first;
    first.set_flowtoken(init(pb::Auth::CREDENTIAL_USERNAME_PASSWORD, [](auto& r) { r.set_username("mfa"); }));
    first.set_password("pw-123456");
    pb::Auth::FlowResult result;
    EXPECT_TRUE(verify(first, &result).ok());
    pb::Auth::FlowChallengeReq ask;
    ask.set_flowtoken(first.flowtoken());
    ask.set_mfamethod(pb::Auth::MFA_METHOD_SMS);
    pb::Auth::FlowChallengeResult sent;
    EXPECT_TRUE(stub->AuthFlowGetChallenge(context().get(), ask, &sent).ok());
    return first.flowtoken();
  };
  const auto recoveryCode = [this]() {
    pb::Auth::PasswordFlowInitReq byName;
    byName.set_username("ada");
    pb::Auth::PasswordFlowInitResult flow;
    EXPECT_TRUE(stub->AuthPasswordFlowInit(context().get(), byName, &flow).ok());
    pb::Auth::PasswordFlowSendCodeReq send;
    send.set_flowtoken(flow.flowtoken());
    send.set_method(3);
    pb::Auth::Code sent;
    EXPECT_TRUE(stub->AuthPasswordFlowSendCode(context().get(), send, &sent).ok());
    return flow.flowtoken();
  };
  const Case cases[] = {
      {"sign-in code", SignInBook::emailTarget("ada@example.com"), signInCode,
       [this](const std::string& flow, const std::string& code) {
         pb::Auth::FlowVerifyReq request;
         request.set_flowtoken(flow);
         request.set_code(code);
         pb::Auth::FlowResult result;
         return verify(request, &result);
       },
       "shared.auth.verification.attempts_exhausted"},
      {"second factor", SignInBook::phoneTarget("86", "13900139000"), secondFactor,
       [this](const std::string& flow, const std::string& code) {
         pb::Auth::FlowMfaReq request;
         request.set_flowtoken(flow);
         request.set_code(code);
         pb::Auth::FlowResult result;
         return stub->AuthFlowMfaVerify(context().get(), request, &result);
       },
       "shared.auth.mfa.attempts_exhausted"},
      {"password recovery code", SignInBook::phoneTarget("86", "13800138000"), recoveryCode,
       [this](const std::string& flow, const std::string& code) {
         pb::Auth::PasswordFlowVerifyReq request;
         request.set_flowtoken(flow);
         request.set_code(code);
         pb::Empty empty;
         return stub->AuthPasswordFlowVerify(context().get(), request, &empty);
       },
       "shared.auth.verification.attempts_exhausted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flow = c.start();
    ASSERT_EQ(book->lastCode(c.target), std::optional<std::string>(fixed));
    // Sends 135791 to 135794, none of them equal to 246810. These four are refused as plain wrong
    // codes; the next, 135795, is the fifth and gets the exhausted code.
    for (int wrong = 1; wrong <= 4; ++wrong) {
      EXPECT_EQ(codeOf(c.submit(flow, "13579" + std::to_string(wrong))), "shared.auth.verification.code_invalid");
    }
    const grpc::Status fifth = c.submit(flow, "135795");
    EXPECT_EQ(codeOf(fifth), c.exhausted);
    EXPECT_EQ(fifth.error_code(), grpc::StatusCode::PERMISSION_DENIED) << "not a failure the client retries";
    EXPECT_EQ(codeOf(c.submit(flow, fixed)), "shared.auth.flow_token_invalid") << "the attempt has ended";

    // A new attempt at the same address must carry a new code. The old one counts as one wrong
    // guess on it, and the new one still passes, which also shows that the count starts afresh
    // with the attempt.
    const std::string again = c.start();
    const auto fresh = book->lastCode(c.target);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(*fresh, fixed) << "the spent code goes out again";
    EXPECT_EQ(codeOf(c.submit(again, fixed)), "shared.auth.verification.code_invalid");
    EXPECT_TRUE(c.submit(again, *fresh).ok());
  }
  // Another address still gets the fixed code.
  pb::Auth::FlowChallengeReq ask;
  ask.set_flowtoken(init(pb::Auth::CREDENTIAL_EMAIL_CODE, [](auto& r) { r.set_email("eve@example.com"); }));
  pb::Auth::FlowChallengeResult sent;
  ASSERT_TRUE(stub->AuthFlowGetChallenge(context().get(), ask, &sent).ok());
  EXPECT_EQ(book->lastCode("eve@example.com"), std::optional<std::string>(fixed));
}

}  // namespace

namespace testmanager {
namespace {

// Takes the fixture over whole, so its test starts from the same server and account but reports
// under a suite name of its own.
class SignInBookPasswordResetTest : public SignInBookTest {};

TEST_F(SignInBookPasswordResetTest, AResetNeedsTheCodeSentAndChangesThePassword) {
  // Unknown accounts get state 0; a known one its masked channels.
  pb::Auth::PasswordFlowInitReq unknown;
  unknown.set_email("nobody@example.com");
  pb::Auth::PasswordFlowInitResult none;
  ASSERT_TRUE(stub->AuthPasswordFlowInit(context().get(), unknown, &none).ok());
  EXPECT_EQ(none.state(), 0);
  EXPECT_TRUE(none.flowtoken().empty());

  pb::Auth::PasswordFlowInitReq byName;
  byName.set_username("ada");
  pb::Auth::PasswordFlowInitResult flow;
  ASSERT_TRUE(stub->AuthPasswordFlowInit(context().get(), byName, &flow).ok());
  EXPECT_EQ(flow.state(), 1);
  ASSERT_EQ(flow.methods_size(), 3);
  EXPECT_EQ(flow.methods(0).method(), 2);
  EXPECT_EQ(flow.methods(0).maskedtarget(), "A***@Example.com");
  EXPECT_EQ(flow.methods(1).method(), 3);
  EXPECT_EQ(flow.methods(1).maskedtarget(), "138****8000");
  EXPECT_EQ(flow.methods(1).countrycode(), "86");
  EXPECT_EQ(flow.methods(2).method(), 1) << "the account has a password";

  // Completing before a verified code is refused; a wrong code too.
  pb::Auth::PasswordFlowCompleteReq complete;
  // This one request is sent three times: before a code is verified, after it, and once the flow
  // is spent. Only the middle call may change the password; the outer two get the same token
  // error.
  complete.set_flowtoken(flow.flowtoken());
  complete.set_newpassword("fresh-1");
  pb::Empty empty;
  EXPECT_EQ(codeOf(stub->AuthPasswordFlowComplete(context().get(), complete, &empty)), "shared.auth.flow_token_invalid");

  book->queuePasswordSend({1, 90});
  pb::Auth::PasswordFlowSendCodeReq send;
  send.set_flowtoken(flow.flowtoken());
  send.set_method(3);
  pb::Auth::Code sent;
  ASSERT_TRUE(stub->AuthPasswordFlowSendCode(context().get(), send, &sent).ok());
  EXPECT_EQ(sent.result(), 1);
  EXPECT_EQ(sent.next(), 90);
  const auto code = book->lastCode(SignInBook::phoneTarget("86", "13800138000"));
  ASSERT_TRUE(code);

  pb::Auth::PasswordFlowVerifyReq verifyReq;
  verifyReq.set_flowtoken(flow.flowtoken());
  verifyReq.set_code("000000");
  EXPECT_EQ(codeOf(stub->AuthPasswordFlowVerify(context().get(), verifyReq, &empty)),
            "shared.auth.verification.code_invalid");
  verifyReq.set_code(*code);
  ASSERT_TRUE(stub->AuthPasswordFlowVerify(context().get(), verifyReq, &empty).ok());
  ASSERT_TRUE(stub->AuthPasswordFlowComplete(context().get(), complete, &empty).ok());
  EXPECT_EQ(book->passwordOf("acct-ada"), "fresh-1");
  // The flow is spent.
  EXPECT_EQ(codeOf(stub->AuthPasswordFlowComplete(context().get(), complete, &empty)), "shared.auth.flow_token_invalid");

  // The current password verifies a flow as a code does; a wrong one does not.
  ASSERT_TRUE(stub->AuthPasswordFlowInit(context().get(), byName, &flow).ok());
  pb::Auth::PasswordFlowVerifyReq byPassword;
  byPassword.set_flowtoken(flow.flowtoken());
  // secret-1 was right until the first reset; its refusal shows that the new password replaced it
  // and was not added beside it.
  byPassword.set_oldpassword("secret-1");
  EXPECT_EQ(codeOf(stub->AuthPasswordFlowVerify(context().get(), byPassword, &empty)), "shared.auth.password_wrong");
  byPassword.set_oldpassword("fresh-1");
  ASSERT_TRUE(stub->AuthPasswordFlowVerify(context().get(), byPassword, &empty).ok());
  complete.set_flowtoken(flow.flowtoken());
  complete.set_newpassword("fresh-2");
  ASSERT_TRUE(stub->AuthPasswordFlowComplete(context().get(), complete, &empty).ok());
  EXPECT_EQ(book->passwordOf("acct-ada"), "fresh-2");

  // A signed call is refused and noted.
  pb::Auth::PasswordFlowInitResult signedFlow;
  EXPECT_FALSE(stub->AuthPasswordFlowInit(context("Bearer x").get(), byName, &signedFlow).ok());
  const auto violations = book->authorizationViolations();
  EXPECT_NE(std::find(violations.begin(), violations.end(), "AuthPasswordFlowInit"), violations.end());
}

}  // namespace
}  // namespace testmanager
