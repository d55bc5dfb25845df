// The test manager's sessions: tokens checked on calls, refreshed, expired, revoked;
// disabled accounts and the MFA gate.

#include "tests/support/test_manager/test_manager.h"

#include "app/shared/generated/manager_client.grpc.pb.h"

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace pb = manager::v25::client;
using testmanager::MfaGate;
using testmanager::Reply;
using testmanager::TestManager;
using namespace std::chrono_literals;

// Runs a real manager with session checks on and calls it through a generated client stub. The
// tests change the session model directly and then read the effect from the status of the next
// call. Each test gets its own fixture, so tokens, gates and counters start afresh.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<TestManager>(options);
    // A fatal failure here ends SetUp and skips the test body, so no stub is made for a manager
    // that did not start.
    ASSERT_TRUE(manager->start());
    stub = pb::YarvClient::NewStub(manager->channel());
  }

  // The status of UserGet with this token ("" sends no authorization at all).
  grpc::Status userGet(const std::string& token) {
    // A ClientContext serves a single call, so each call in these tests makes its own.
    grpc::ClientContext ctx;
    // Bounds the wait, so a call that gets no answer fails the test instead of blocking it.
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    if (!token.empty()) ctx.AddMetadata("authorization", token);
    pb::User::Info info;
    return stub->UserGet(&ctx, pb::Empty(), &info);
  }

  // Sends both tokens, but the model decides by the refresh token alone, which is why one test can
  // leave the access token empty.
  grpc::Status refresh(const testmanager::TokenPair& pair, pb::Auth::Tokens* fresh) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    pb::Auth::Tokens request;
    request.set_accesstoken(pair.accessToken);
    request.set_refreshtoken(pair.refreshToken);
    return stub->AuthRefreshToken(&ctx, request, fresh);
  }

  static std::string errorCode(const grpc::Status& status) {
    // Parsing with exceptions off yields a discarded value for text that is not JSON, such as
    // "down"; that is no object, so the result is "".
    const auto json = nlohmann::json::parse(status.error_message(), nullptr, false);
    return json.is_object() ? json.value("code", "") : "";
  }

  std::unique_ptr<TestManager> manager;
  // Declared after manager, so it is destroyed first, while the manager still exists.
  std::unique_ptr<pb::YarvClient::Stub> stub;
};

