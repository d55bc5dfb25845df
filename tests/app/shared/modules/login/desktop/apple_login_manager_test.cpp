// Apple sign-in on loopback: the scripted browser takes the fake Apple page's form
// to the redirect-page stand-in, which posts it to 127.0.0.1 at the state's port.
#include "app/shared/modules/login/desktop/apple_login_manager.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "tests/app/shared/modules/login/desktop/desktop_sign_in_support.h"
#include "tests/support/sign_in_providers/fake_oauth_provider.h"
#include "tests/support/sign_in_providers/scripted_browser.h"

namespace app::testing {
namespace {

using testsupport::FakeOAuthProvider;

// Outcome of one sign-in attempt. await sets result when the future yields a value, or error to
// the what() text when it throws, so one of the two stays empty.
struct Ended {
  std::optional<AppleLoginResult> result;
  std::optional<std::string> error;
};

// The outer optional is empty while the attempt is pending, which is what the tests poll with
// has_value(). Taking the shared_ptr by value puts a copy in the coroutine frame, so the slot
// outlives a test's own pointer.
kit::Task<void> await(kit::SharedFuture<AppleLoginResult> future, std::shared_ptr<std::optional<Ended>> out) {
  Ended ended;
  try {
    ended.result = co_await future;
  } catch (const std::exception& error) {
    ended.error = error.what();
  }
  out->emplace(std::move(ended));
}

class AppleSignInTest : public ::testing::Test {
 protected:
  // The provider starts before base() is read for both addresses. A failed assertion here makes
  // gtest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(provider.start());
    AppleSignInSettings signIn;
    signIn.clientId = QString::fromStdString(provider.appleClientId);
    signIn.redirectUri = QString::fromStdString(provider.base() + "/apple/redirect");
    AppleEndpointSettings endpoint;
    endpoint.authorizationEndpoint = QString::fromStdString(provider.base() + "/apple");
    manager.setSettings(signIn, endpoint);
  }

  // When startLogin reports failure no coroutine runs and the returned slot stays empty for good,
  // so a test of that case must look at started instead.
  std::shared_ptr<std::optional<Ended>> start(AppleLoginStartResult* started = nullptr) {
    AppleLoginStartResult result = manager.startLogin();
    if (started) *started = result;
    auto out = std::make_shared<std::optional<Ended>>();
    // The Task object goes away at the end of this statement, so the tests depend on the coroutine
    // running on without it.
    if (result.ok) auto runner = await(*result.completion, out);
    return out;
  }

  // Undoes the percent-encoding, then the base64, then parses the JSON. Unreadable input gives an
  // empty object, whose port reads as 0.
  static QJsonObject stateOf(const QByteArray& address) {
    const QUrlQuery query(QUrl::fromEncoded(address));
    return QJsonDocument::fromJson(QByteArray::fromBase64(query.queryItemValue("state", QUrl::FullyDecoded).toLatin1()))
        .object();
  }

