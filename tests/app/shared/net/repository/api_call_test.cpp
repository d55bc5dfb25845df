/*
 * Runs the repository's apiCall against a scripted test manager and checks what happens after each
 * kind of failure. A call sends its request with options built from the stored token. A failure
 * then ends it, makes it wait and retry, reconnects the channel, refreshes the token, logs out or
 * opens the MFA gate. Calls in flight share the stored tokens, the refresh, the logout handler and
 * the channel, so several tests start calls side by side or end the session in the middle of one.
 * Waits are measured on the loop's clock.
 */
#include "app/shared/net/repository/base_repository.h"

#include <vector>

#include "app/shared/net/logout/logout_locker.h"

#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using app::ApiCallOptions;
using app::ApiResult;
using app::BaseRepository;
using app::YarvAsync;
using grpc::StatusCode;
using testmanager::Reply;

kit::Task<void> finished() { co_return; }

// Sends the server logout through the same apiCall as ordinary requests, so an expired token
// during a logout goes through the refresh path too. An empty result means success; otherwise the
// call's message is returned.
kit::Task<std::optional<QString>> serverLogout(BaseRepository* repository) {
  auto call = repository->apiCall(
      app::unaryCall(&YarvAsync::AuthLogout, pb::Empty(), [] { return BaseRepository::timeOuteOptions(); }),
      QStringLiteral("userLogout"));
  const auto result = co_await call;
  if (result.isSuccess) co_return std::nullopt;
  co_return result.message;
}

// The text gRPC C++ gives a call whose connection was refused.
const char kRefused[] =
    "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9: Failed to connect to remote host: "
    "Connection refused";

class ApiCallTest : public CallLayerFixture {
 protected:
  // The options come from a function and not as a ready value. They can then be built anew for a
  // retry, which is how an attempt after a refresh carries the new token instead of the rejected
  // one.
  kit::Task<ApiResult<pb::Network_List>> listNetworks(ApiCallOptions options = {}) {
    return repository->apiCall(
        app::unaryCall(&YarvAsync::ClientListNetworks, pb::Empty(), [] { return BaseRepository::timeOuteOptions(); }),
        QStringLiteral("getNetworkList"), std::move(options));
  }
  kit::Task<ApiResult<pb::User_Info>> userGet() {
    return repository->apiCall(
        app::unaryCall(&YarvAsync::UserGet, pb::Empty(), [] { return BaseRepository::timeOuteOptions(); }),
        QStringLiteral("userGet"));
  }
  // repeatHasEffect marks a request that must not be sent twice if the first copy may have
  // arrived. The same method is used with and without the mark, so the tests differ only in that
  // rule.
  kit::Task<ApiResult<pb::Empty>> createFeedback(bool repeatHasEffect, std::chrono::milliseconds timeout) {
    ApiCallOptions options;
    options.repeatHasEffect = repeatHasEffect;
    return repository->apiCall(app::unaryCall(&YarvAsync::CreateFeedback, pb::Feedback_CreateReq(),
                                              [timeout] { return BaseRepository::timeOuteOptions(timeout); }),
                               QStringLiteral("createFeedback"), options);
  }
  ApiCallOptions retries(int maxRetries) {
    ApiCallOptions options;
    options.maxRetries = maxRetries;
    return options;
  }

  // Runs `count` calls at once and waits for all of them.
  template <typename T>
  std::vector<ApiResult<T>> together(int count, const std::function<kit::Task<ApiResult<T>>()>& start) {
    // The vector gets its full size first, because each runner keeps a pointer to its own slot and
    // a later reallocation would leave those pointers dangling.
    std::vector<std::optional<ApiResult<T>>> outs(count);
    // Holds the running tasks until the results are in.
    std::vector<kit::Task<void>> runners;
    for (int i = 0; i < count; ++i) runners.push_back(into(start(), &outs[i]));
    pumpUntil([&] {
      return std::all_of(outs.begin(), outs.end(), [](const auto& s) { return s.has_value(); });
    });
    std::vector<ApiResult<T>> results;
    for (auto& slot : outs) {
      EXPECT_TRUE(slot.has_value());
      // A call that never finished has already failed the test above. Its slot is skipped so that
      // an empty optional is not read, and the result list is then shorter than the count.
      if (slot) results.push_back(*slot);
    }
    return results;
  }
};

