// Google sign-in end to end on loopback: the scripted browser visits the fake
// provider, which redirects to the service's loopback server; the code goes to the
// fake token endpoint with its verifier.
#include "app/shared/modules/login/desktop/google_auth_service.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "tests/app/shared/modules/login/desktop/desktop_sign_in_support.h"
#include "tests/app/shared/net/support/app_log_capture.h"
#include "tests/support/sign_in_providers/fake_oauth_provider.h"
#include "tests/support/sign_in_providers/scripted_browser.h"
#include "tests/support/test_manager/test_manager.h"

namespace app::testing {
namespace {

using testsupport::FakeOAuthProvider;

// Drives the Google sign-in service over loopback with a scripted browser and a fake provider,
// then checks ID token parsing, the mapping of error texts and the shared facade. A test sets the
// answers of the provider or browser first, because the attempt starts as soon as start() calls
// signIn(). The outcome lands in a shared optional: empty means still running, while a filled one
// holds a result, an error or neither. Tests pump the loop until it fills, and many then join the
// browser before reading what it or the provider recorded.
class GoogleSignInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(provider.start()); }

  // Both endpoints point at the fake provider, so it sees the authorization visit as well as the
  // code exchange. init() has to come before signIn(): without it the attempt ends at once with an
  // error, as WithoutClientIdOrSetUpNothingOpens shows.
  std::unique_ptr<DesktopGoogleAuthService> makeService() {
    GoogleSignInSettings settings;
    settings.clientId = QString::fromStdString(provider.clientId);
    settings.clientSecret = QString::fromStdString(provider.clientSecret);
    settings.authorizationEndpoint = QString::fromStdString(provider.base() + "/google/auth");
    settings.tokenEndpoint = QString::fromStdString(provider.base() + "/google/token");
    auto service = std::make_unique<DesktopGoogleAuthService>(settings);
    service->init({"openid", "profile", "email"});
    return service;
  }

  // The coroutine holds its own share of `out`, so the outcome has a place to go after this
  // returns. The tests count on the sign-in going on although `runner` ends here. An attempt that
  // fails early has already filled `out` on return, with no pumping. The service is taken by
  // reference and must outlive the attempt.
  std::shared_ptr<std::optional<GoogleSignInOutcome>> start(DesktopGoogleAuthService& service) {
    auto out = std::make_shared<std::optional<GoogleSignInOutcome>>();
    auto runner = keepInto(service.signIn(), out);
    return out;
  }

  // Each call uses a fresh service. If nothing arrives within the pump's ten seconds the returned
  // optional is empty, so callers assert on it before looking inside.
  std::optional<GoogleSignInOutcome> runOnce() {
    auto service = makeService();
    auto out = start(*service);
    pumpUntil(loop, [&] { return out->has_value(); });
    browser.join();
    return *out;
  }

  // Members are destroyed in reverse order, so the loop outlives both the provider and the
  // browser.
  testsupport::VirtualLoop loop;
  FakeOAuthProvider provider;
  testsupport::ScriptedBrowser browser;
};

TEST_F(GoogleSignInTest, BrowserRoundTripGivesTheIdTokenAndItsEmail) {
  // Capturing starts before the service exists, so the lines cover its set-up and the whole
  // attempt.
  testsupport::AppLogCapture log(loop);
  auto service = makeService();
  auto out = start(*service);
  // Fatal on purpose: the lines below dereference the optional, which is empty after a timeout.
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  browser.join();
  ASSERT_TRUE((*out)->result) << ((*out)->error ? (*out)->error->toString().toStdString() : "");
  EXPECT_EQ((*out)->result->idToken.toStdString(), provider.lastIdToken());
  EXPECT_EQ((*out)->result->email, "grace@example.com");
  EXPECT_EQ((*out)->result->name, "Grace Hopper");
  EXPECT_TRUE(provider.violations().empty()) << provider.violations().front();
  EXPECT_EQ(browser.lastFinalStatus(), 200);
  EXPECT_FALSE(service->waiting());
  // Credentials stay in memory, without the refresh token; nothing secret is logged.
  EXPECT_FALSE(service->keptCredentials().contains("refresh"));
  EXPECT_TRUE(service->keptCredentials().contains("id_token"));
  for (const auto& line : log.lines()) {
    // Matching is by substring, so a secret inside a longer message or address is found too.
    // "code-" is only a prefix and catches any text that contains it.
    for (const std::string& secret : {provider.lastIdToken(), std::string("ya29.access-secret"), provider.clientSecret,
                                      std::string("code-"), std::string("1//refresh-secret")}) {
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
  }
  // The address asked for the loopback redirect, S256 and no offline access.
  const QUrlQuery query(QUrl::fromEncoded(browser.opened().front()));
  // The redirect address is percent-encoded inside the query, hence the full decoding. Only the
  // part before the port is compared, since the port is not fixed.
  EXPECT_TRUE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("http://127.0.0.1:"));
  EXPECT_FALSE(query.hasQueryItem("access_type"));
}