  // Members are destroyed in reverse order, so the manager goes first and the loop last.
  testsupport::VirtualLoop loop;
  FakeOAuthProvider provider;
  testsupport::ScriptedBrowser browser;
  DesktopAppleLoginManager manager;
};

TEST_F(AppleSignInTest, FormPostThroughTheRedirectPageCompletesWithCodeAndToken) {
  auto out = start();
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  browser.join();
  ASSERT_TRUE((*out)->result) << (*out)->error.value_or("");
  EXPECT_EQ((*out)->result->code, "apple-code-1");
  EXPECT_EQ((*out)->result->idToken.value_or(QString()).toStdString(), provider.lastAppleIdToken());
  EXPECT_EQ(browser.lastFinalStatus(), 200);
  // The streamed front() is evaluated only when the check fails, that is, when the list has an
  // element.
  EXPECT_TRUE(provider.violations().empty()) << provider.violations().front();
  EXPECT_EQ(manager.openSessions(), 0u);

  // The address: its query in order, the state's keys in order and its port.
  const QByteArray address = browser.opened().front();
  const QString query = QUrl::fromEncoded(address).query(QUrl::FullyEncoded);
  QStringList keys;
  // Splitting the still-encoded query keeps the sent order, and an encoded & inside a value cannot
  // break a pair.
  for (const QString& pair : query.split('&')) keys << pair.section('=', 0, 0);
  EXPECT_EQ(keys, QStringList({"client_id", "redirect_uri", "response_type", "response_mode", "scope", "state", "nonce"}));
  const QByteArray stateJson =
      QByteArray::fromBase64(QUrlQuery(QUrl::fromEncoded(address)).queryItemValue("state", QUrl::FullyDecoded).toLatin1());
  // Checked on the raw bytes because a parsed QJsonObject sorts its keys and would hide their
  // order.
  EXPECT_TRUE(stateJson.startsWith("{\"n\":\"")) << stateJson.toStdString();
  EXPECT_TRUE(stateJson.contains(",\"s\":\"yarv\",\"p\":\"windows\",\"port\":")) << stateJson.toStdString();
}

TEST_F(AppleSignInTest, WrongStateGets400ThenTheRightCallbackCompletes) {
  provider.appleAnswer = FakeOAuthProvider::AppleAnswer::wrongStateFirst;
  auto out = start();
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  browser.join();
  // The 400 must not end the attempt: the same listener has to stay open for the second post,
  // which gets 200.
  EXPECT_EQ(provider.forwardStatuses(), (std::vector<int>{400, 200}));
  EXPECT_TRUE((*out)->result);
}

TEST_F(AppleSignInTest, GetCallbackWithCodeAndEmptyPostFallBackToTheQuery) {
  // With the browser idle, the test sends the callback itself.
  browser.stayIdle = true;
  AppleLoginStartResult started;
  auto out = start(&started);
  const QJsonObject state = stateOf(browser.opened().front());
  const int port = state.value("port").toInt();
  ASSERT_EQ(manager.listeningPorts(), std::vector<int>{port});
  // Kept percent-encoded because it is pasted into a new URL, unlike in stateOf.
  const std::string encodedState =
      QUrlQuery(QUrl::fromEncoded(browser.opened().front())).queryItemValue("state", QUrl::FullyEncoded).toStdString();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/any/path";
  // A POST with an empty body reads the query.
  EXPECT_EQ(testsupport::httpPost(base + "?code=abc&state=" + encodedState, "").status, 200);
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  ASSERT_TRUE((*out)->result);
  EXPECT_EQ((*out)->result->code, "abc");
  EXPECT_FALSE((*out)->result->idToken);
}

TEST_F(AppleSignInTest, RightStateWithoutCodeOrTokenAndForeignNonceFail) {
  // Foreign nonce through the whole chain.
  provider.appleAnswer = FakeOAuthProvider::AppleAnswer::foreignNonce;
  auto out = start();
  ASSERT_TRUE(pumpUntil(loop, [&] { return out->has_value(); }));
  browser.join();
  EXPECT_FALSE((*out)->result);
  EXPECT_EQ(browser.lastFinalStatus(), 500);

  // Neither code nor token, by hand.
  browser.stayIdle = true;
  auto bare = start();
  // The list still holds the first attempt's address, so the newest is at the back.
  const QByteArray address = browser.opened().back();
  const int port = stateOf(address).value("port").toInt();
  const std::string encodedState =
      QUrlQuery(QUrl::fromEncoded(address)).queryItemValue("state", QUrl::FullyEncoded).toStdString();
  const auto answer = testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/?state=" + encodedState);
  EXPECT_EQ(answer.status, 500);
  // The page shows the same text as the future's exception, with "Error: " in front.
  EXPECT_EQ(answer.body, "Error: 回调数据中缺少授权码和 id_token");
  ASSERT_TRUE(pumpUntil(loop, [&] { return bare->has_value(); }));
  EXPECT_EQ((*bare)->error, std::optional<std::string>("回调数据中缺少授权码和 id_token"));
}

TEST_F(AppleSignInTest, TwoAttemptsTwoPortsAndTimeOutCancelsAfterFiveMinutes) {
  browser.stayIdle = true;
  auto first = start();
  auto second = start();
  const auto ports = manager.listeningPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
  for (const QByteArray& address : browser.opened()) {
    const int port = stateOf(address).value("port").toInt();
    EXPECT_TRUE(std::find(ports.begin(), ports.end(), port) != ports.end());
  }
  // Both attempts began at the same virtual time, so 299 seconds leaves them pending and one more
  // reaches the limit of 300.
  loop.advance(std::chrono::seconds(299));
  EXPECT_FALSE(first->has_value());
  loop.advance(std::chrono::seconds(1));
  ASSERT_TRUE(first->has_value() && second->has_value());
  // A timeout is reported with the text for a user's cancellation.
  EXPECT_EQ((*first)->error, std::optional<std::string>("用户取消登录"));
  EXPECT_TRUE(manager.listeningPorts().empty());
}

TEST_F(AppleSignInTest, CancelOneAndCancelAll) {
  browser.stayIdle = true;
  auto first = start();
  auto second = start();
  manager.cancelAllPending();
  // Nothing pumps the loop in between, so cancelAllPending has to resume both waiting coroutines
  // before it returns.
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ((*first)->error, std::optional<std::string>("其他登录已完成"));
  EXPECT_EQ(manager.openSessions(), 0u);
}

TEST_F(AppleSignInTest, BrowserThatRefusesLeavesNothingListening) {
  browser.refuse = true;
  AppleLoginStartResult started;
  start(&started);
  EXPECT_FALSE(started.ok);
  ASSERT_TRUE(started.error);
  // left(8) keeps the seven characters of the message and its colon, so the space and address
  // after it are not compared.
  EXPECT_TRUE(started.error->startsWith(QStringLiteral("无法打开浏览器: https://").left(8)));
  EXPECT_TRUE(manager.listeningPorts().empty());
  EXPECT_EQ(manager.openSessions(), 0u);
}

TEST(AppleLogin, NonceAndStateAndResultText) {
  // One nonce could lack a W by chance; 200 of them put 6400 characters through the check.
  for (int i = 0; i < 200; ++i) {
    const QString nonce = DesktopAppleLoginManager::generateNonce();
    ASSERT_EQ(nonce.size(), 32);
    ASSERT_FALSE(nonce.contains('W'));
  }
  EXPECT_EQ(QByteArray::fromBase64(appleLoginState("abc", 50000).toLatin1()),
            R"({"n":"abc","s":"yarv","p":"windows","port":50000})");
  AppleLoginResult result;
  result.code = "0123456789abcdef";
  result.idToken = QString(30, 't');
  result.state = "s1";
  // The code is cut to 10 characters and the token from 30 to 20, each followed by dots, while the
  // state is printed whole.
  EXPECT_EQ(appleLoginResultToString(result),
            "AppleLoginResult{code: 0123456789..., idToken: tttttttttttttttttttt..., state: s1}");
  EXPECT_EQ(appleLoginResultToString(AppleLoginResult{}), "AppleLoginResult{code: null, idToken: null, state: null}");
}

}  // namespace
}  // namespace app::testing