TEST_F(ApiCallTest, AnsweredCallIsASuccessSentWithTheStoredTokenAndDeadline) {
  signIn();
  pb::User_Info info;
  info.set_username("ada");
  manager->on("UserGet").once(Reply::answer(info));
  const auto result = await(userGet()).value();
  ASSERT_TRUE(result.isSuccess);
  EXPECT_EQ(result.data->username(), "ada");
  ASSERT_EQ(manager->callCount("UserGet"), 1u);
  const auto call = manager->calls("UserGet")[0];
  EXPECT_EQ(call.authorization(), app::UserLoginStorage::getAccessToken().toStdString());
  ASSERT_TRUE(call.timeoutAtArrival().has_value());
  // The manager sees the time that is left, not the time that was set: 10 s minus the travel time.
  // The upper bound leaves half a second of slack.
  EXPECT_GT(*call.timeoutAtArrival(), 8s);
  EXPECT_LE(*call.timeoutAtArrival(), 10500ms);
  EXPECT_TRUE(client->isConnected());
  EXPECT_FALSE(callLines.isEmpty());
}

// The ordinary options send an authorization entry even without a token, and it is then empty.
// Passing false, or using the optional-auth kind, leaves the entry out altogether; the optional
// kind adds it once a token is stored.
TEST(CallOptionsTest, MetadataFollowsTheStoredTokenAndTheOptionKind) {
  testsupport::VirtualLoop loop;
  StorageScope storage;
  EXPECT_EQ(BaseRepository::timeOuteOptions().authorization, std::optional<std::string>(""));
  EXPECT_EQ(BaseRepository::timeOuteOptions({}, false).authorization, std::nullopt);
  EXPECT_EQ(BaseRepository::optionalAuthOptions().authorization, std::nullopt);
  EXPECT_EQ(BaseRepository::timeOuteOptions().timeout, 10s);
  EXPECT_EQ(BaseRepository::timeOuteOptions(30s).timeout, 30s);
  app::UserLoginStorage::setAccessToken(QStringLiteral("at-1"));
  EXPECT_EQ(BaseRepository::timeOuteOptions().authorization, std::optional<std::string>("at-1"));
  EXPECT_EQ(BaseRepository::optionalAuthOptions().authorization, std::optional<std::string>("at-1"));
  EXPECT_EQ(BaseRepository::optionalAuthOptions().timeout, 10s);
}

// Attempts counts the requests the manager receives, including the first one, so it is one more
// than the retries that really ran.
struct RetryCase {
  const char* name;
  StatusCode status;
  const char* message;
  int maxRetries;
  int attempts;
  std::vector<int> waits;  // seconds, in order
  int reconnects;
};

class RetryRules : public ApiCallTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryRules, AttemptsWaitsAndReconnects) {
  const RetryCase& c = GetParam();
  signIn();
  // A standing reply, not a single one, so that each retry meets the same failure.
  manager->on("ClientListNetworks").reply(Reply::status(c.status, c.message));
  const kit::MonoTime start = loop.now();
  const auto result = await(listNetworks(retries(c.maxRetries))).value();
  EXPECT_FALSE(result.isSuccess);
  EXPECT_EQ(manager->callCount("ClientListNetworks"), static_cast<size_t>(c.attempts));
  int total = 0;
  for (size_t i = 0; i < c.waits.size(); ++i) {
    total += c.waits[i];
    // A reconnect takes the place of the first retry's wait, so the logged numbers then begin at
    // 2. For the unavailable case with three retries, the waits of 2 and 3 seconds are logged as
    // #2 and #3.
    const QString line = QStringLiteral("getNetworkList failed. #%1 retry after 0:00:%2.000000")
                             .arg(i + 1 + (c.reconnects > 0 ? 1 : 0))
                             .arg(c.waits[i], 2, 10, QLatin1Char('0'));
    EXPECT_TRUE(logged(line)) << line.toStdString();
  }
  EXPECT_EQ(loggedCount(QStringLiteral("retry after")), static_cast<int>(c.waits.size()));
  EXPECT_GE(loop.now() - start, std::chrono::seconds(total));
  // Without a reconnect nothing but the waits moves the clock, so the total is exact. With one,
  // the reconnect may take time of its own, and only the lower bound holds.
  if (c.reconnects == 0) EXPECT_EQ(loop.now() - start, std::chrono::seconds(total));
  EXPECT_EQ(loggedCount(QStringLiteral("starting reconnection")), c.reconnects);
}