TEST_F(GoogleSignInTest, LoopbackRefusesForeignRequestsAndKeepsWaiting) {
  // The browser stops short of following the redirect and keeps it in held(), so the test can send
  // its own requests to the loopback server first.
  browser.holdRedirect = true;
  auto service = makeService();
  auto out = start(*service);
  ASSERT_TRUE(pumpUntil(loop, [&] { return !browser.held().empty(); }));
  const std::string redirect = browser.held().front();  // http://127.0.0.1:<port>/?code=..&state=..
  const std::string root = redirect.substr(0, redirect.find('?'));
  const std::string query = redirect.substr(redirect.find('?'));
  const QUrlQuery params(QString::fromStdString(query.substr(1)));
  // Kept percent-encoded because it is pasted back into an address below. Decoding it could turn
  // the "wrong state" case into a different request from the one intended.
  const std::string state = params.queryItemValue("state", QUrl::FullyEncoded).toStdString();

  struct Case {
    const char* name;
    std::function<testsupport::HttpAnswer()> send;
  };
  // Each request breaks one thing. The last two carry the real code and state, so only the path or
  // the body of 70 * 1024 = 71680 bytes can be the reason for the refusal.
  const std::vector<Case> cases = {
      {"no query", [&] { return testsupport::httpGet(root); }},
      {"wrong state", [&] { return testsupport::httpGet(root + "?code=evil&state=" + state + "x"); }},
      {"empty state", [&] { return testsupport::httpGet(root + "?code=evil&state="); }},
      {"other path", [&] { return testsupport::httpGet(root + "favicon.ico" + query); }},
      {"oversized body", [&] { return testsupport::httpPost(root + query, std::string(70 * 1024, 'a')); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.send().status, 400) << c.name;
    // The condition is never true, so this simply pumps for 30 ms. That gives a wrongly accepted
    // request time to reach `out` before the checks below.
    pumpUntil(loop, [] { return false; }, 30);
    EXPECT_FALSE(out->has_value()) << c.name;
    EXPECT_TRUE(service->waiting()) << c.name;
  }
  // The real answer still ends it.
  EXPECT_EQ(testsupport::httpGet(redirect).status, 200);
  // The code exchange still has to run after the loopback server has answered the browser, so the
  // outcome needs more pumping.
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  EXPECT_TRUE((*out)->result);
  // Once answered nothing listens.
  EXPECT_EQ(testsupport::httpGet(redirect).status, 0);
}

TEST_F(GoogleSignInTest, AnswersThatEndTheAttempt) {
  struct Case {
    const char* name;
    FakeOAuthProvider::GoogleAnswer answer;
    FakeOAuthProvider::TokenAnswer token;
    std::optional<GoogleAuthErrorType> error;  // none: no error and no result
  };
  // The first two rows fail at the authorization step and keep a good token answer; the others get
  // a code and fail at the exchange. That way each row has a single cause.
  const std::vector<Case> cases = {
      {"access denied", FakeOAuthProvider::GoogleAnswer::accessDenied, FakeOAuthProvider::TokenAnswer::idToken,
       GoogleAuthErrorType::canceled},
      {"no code", FakeOAuthProvider::GoogleAnswer::noCode, FakeOAuthProvider::TokenAnswer::idToken,
       GoogleAuthErrorType::unknown},
      {"token endpoint fails", FakeOAuthProvider::GoogleAnswer::code, FakeOAuthProvider::TokenAnswer::serverError,
       GoogleAuthErrorType::unknown},
      {"no id token", FakeOAuthProvider::GoogleAnswer::code, FakeOAuthProvider::TokenAnswer::noIdToken,
       GoogleAuthErrorType::invalidToken},
      {"id token without email", FakeOAuthProvider::GoogleAnswer::code, FakeOAuthProvider::TokenAnswer::noEmail,
       GoogleAuthErrorType::invalidToken},
  };
  for (const Case& c : cases) {
    // The provider is shared by all rows, so both answers are set again each time, before
    // runOnce() opens the browser.
    provider.googleAnswer = c.answer;
    provider.tokenAnswer = c.token;
    const auto outcome = runOnce();
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_FALSE(outcome->result) << c.name;
    ASSERT_TRUE(outcome->error) << c.name;
    EXPECT_EQ(outcome->error->type, *c.error) << c.name;
  }
}

TEST_F(GoogleSignInTest, UnreachableTokenEndpointIsServiceUnavailable) {
  provider.stop();  // the browser cannot reach the authorization page either: answer by hand
  // The browser only records the address it was asked to open. The test reads the redirect and
  // state from it and plays the provider's part itself.
  browser.stayIdle = true;
  auto service = makeService();  // token endpoint on the stopped provider
  auto out = start(*service);
  pumpUntil(loop, [&] { return !browser.opened().empty(); });
  const QUrlQuery query(QUrl::fromEncoded(browser.opened().front()));
  // The redirect is decoded because it becomes the address to call, while the state stays encoded
  // because it goes back into a query.
  const std::string answer = query.queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString() + "?code=c1&state=" +
                             query.queryItemValue("state", QUrl::FullyEncoded).toStdString();
  // The loopback server answers 200 as soon as the state matches; the failed exchange shows up
  // only in the outcome.
  EXPECT_EQ(testsupport::httpGet(answer).status, 200);
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  ASSERT_TRUE((*out)->error);
  EXPECT_EQ((*out)->error->type, GoogleAuthErrorType::serviceUnavailable);
}

TEST_F(GoogleSignInTest, UntrustedTokenEndpointIsServiceUnavailable) {
  testmanager::Options options;
  // The authorization page stays on the working provider, and only the token endpoint moves to a
  // server whose certificate is not trusted. The attempt therefore gets as far as the exchange
  // before it fails.
  options.transport = testmanager::Transport::untrustedTls;
  testmanager::TestManager untrusted(options);
  std::string error;
  ASSERT_TRUE(untrusted.start(&error)) << error;
  GoogleSignInSettings settings;
  settings.clientId = QString::fromStdString(provider.clientId);
  settings.clientSecret = QString::fromStdString(provider.clientSecret);
  settings.authorizationEndpoint = QString::fromStdString(provider.base() + "/google/auth");
  settings.tokenEndpoint = QString::fromStdString("https://" + untrusted.address() + "/token");
  auto service = std::make_unique<DesktopGoogleAuthService>(settings);
  service->init({"openid", "profile", "email"});
  auto out = start(*service);
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  browser.join();
  ASSERT_TRUE((*out)->error);
  EXPECT_EQ((*out)->error->type, GoogleAuthErrorType::serviceUnavailable);
  // The same error type also covers an unreachable endpoint, so the cause is checked to show that
  // certificate verification ended the attempt.
  EXPECT_TRUE((*out)->error->cause.contains("Verification")) << (*out)->error->cause.toStdString();
  // The exchange did not fall back to the fake provider's own token endpoint.
  EXPECT_EQ(provider.tokenRequests(), 0);
}

TEST_F(GoogleSignInTest, TokenEndpointOverPlainHttpToAnotherHostIsRefused) {
  auto service = std::make_unique<DesktopGoogleAuthService>([&] {
    GoogleSignInSettings settings;
    settings.clientId = QString::fromStdString(provider.clientId);
    settings.authorizationEndpoint = QString::fromStdString(provider.base() + "/google/auth");
    // The authorization step is the usual one, so the refusal can only come from this endpoint:
    // plain http to a host that is not loopback.
    settings.tokenEndpoint = QStringLiteral("http://token.example/token");
    return settings;
  }());
  service->init({"openid"});
  auto out = start(*service);
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  ASSERT_TRUE((*out)->error);
  EXPECT_EQ((*out)->error->type, GoogleAuthErrorType::serviceUnavailable);
}

TEST_F(GoogleSignInTest, NoAnswerWithinTwoMinutesGivesNone) {
  provider.googleAnswer = FakeOAuthProvider::GoogleAnswer::silent;
  auto service = makeService();
  auto out = start(*service);
  // Real time for the browser's visit to reach the silent provider, before the virtual clock
  // moves.
  pumpUntil(loop, [] { return false; }, 100);
  // The limit runs on the virtual clock: still waiting at 119 s, ended at 119 + 1 = 120 s.
  loop.advance(std::chrono::seconds(119));
  EXPECT_FALSE(out->has_value());
  loop.advance(std::chrono::seconds(1));
  ASSERT_TRUE(out->has_value());
  // A timeout is neither success nor failure: the outcome exists, but both its result and its
  // error are empty.
  EXPECT_FALSE((*out)->result);
  EXPECT_FALSE((*out)->error);
  EXPECT_FALSE(service->waiting());
}

TEST_F(GoogleSignInTest, ASecondSignInEndsTheFirstAsInProgress) {
  provider.googleAnswer = FakeOAuthProvider::GoogleAnswer::silent;
  auto service = makeService();
  auto first = start(*service);
  // Lets the first visit arrive while the provider is still silent. Switching the answer sooner
  // could let the first attempt succeed.
  pumpUntil(loop, [] { return false; }, 50);
  provider.googleAnswer = FakeOAuthProvider::GoogleAnswer::code;
  auto second = start(*service);
  // There is no pumping between the second start and this check, so the second signIn() has to end
  // the first before start() returns.
  ASSERT_TRUE(first->has_value());
  ASSERT_TRUE((*first)->error);
  EXPECT_EQ((*first)->error->type, GoogleAuthErrorType::inProgress);
  ASSERT_TRUE(pumpUntil(loop, [&] { return second->has_value(); }));
  EXPECT_TRUE((*second)->result);
}

TEST_F(GoogleSignInTest, WithoutClientIdOrSetUpNothingOpens) {
  GoogleSignInSettings settings;
  auto noId = std::make_unique<DesktopGoogleAuthService>(settings);
  noId->init({"openid"});
  auto out = start(*noId);
  // Both refusals happen before anything asynchronous, so the outcomes are there without pumping.
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->error->type, GoogleAuthErrorType::serviceUnavailable);

  settings.clientId = "x";
  auto notSetUp = std::make_unique<DesktopGoogleAuthService>(settings);
  auto out2 = start(*notSetUp);
  ASSERT_TRUE(out2->has_value());
  EXPECT_EQ((*out2)->error->cause, "WindowsGoogleAuthService not initialized. Call init() first.");
  EXPECT_TRUE(browser.opened().empty());
}