TEST_F(SessionTest, AccessTokensAreChecked) {
  const auto pair = manager->sessions().issue("acct-1");
  EXPECT_TRUE(userGet(pair.accessToken).ok());

  const auto missing = userGet("");
  EXPECT_EQ(missing.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(errorCode(missing), "shared.auth.unauthenticated");
  EXPECT_EQ(errorCode(userGet("made-up")), "shared.auth.access_token_invalid");

  manager->sessions().expireAccess(pair.accessToken);
  const auto expired = userGet(pair.accessToken);
  EXPECT_EQ(expired.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(errorCode(expired), "shared.auth.access_token_expired");

  const auto other = manager->sessions().issue("acct-2");
  // Revokes through the refresh token to show that the access token of the same pair stops working
  // as well.
  manager->sessions().revoke(other.refreshToken);
  EXPECT_EQ(errorCode(userGet(other.accessToken)), "shared.auth.token_revoked");

  // Calls made before sign-in are not checked.
  grpc::ClientContext ctx;
  pb::Empty pong;
  // No authorization entry was added to this context, yet the call succeeds with session checks
  // on.
  EXPECT_TRUE(stub->Ping(&ctx, pb::Empty(), &pong).ok());
}

TEST_F(SessionTest, RefreshIssuesANewPairAndUsesUpTheOld) {
  const auto pair = manager->sessions().issue("acct-1");
  // Leaves the refresh token valid, which is what lets the refresh below succeed.
  manager->sessions().expireAllAccess();
  EXPECT_EQ(errorCode(userGet(pair.accessToken)), "shared.auth.access_token_expired");

  pb::Auth::Tokens fresh;
  ASSERT_TRUE(refresh(pair, &fresh).ok());
  EXPECT_FALSE(fresh.accesstoken().empty());
  EXPECT_NE(fresh.refreshtoken(), pair.refreshToken);
  EXPECT_TRUE(userGet(fresh.accesstoken()).ok());

  pb::Auth::Tokens again;
  // The first refresh revoked both halves of the old pair, so reusing it reports revoked, not
  // expired.
  EXPECT_EQ(errorCode(refresh(pair, &again)), "shared.auth.token_revoked");
  EXPECT_EQ(errorCode(refresh({"", "unknown"}, &again)), "shared.auth.refresh_token_invalid");

  manager->sessions().expireRefresh(fresh.refreshtoken());
  EXPECT_EQ(errorCode(refresh({fresh.accesstoken(), fresh.refreshtoken()}, &again)),
            "shared.auth.refresh_token_expired");
  // One success and three failures (revoked, invalid, expired) make four, as failed refreshes
  // count too.
  EXPECT_EQ(manager->sessions().refreshCount(), 4);
  EXPECT_EQ(manager->callCount("AuthRefreshToken"), 4u);
}

TEST_F(SessionTest, ScriptedRefreshTakesPrecedence) {
  const auto pair = manager->sessions().issue("acct-1");
  // Takes effect for one call only; the refresh after it is answered from the session model.
  manager->on("AuthRefreshToken").once(Reply::status(grpc::StatusCode::UNAVAILABLE, "down"));
  pb::Auth::Tokens fresh;
  EXPECT_EQ(refresh(pair, &fresh).error_code(), grpc::StatusCode::UNAVAILABLE);
  // Succeeds with the same pair, so the scripted failure did not use up the token; otherwise this
  // would fail as revoked.
  EXPECT_TRUE(refresh(pair, &fresh).ok());
}

TEST_F(SessionTest, DisabledAccountAndMfaGate) {
  const auto pair = manager->sessions().issue("acct-1");
  manager->sessions().disableAccount("acct-1");
  const auto disabled = userGet(pair.accessToken);
  EXPECT_EQ(disabled.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(errorCode(disabled), "shared.account.disabled");
  pb::Auth::Tokens fresh;
  // The account check comes before the pair is used up, so the same access token can serve again
  // once the account is enabled.
  EXPECT_EQ(errorCode(refresh(pair, &fresh)), "shared.account.disabled");
  manager->sessions().disableAccount("acct-1", false);

  manager->sessions().setMfaGate("acct-1", MfaGate::verify);
  // The token itself is valid again here, so this error comes from the gate alone.
  EXPECT_EQ(errorCode(userGet(pair.accessToken)), "shared.auth.mfa.needed");
  {
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", pair.accessToken);
    pb::Auth::FlowResult result;
    // Still answered while the gate is closed to UserGet, so a client can learn which step is due.
    ASSERT_TRUE(stub->AuthFlowResume(&ctx, pb::Empty(), &result).ok());
    EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_MFA_VERIFY);
    ASSERT_EQ(result.availablemfamethods_size(), 1);
  }
  manager->sessions().setMfaGate("acct-1", MfaGate::setup);
  {
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", pair.accessToken);
    pb::Auth::FlowResult result;
    ASSERT_TRUE(stub->AuthFlowResume(&ctx, pb::Empty(), &result).ok());
    EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_MFA_SETUP);
  }
  // Opening the gate is enough: the token issued at the start works without a new sign-in.
  manager->sessions().setMfaGate("acct-1", MfaGate::none);
  EXPECT_TRUE(userGet(pair.accessToken).ok());
}

// Puts no authorization entry in the metadata, so the outcome depends on the request's token
// alone.
TEST_F(SessionTest, ConnectTunnelIsCheckedByTheTokenInItsRequest) {
  const auto pair = manager->sessions().issue("acct-1");
  for (const auto& [token, expected] :
       {std::pair{pair.accessToken, grpc::StatusCode::OK}, std::pair{std::string("bad"), grpc::StatusCode::UNAUTHENTICATED}}) {
    grpc::ClientContext ctx;
    pb::Connection::CreateReq request;
    request.set_accesstoken(token);
    auto reader = stub->ClientConnectTunnel(&ctx, request);
    pb::Connection::Stream frame;
    // Reads until the stream ends, because Finish is meant to be called once no messages are left.
    // A rejected call ends the loop at the first Read.
    while (reader->Read(&frame)) {
    }
    // The token is printed on failure to tell which of the two cases went wrong.
    EXPECT_EQ(reader->Finish().error_code(), expected) << token;
  }
}

}  // namespace