// The wait before retry n is n seconds, and more than 13 retries are cut to 13: asking for 20
// gives 14 requests and 91 seconds of waiting. Errors that a repeat cannot cure end after one
// attempt, and so do failed name lookups, even though their status is UNAVAILABLE. Other
// UNAVAILABLE errors reconnect once, after the first attempt and only if a retry is allowed.
INSTANTIATE_TEST_SUITE_P(
    ApiCall, RetryRules,
    ::testing::Values(
        RetryCase{"retryableWaitsGrowByOneSecond", StatusCode::INTERNAL, "connection reset by peer", 3, 4, {1, 2, 3}, 0},
        RetryCase{"defaultRetriesOnce", StatusCode::INTERNAL, "connection reset by peer", 1, 2, {1}, 0},
        RetryCase{"zeroRetriesIsOneAttempt", StatusCode::INTERNAL, "connection reset by peer", 0, 1, {}, 0},
        RetryCase{"twentyRetriesActAsThirteen", StatusCode::INTERNAL, "connection reset by peer", 20, 14,
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 0},
        RetryCase{"invalidArgumentIsFinal", StatusCode::INVALID_ARGUMENT, "bad", 5, 1, {}, 0},
        RetryCase{"notFoundIsFinal", StatusCode::NOT_FOUND, "gone", 5, 1, {}, 0},
        RetryCase{"unknownTextIsFinal", StatusCode::INTERNAL, "something odd", 5, 1, {}, 0},
        RetryCase{"zeroRetriesUnavailableIsOneAttempt", StatusCode::UNAVAILABLE, "down", 0, 1, {}, 0},
        RetryCase{"unavailableReconnectsOnceThenStopsAtOneRetry", StatusCode::UNAVAILABLE, "down", 1, 2, {}, 1},
        RetryCase{"unavailableReconnectsOnlyAfterTheFirstAttempt", StatusCode::UNAVAILABLE, "down", 3, 4, {2, 3}, 1},
        RetryCase{"dartLookupFailureIsNotRetried", StatusCode::UNAVAILABLE, "Failed host lookup: 'm.example'", 3, 1,
                  {}, 0},
        RetryCase{"grpcLookupFailureIsNotRetried", StatusCode::UNAVAILABLE,
                  "DNS resolution failed for m.example:443: C-ares status is not ARES_SUCCESS", 3, 1, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With the default of one retry, the first failure reconnects and sends again. The second failure
// then meets both limits at once, the reconnect limit and the retry limit, and each leaves its own
// log line.
TEST_F(ApiCallTest, UnavailableSecondFailureLogsThatNoFurtherReconnectRuns) {
  signIn();
  manager->on("ClientListNetworks").reply(Reply::status(StatusCode::UNAVAILABLE, "down"));
  const auto result = await(listNetworks()).value();
  EXPECT_FALSE(result.isSuccess);
  EXPECT_TRUE(logged(QStringLiteral("Reconnected, retrying API call"))) << logs->text().toStdString();
  EXPECT_TRUE(logged(QStringLiteral("Maximum reconnection attempts reached")));
  EXPECT_TRUE(logged(QStringLiteral("Maximum retry attempts (1) reached for getNetworkList")));
}

TEST_F(ApiCallTest, WithoutATokenOnlyTheAllowedNamesAreRetried) {
  // Ping needs no session; the name alone decides.
  manager->on("Ping").reply(Reply::status(StatusCode::INTERNAL, "connection reset by peer"));
  for (const char* name : {"campaignListActive", "getPrivacyCheck", "getYarvClientArtifacts", "getYarvClientArtifact",
                           "getNetworkList"}) {
    // Calls are counted per name, so the record is emptied before each round.
    manager->clearCalls();
    auto call = repository->apiCall(
        app::unaryCall(&YarvAsync::Ping, pb::Empty(), [] { return BaseRepository::optionalAuthOptions(); }),
        QString::fromLatin1(name));
    const auto result = await(std::move(call)).value();
    EXPECT_FALSE(result.isSuccess);
    // An allowed name gets its one default retry, hence two requests. The other name ends after
    // the first.
    const size_t expected = QLatin1String(name) == QLatin1String("getNetworkList") ? 1u : 2u;
    EXPECT_EQ(manager->callCount("Ping"), expected) << name;
  }
  // A plain internal error says nothing about the token, so no refresh may have been tried.
  EXPECT_EQ(manager->sessions().refreshCount(), 0);
}

// Without sharing, five refreshes would compete for one refresh token. Here the first expired call
// starts the refresh and the others wait for it, so five calls make ten requests: five with the
// old token and five with the new.
TEST_F(ApiCallTest, FiveExpiredTokenCallsShareOneRefreshAndAllRetryWithTheNewToken) {
  const auto old = signIn();
  manager->sessions().expireAllAccess();
  const auto results = together<pb::User_Info>(5, [&] { return userGet(); });
  for (const auto& result : results) EXPECT_TRUE(result.isSuccess);
  EXPECT_EQ(manager->sessions().refreshCount(), 1);
  EXPECT_EQ(manager->callCount("AuthRefreshToken"), 1u);
  EXPECT_EQ(manager->callCount("UserGet"), 10u);
  const auto refreshCall = manager->calls("AuthRefreshToken")[0];
  // The refresh names its session through the refresh token in the request body, so the expired
  // access token must not be sent along.
  EXPECT_FALSE(refreshCall.authorization().has_value());
  EXPECT_EQ(refreshCall.request<pb::Auth_Tokens>().refreshtoken(), old.refreshToken);
  const std::string fresh = app::UserLoginStorage::getAccessToken().toStdString();
  EXPECT_NE(fresh, old.accessToken);
  for (const auto& call : manager->calls("UserGet")) {
    // Each call sent the old token first and the new one on its retry.
    EXPECT_TRUE(call.authorization() == old.accessToken || call.authorization() == fresh);
  }
  EXPECT_EQ(logout->performed(), 0);
}

// The retry after a refresh is granted on top of the caller's limit. Otherwise a call with zero
// retries would fail whenever its token had just run out, although a new one was at hand.
TEST_F(ApiCallTest, ZeroRetriesStillGetOneRetryAfterARefresh) {
  signIn();
  manager->sessions().expireAllAccess();
  const auto result = await(listNetworks(retries(0))).value();
  EXPECT_TRUE(result.isSuccess);
  EXPECT_EQ(manager->callCount("ClientListNetworks"), 2u);
  EXPECT_EQ(manager->sessions().refreshCount(), 1);
}

// Five calls fail for the same reason but must cause one refresh, one logout and one message to
// the user.
TEST_F(ApiCallTest, ARejectedRefreshLogsOutOnceAndEveryCallEnds) {
  const auto pair = signIn();
  manager->sessions().expireAllAccess();
  manager->sessions().expireRefresh(pair.refreshToken);
  // The rejection comes after every call met its expired token.
  manager->on("AuthRefreshToken")
      .once(Reply::delayed(500ms, Reply::error(StatusCode::UNAUTHENTICATED, "shared.auth.refresh_token_expired")));
  const auto results = together<pb::User_Info>(5, [&] { return userGet(); });
  for (const auto& result : results) EXPECT_FALSE(result.isSuccess);
  EXPECT_EQ(manager->callCount("AuthRefreshToken"), 1u);
  EXPECT_EQ(logout->performed(), 1);
  EXPECT_EQ(logout->steps.filter(QStringLiteral("message")),
            QStringList{QStringLiteral("message LogoutReason.tokenExpired ok")});
  // This mark stays set after the logout and keeps later failures of the same dead session from
  // starting another one, as the last call below shows.
  EXPECT_TRUE(refresh->logoutTriggered());
  // Every call waited for that refresh: each fails with its own expired-token error,
  // which tells its caller the session is over.
  for (const auto& result : results) {
    EXPECT_NE(result.message, QStringLiteral("aborted"));
    EXPECT_EQ(result.errorCode, QStringLiteral("shared.auth.access_token_expired"));
  }
  EXPECT_FALSE(logged(QStringLiteral("API call aborted")));
  // Later failures in the same session do not start another logout.
  auto again = await(userGet()).value();
  EXPECT_FALSE(again.isSuccess);
  EXPECT_EQ(logout->performed(), 1);
}

TEST_F(ApiCallTest, AServerLogoutWithADeadSessionDoesNotQueueASecondLogout) {
  const auto pair = signIn();
  manager->sessions().expireAllAccess();
  manager->sessions().expireRefresh(pair.refreshToken);
  // The handler's server step now makes a real call, which itself finds the session dead while the
  // logout is running.
  logout->services().serverLogout = [this]() -> kit::Task<std::optional<QString>> {
    return serverLogout(repository.get());
  };
  // The time is taken because a logout that waited for a second one, which in turn waited for it,
  // would only end at some timeout.
  const kit::MonoTime start = loop.now();
  const auto error = await(app::BaseLogoutHandler::logout(std::nullopt, app::LogoutType::normal));
  ASSERT_TRUE(error.has_value());
  // The outer value says that the logout finished, and the empty inner one that it reports no
  // error. The failed server call therefore does not make the logout itself fail.
  EXPECT_EQ(*error, std::nullopt);
  EXPECT_EQ(logout->performed(), 1);
  EXPECT_EQ(manager->callCount("AuthLogout"), 1u);
  EXPECT_EQ(manager->callCount("AuthRefreshToken"), 1u);
  EXPECT_LT(loop.now() - start, 20s);
}

// A new token would not help a disabled account, so the refresh is skipped. One request leads
// straight to one logout.
TEST_F(ApiCallTest, ADisabledAccountLogsOutWithoutARefresh) {
  signIn();
  manager->sessions().disableAccount("acct-1");
  const auto result = await(userGet()).value();
  EXPECT_FALSE(result.isSuccess);
  EXPECT_EQ(manager->sessions().refreshCount(), 0);
  EXPECT_EQ(manager->callCount("UserGet"), 1u);
  EXPECT_EQ(logout->performed(), 1);
  EXPECT_TRUE(logged(QStringLiteral("Token refresh blocked, fatal auth error")));
}

TEST_F(ApiCallTest, StaleCallsEndAsAbortedWithoutToastOrCallLog) {
  signIn();
  manager->on("ClientListNetworks").reply(Reply::status(StatusCode::INTERNAL, "connection reset by peer"));
  std::optional<ApiResult<pb::Network_List>> waiting;
  // Room for three retries, so the single request counted at the end is due to the session change
  // and not to the retry limit.
  auto runner = into(listNetworks(retries(3)), &waiting);
  // The call now waits one second for its retry; the session ends meanwhile.
  pumpUntil([&] { return logged(QStringLiteral("retry after")); }, 0ms);
  ASSERT_FALSE(waiting.has_value());
  // Drops the lines written before the logout, so the check for emptiness covers only what the
  // aborted call adds.
  callLines.clear();
  // The session ends during the retry wait. When the call wakes it must notice this before
  // sending, or it would go out on behalf of a user who has left.
  auto loggingOut = app::BaseLogoutHandler::logout(std::nullopt, app::LogoutType::autoLoginFailed);
  pumpUntil([&] { return waiting.has_value(); });
  ASSERT_TRUE(waiting.has_value());
  EXPECT_FALSE(waiting->isSuccess);
  EXPECT_EQ(waiting->message, QStringLiteral("aborted"));
  EXPECT_EQ(manager->callCount("ClientListNetworks"), 1u);
  EXPECT_TRUE(toasts.toasts.isEmpty());
  EXPECT_TRUE(callLines.isEmpty()) << callLines.join('\n').toStdString();
  EXPECT_TRUE(logged(QStringLiteral("API call aborted after session changed apiName=getNetworkList")));
}

TEST_F(ApiCallTest, ALateAnswerIsDroppedWhenTheSessionChangedDuringTheCall) {
  signIn();
  manager->on("ClientListNetworks").once(Reply::delayed(300ms, Reply::answer(pb::Network_List())));
  std::optional<ApiResult<pb::Network_List>> waiting;
  auto runner = into(listNetworks(), &waiting);
  // The request has to be with the manager before the session changes. Otherwise the call could be
  // stopped before sending, and the check made after an answer would not be tested.
  manager->waitForCalls("ClientListNetworks", 1);
  // Marks calls already under way as stale without a full logout. The answer that arrives is a
  // good one, yet it belongs to the earlier session and is reported as "aborted".
  client->invalidatePendingApiRequests("test");
  pumpUntil([&] { return waiting.has_value(); });
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->message, QStringLiteral("aborted"));
  EXPECT_TRUE(callLines.isEmpty());
}

// A passed deadline does not tell whether the manager handled the request, and sending it again
// could create the feedback twice.
TEST_F(ApiCallTest, ACreateCallWhoseAnswerCameTooLateIsSentOnce) {
  signIn();
  manager->on("CreateFeedback").reply(Reply::pastDeadline());
  const auto once = await(createFeedback(true, 300ms)).value();
  EXPECT_FALSE(once.isSuccess);
  EXPECT_EQ(manager->callCount("CreateFeedback"), 1u);
  EXPECT_TRUE(logged(QStringLiteral("Request may have reached the manager, not repeating createFeedback")));

  // A read keeps the ordinary rules: reconnected and sent again.
  manager->clearCalls();
  const auto read = await(createFeedback(false, 300ms)).value();
  EXPECT_FALSE(read.isSuccess);
  EXPECT_GE(manager->callCount("CreateFeedback"), 2u);
}

// A refused connection proves that the request never left, so even a create call may be repeated.
// The script fails once, and the second request is answered.
TEST_F(ApiCallTest, ACreateCallWhoseConnectionWasRefusedIsSentAgain) {
  signIn();
  manager->on("CreateFeedback").once(Reply::status(StatusCode::UNAVAILABLE, kRefused));
  const auto result = await(createFeedback(true, 2s)).value();
  EXPECT_TRUE(result.isSuccess) << result.message.value_or("").toStdString();
  EXPECT_EQ(manager->callCount("CreateFeedback"), 2u);
}

// The same status as a refused connection, but here the connection existed and the request may
// have been received. The decision therefore rests on the error text and not on the code alone.
TEST_F(ApiCallTest, ACreateCallIsNotRepeatedAfterABrokenConnection) {
  signIn();
  manager->on("CreateFeedback").once(Reply::status(StatusCode::UNAVAILABLE, "Socket closed"));
  const auto result = await(createFeedback(true, 2s)).value();
  EXPECT_FALSE(result.isSuccess);
  EXPECT_EQ(manager->callCount("CreateFeedback"), 1u);
}

// The late refresh answer is a success with valid-looking tokens for the session that has ended.
// Storing it would overwrite the tokens of the user who has just signed in.
TEST_F(ApiCallTest, ANewSignInDuringASlowRefreshKeepsTheNewSessionsTokens) {
  const auto first = signIn("acct-1");
  manager->sessions().expireAllAccess();
  pb::Auth_Tokens stale;
  stale.set_accesstoken("stale-access");
  stale.set_refreshtoken("stale-refresh");
  manager->on("AuthRefreshToken").once(Reply::delayed(500ms, Reply::answer(stale)));
  std::optional<ApiResult<pb::User_Info>> waiting;
  auto runner = into(userGet(), &waiting);
  // Stops as soon as the refresh has reached the manager, while its 500 ms answer is still
  // outstanding.
  pumpUntil([&] { return manager->callCount("AuthRefreshToken") == 1; }, 0ms);
  ASSERT_TRUE(refresh->isRefreshing());
  // The user logs out and signs in again while the refresh is on the wire.
  auto loggingOut = app::BaseLogoutHandler::logout(std::nullopt, app::LogoutType::autoLoginFailed);
  // The second sign-in waits until the logout is over and its lock is released, so that removing
  // the first session cannot take the new tokens with it.
  pumpUntil([&] { return logout->performed() == 1 && !app::LogoutLocker::isBusy(); }, 0ms);
  const auto second = signIn("acct-2");
  pumpUntil([&] { return waiting.has_value(); });
  EXPECT_EQ(app::UserLoginStorage::getAccessToken().toStdString(), second.accessToken);
  EXPECT_EQ(app::UserLoginStorage::getRefreshToken().toStdString(), second.refreshToken);
  EXPECT_TRUE(logged(QStringLiteral("Token refresh result")));
  ASSERT_TRUE(waiting.has_value());
  // The waiting call began under the first account, so it must not be retried with the second
  // account's token.
  EXPECT_EQ(waiting->message, QStringLiteral("aborted"));
  (void)first;
}

TEST_F(ApiCallTest, MfaNeededOpensTheGateOnceForParallelCalls) {
  signIn();
  manager->sessions().setMfaGate("acct-1", testmanager::MfaGate::verify);
  int presented = 0;
  std::optional<app::ForcedMfaMode> shownMode;
  auto& gate = app::MfaGatekeeper::instance();
  // The resume uses the same repository and the same stored token as the calls that were turned
  // away.
  gate.setFlowResume([this] {
    return repository->apiCall(
        app::unaryCall(&YarvAsync::AuthFlowResume, pb::Empty(), [] { return BaseRepository::timeOuteOptions(); }),
        QStringLiteral("authFlowResume"));
  });
  // The page closes at once, which lets the gate finish its handling without the clock having to
  // move.
  gate.setPresenter([&](app::ForcedMfaMode mode) -> kit::Task<void> {
    ++presented;
    shownMode = mode;
    return finished();
  });
  const auto results = together<pb::User_Info>(3, [&] { return userGet(); });
  // The gate does not repeat the calls for their callers. Each one still fails with the MFA code.
  for (const auto& result : results) EXPECT_EQ(result.errorCode, QStringLiteral("shared.auth.mfa.needed"));
  // The callers get their errors without waiting for the page, so the gate may still be at work
  // here and has to be waited for separately.
  pumpUntil([&] { return presented > 0 && !gate.isHandling(); });
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(manager->callCount("AuthFlowResume"), 1u);
  EXPECT_EQ(app::UserLoginStorage::getPendingMfaGate(), QStringLiteral("verify"));
  // The token itself is valid and only the MFA step is missing, so a refresh would achieve
  // nothing.
  EXPECT_EQ(manager->sessions().refreshCount(), 0);
  EXPECT_TRUE(toasts.toasts.isEmpty()) << toasts.toasts.join('|').toStdString();
}

}  // namespace
}  // namespace calltest