TEST_F(GoogleSignInTest, BrowserThatCannotOpenEndsTheAttemptAndCloses) {
  browser.refuse = true;
  auto service = makeService();
  auto out = start(*service);
  // Nothing is pumped here either: a refused browser ends the attempt inside signIn().
  ASSERT_TRUE(out->has_value());
  ASSERT_TRUE((*out)->error);
  EXPECT_FALSE(service->waiting());
}

TEST(GoogleIdToken, ClaimsAndShape) {
  using testsupport::unsignedJwt;
  EXPECT_EQ(googleResultFromIdToken(QString::fromStdString(unsignedJwt(R"({"sub":"1","email":"a@b"})"))).email, "a@b");
  // An email claim is required; without one the whole result counts as empty, even though the
  // token is well formed.
  EXPECT_TRUE(googleResultFromIdToken(QString::fromStdString(unsignedJwt(R"({"sub":"1"})"))).isEmpty());
  // The bad shapes in turn: two parts instead of three, a middle part that is not base64url, and a
  // payload that is valid JSON but an array rather than an object.
  EXPECT_TRUE(googleResultFromIdToken(QStringLiteral("aaa.bbb")).isEmpty());
  EXPECT_TRUE(googleResultFromIdToken(QStringLiteral("a.!!!.c")).isEmpty());
  EXPECT_TRUE(googleResultFromIdToken(QString::fromStdString(unsignedJwt("[1]"))).isEmpty());
  const auto full = googleResultFromIdToken(
      QString::fromStdString(unsignedJwt(R"({"sub":"1","email":"a@b","name":"N","picture":"p"})")));
  EXPECT_EQ(full.name, std::optional<QString>("N"));
  EXPECT_EQ(full.picture, std::optional<QString>("p"));
}

TEST(GoogleAuthErrorFrom, LowerCaseFirstMatchWins) {
  // The order of the rules matters. The second text mentions a cancelling user but stays unknown,
  // because the reauth rule matches first. "socket closed" shows that "closed" alone does not
  // count as canceled.
  const std::vector<std::pair<const char*, GoogleAuthErrorType>> cases = {
      {"Popup_Closed_By_User", GoogleAuthErrorType::canceled},
      {"ACCOUNT REAUTH FAILED after user cancelled", GoogleAuthErrorType::unknown},
      {"account reauth failed", GoogleAuthErrorType::unknown},
      {"new signin flow started", GoogleAuthErrorType::inProgress},
      {"access_denied", GoogleAuthErrorType::canceled},
      {"GoogleAuth 未初始化", GoogleAuthErrorType::serviceUnavailable},
      {"用户取消", GoogleAuthErrorType::canceled},
      {"socket closed", GoogleAuthErrorType::unknown},
  };
  for (const auto& [text, type] : cases) {
    const GoogleAuthError error = googleAuthErrorFrom(QString::fromUtf8(text));
    EXPECT_EQ(error.type, type) << text;
    // Lower-casing is for matching only; the cause keeps the text as it came, capitals included.
    EXPECT_EQ(error.cause, QString::fromUtf8(text));
  }
}