namespace calltest {
namespace {

using app::ApiResult;
using grpc::StatusCode;
using testmanager::Reply;
namespace pb = manager::v25::client;

// The retry limit is given with each call, so a test can rule out the reconnects and repeats that
// would change the state it looks at.
class CallStateTest : public CallLayerFixture {
 protected:
  kit::Task<ApiResult<pb::Network_List>> listNetworks(int maxRetries) {
    app::ApiCallOptions options;
    options.maxRetries = maxRetries;
    return repository->apiCall(app::unaryCall(&app::YarvAsync::ClientListNetworks, pb::Empty(),
                                              [] { return app::BaseRepository::timeOuteOptions(); }),
                               QStringLiteral("getNetworkList"), options);
  }
  kit::Task<ApiResult<pb::User_Info>> getUser(int maxRetries) {
    app::ApiCallOptions options;
    options.maxRetries = maxRetries;
    return repository->apiCall(app::unaryCall(&app::YarvAsync::UserGet, pb::Empty(),
                                              [] { return app::BaseRepository::timeOuteOptions(); }),
                               QStringLiteral("getUserInfo"), options);
  }
};

// The channel's connected flag follows what the calls meet: a transport failure
// clears it, an answer sets it again.
TEST_F(CallStateTest, TransportFailuresAndAnswersSetTheConnectedFlag) {
  signIn();
  // Two methods, so each call meets its own script whatever order the manager's
  // threads take them in.
  manager->on("ClientListNetworks").once(Reply::delayed(2s, Reply::answer(pb::Network_List())));
  manager->on("UserGet").once(Reply::status(StatusCode::UNAVAILABLE, "down"));
  std::optional<ApiResult<pb::Network_List>> slow;
  auto slowRunner = into(listNetworks(0), &slow);
  // The slow call must be on its way before the other one fails; started afterwards, it would meet
  // a channel already marked as disconnected.
  manager->waitForCalls("ClientListNetworks", 1);
  const auto failed = await(getUser(0)).value();
  EXPECT_FALSE(failed.isSuccess);
  EXPECT_FALSE(client->isConnected());
  pumpUntil([&] { return slow.has_value(); });
  ASSERT_TRUE(slow.has_value());
  EXPECT_TRUE(slow->isSuccess);
  EXPECT_TRUE(client->isConnected());
}

// A refresh that fails after the user signed in again belongs to the old pair: the
// new session stays.
TEST_F(CallStateTest, AFailedRefreshOfAnOlderPairLeavesTheNewSession) {
  const auto old = signIn();
  // Only the old access token expires, so the pair from the second sign-in stays usable.
  manager->sessions().expireAccess(old.accessToken);
  manager->on("AuthRefreshToken")
      .once(Reply::delayed(300ms, Reply::error(StatusCode::UNAUTHENTICATED, "shared.auth.refresh_token_expired")));
  std::optional<ApiResult<pb::Network_List>> waiting;
  auto runner = into(listNetworks(1), &waiting);
  // One round of pumping may end before the manager's thread has recorded the call, so up to 40
  // rounds are tried. The assertion after the loop turns a missing call into a clear failure.
  for (int i = 0; i < 40 && manager->callCount("AuthRefreshToken") == 0u; ++i) {
    pumpUntil([&] { return manager->callCount("AuthRefreshToken") == 1u; }, 0ms);
  }
  ASSERT_EQ(manager->callCount("AuthRefreshToken"), 1u);
  // Signs in with the fixture's default account again, so the two sessions can be told apart by
  // their tokens and not by the account.
  const auto fresh = signIn();
  pumpUntil([&] { return waiting.has_value(); });
  EXPECT_TRUE(logged(QStringLiteral("Token refresh failure ignored, session changed meanwhile"))) << logs->text().toStdString();
  EXPECT_EQ(logout->performed(), 0);
  EXPECT_FALSE(refresh->logoutTriggered());
  EXPECT_EQ(app::UserLoginStorage::getAccessToken().toStdString(), fresh.accessToken);
  EXPECT_EQ(app::UserLoginStorage::getRefreshToken().toStdString(), fresh.refreshToken);
}

// A logout stops a reconnect that is still trying: it ends as cancelled, not as a
// failure at its deadline.
TEST_F(CallStateTest, ALogoutCancelsAPendingReconnect) {
  signIn();
  // A transport that swallows the traffic keeps the connection attempt pending, where a refusal
  // would end it before the logout could step in.
  ASSERT_TRUE(manager->setTransport(testmanager::Transport::blackhole));
  // With the flag still set, ensureReady could take the channel as ready and would not have to
  // connect.
  client->setConnected(false);
  std::optional<bool> ready;
  auto readying = into(client->ensureReady(), &ready);
  // The logout must come while the connection attempt is under way, so the test first waits for
  // the log line written just before it.
  for (int i = 0; i < 40 && !logged(QStringLiteral("Manual reconnect: before connect")); ++i) {
    pumpUntil([&] { return logged(QStringLiteral("Manual reconnect: before connect")); }, 0ms);
  }
  ASSERT_TRUE(logged(QStringLiteral("Manual reconnect: before connect"))) << logs->text().toStdString();
  auto loggingOut = await(app::BaseLogoutHandler::logout(std::nullopt, app::LogoutType::autoLoginFailed));
  pumpUntil([&] { return ready.has_value() && logged(QStringLiteral("connection.reconnect.cancelled")); });
  // The value has to be present and false: the waiting caller is released with "not ready" instead
  // of being left hanging.
  EXPECT_EQ(ready, false);
  EXPECT_TRUE(logged(QStringLiteral("connection.reconnect.cancelled"))) << logs->text().toStdString();
  EXPECT_FALSE(logged(QStringLiteral("connection.reconnect.failed")));
}

}  // namespace
}  // namespace calltest