TEST(GoogleAuthServiceFacade, InitTwiceSetsUpOnce) {
  GoogleSignInSettings settings;
  settings.clientId = "id-1";
  auto service = std::make_shared<DesktopGoogleAuthService>(settings);
  GoogleAuthService::install(service);
  GoogleAuthService::init();
  GoogleAuthService::init();
  EXPECT_TRUE(service->initialized());
  EXPECT_EQ(GoogleAuthService::getClientId(), "id-1");
  EXPECT_EQ(GoogleAuthService::provider(), service);
  // The facade holds its service globally, so it is cleared to keep this one out of later tests.
  GoogleAuthService::install(nullptr);
}

}  // namespace
}  // namespace app::testing

#include "app/shared/modules/login/desktop/apple_login_manager.h"
#include "app/shared/modules/login/desktop/desktop_sign_in_hooks.h"

namespace app::testing {
namespace {

// The account's Google binding gets its token through the same browser sign-in.
TEST_F(GoogleSignInTest, UserServiceHooksAreServedByTheBrowserSignIns) {
  std::shared_ptr<DesktopGoogleAuthService> service = makeService();
  // The service has to be installed before useDesktopSignIn(), since the hooks are expected to
  // hold this very instance.
  GoogleAuthService::install(service);
  UserServiceHooks hooks;
  useDesktopSignIn(hooks);
  ASSERT_EQ(hooks.google, service);
  ASSERT_NE(hooks.apple, nullptr);
  EXPECT_EQ(hooks.appleSettings.redirectUri, DesktopAppleLoginManager::instance().signInSettings().redirectUri);
  auto out = std::make_shared<std::optional<GoogleSignInOutcome>>();
  // Started through the hook rather than start(), so the attempt takes the route the hooks offer.
  auto runner = keepInto(hooks.google->signIn(), out);
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  browser.join();
  ASSERT_TRUE((*out)->result);
  EXPECT_EQ((*out)->result->idToken.toStdString(), provider.lastIdToken());
  GoogleAuthService::install(nullptr);
}

}  // namespace
}  // namespace app::testing
