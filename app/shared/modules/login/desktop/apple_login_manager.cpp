/*
 * Runs Apple sign-in attempts through the system browser and collects each answer on a loopback
 * server. startLogin registers a session, binds its server, builds the state from the bound port,
 * opens the authorization page and hands back a future. An incoming request is judged twice by
 * judgeAppleCallback: once to choose the HTTP reply, once to end the session and settle the
 * future. Answer, time-out and cancel take the session out of sessions_ before settling it, so
 * code resumed by the future no longer finds it there. DesktopAppleLogin turns the future into an
 * outcome value.
 */
#include "app/shared/modules/login/desktop/apple_login_manager.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <openssl/rand.h>

#include <mutex>

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/modules/login/desktop/id_token_claims.h"

namespace app {

namespace {

const QString kTag = QStringLiteral("login.apple");
const QString kCancelled = QStringLiteral("用户取消登录");
const QString kOtherDone = QStringLiteral("其他登录已完成");
const QString kMissing = QStringLiteral("回调数据中缺少授权码和 id_token");

// Uniform in [0, bound): rejection sampling over secure random bytes.
unsigned secureBelow(unsigned bound) {
  // Bytes at or above the largest multiple of bound are dropped, as they would favour the low
  // results. For 62, 256 % 62 is 8, so the limit is 248 and bytes 248 to 255 are drawn again; for
  // 64 nothing is dropped. The bound must lie in 1 to 256: zero divides by zero, and a larger one
  // makes the limit 0 and the loop endless.
  const unsigned limit = 256u - (256u % bound);
  for (;;) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("no secure random bytes");
    if (byte < limit) return byte % bound;
  }
}

// alphabetSize counts the characters without the terminating NUL; one too many would let a NUL
// into the result.
QString randomFrom(const char* alphabet, int alphabetSize, int length) {
  QString out;
  out.reserve(length);
  for (int i = 0; i < length; ++i) out.append(QLatin1Char(alphabet[secureBelow(static_cast<unsigned>(alphabetSize))]));
  return out;
}

// Escapes everything but letters, digits and "-._~", so the "+", "/" and "=" of a Base64 state
// survive the query. The output is ASCII, which makes the Latin-1 conversion lossless.
QString enc(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

const char* kSuccessPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Login Successful</title></head><body>"
    "<h1>Login Successful</h1><p>Please return to the application to continue.</p>"
    "<script>setTimeout(function(){window.close();},2000);</script></body></html>";

}  // namespace

QString appleLoginResultToString(const AppleLoginResult& result) {
  // The dots are added even when the value is shorter than n, so they do not prove that something
  // was cut.
  auto cut = [](const std::optional<QString>& value, int n) {
    return value ? value->left(n) + QStringLiteral("...") : QStringLiteral("null");
  };
  const std::optional<QString> code = result.code.isNull() ? std::nullopt : std::optional<QString>(result.code);
  const QString state = result.state.isNull() ? QStringLiteral("null") : result.state;
  return QStringLiteral("AppleLoginResult{code: %1, idToken: %2, state: %3}")
      .arg(cut(code, 10), cut(result.idToken, 20), state);
}

// A missing parameter leaves its field at the default, which is how later code tells an absent
// code or token from one that arrived.
AppleLoginResult appleLoginResultFromParams(const platform::HttpParams& params) {
  AppleLoginResult result;
  if (auto code = platform::paramValue(params, "code")) result.code = QString::fromStdString(*code);
  if (auto token = platform::paramValue(params, "id_token")) result.idToken = QString::fromStdString(*token);
  if (auto state = platform::paramValue(params, "state")) result.state = QString::fromStdString(*state);
  return result;
}

// For nonce "ab" and port 5000 the encoded text is
// {"n":"ab","s":"yarv","p":"windows","port":5000}. The callback check compares the whole Base64
// string, so it must come back unchanged.
QString appleLoginState(const QString& nonce, int port) {
  // Written by hand so the keys keep this order.
  // The nonce alphabet needs no escaping.
  const QByteArray json = "{\"n\":\"" + nonce.toUtf8() + "\",\"s\":\"yarv\",\"p\":\"windows\",\"port\":" +
                          QByteArray::number(port) + "}";
  return QString::fromLatin1(json.toBase64());
}

AppleCallbackVerdict judgeAppleCallback(const platform::LoopbackRequest& request, const QString& expectedState,
                                        const QString& nonceHash) {
  // Apple's form_post answer arrives in the body; a GET, or a POST with an empty form, is read
  // from the query instead.
  const platform::HttpParams& params =
      request.method == "POST" && !request.form.empty() ? request.form : request.query;
  AppleCallbackVerdict verdict;
  const auto state = platform::paramValue(params, "state");
  // The expected state is empty until the port is known. Without the isEmpty test, a request with
  // an empty state would match in that gap.
  if (!state || expectedState.isEmpty() || !platform::constantTimeEquals(*state, expectedState.toStdString())) return verdict;
  verdict.result = appleLoginResultFromParams(params);
  const bool hasToken = verdict.result.idToken && !verdict.result.idToken->isEmpty();
  // Either a code or a token is enough to go on; only an answer with neither fails.
  if (verdict.result.code.isEmpty() && !hasToken) {
    verdict.kind = AppleCallbackVerdict::Kind::fail;
    verdict.error = kMissing;
    return verdict;
  }
  if (hasToken) {
    const IdTokenPayload payload = readIdTokenPayload(*verdict.result.idToken);
    // startLogin sends the SHA-256 hex of the nonce, and Apple copies that value into the token's
    // claim, so the hash is compared and not the raw nonce. A token without readable claims yields
    // an empty string, which cannot match.
    const QString nonce = payload.claims ? payload.claims->value(QStringLiteral("nonce")).toString() : QString();
    if (!platform::constantTimeEquals(nonce.toStdString(), nonceHash.toStdString())) {
      verdict.kind = AppleCallbackVerdict::Kind::fail;
      verdict.error = QStringLiteral("id_token nonce does not match this sign-in");
      return verdict;
    }
  }
  verdict.kind = AppleCallbackVerdict::Kind::complete;
  return verdict;
}

struct DesktopAppleLoginManager::LoginSession {
  QString loginId;
  platform::LoopbackServer server;
  kit::Completer<AppleLoginResult> completion;
  QString expectedState;
  kit::Timer timeout;
};

DesktopAppleLoginManager& DesktopAppleLoginManager::instance() {
  static DesktopAppleLoginManager manager;
  return manager;
}

DesktopAppleLoginManager::DesktopAppleLoginManager() = default;

DesktopAppleLoginManager::~DesktopAppleLoginManager() {
  // The time-out and answer handlers capture this, so both sources are shut down before the
  // members go.
  for (auto& [id, session] : sessions_) {
    session->timeout.cancel();
    session->server.close();
  }
}

// Affects later attempts only: an open one has already built its URL and armed its timer.
void DesktopAppleLoginManager::setSettings(AppleSignInSettings signIn, AppleEndpointSettings endpoint) {
  signIn_ = std::move(signIn);
  endpoint_ = std::move(endpoint);
}

QString DesktopAppleLoginManager::generateNonce() {
  // Must keep exactly 64 characters to match the count below, and no quote or backslash, since
  // appleLoginState pastes the nonce into JSON unescaped. 32 characters of 6 bits give 192 random
  // bits.
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._";
  return randomFrom(kAlphabet, 64, 32);
}

AppleLoginStartResult DesktopAppleLoginManager::startLogin() { return startLogin(signIn_); }

AppleLoginStartResult DesktopAppleLoginManager::startLogin(const AppleSignInSettings& settings) {
  static const char kIdAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  auto session = std::make_shared<LoginSession>();
  // The random suffix keeps two attempts started in the same millisecond from sharing a map key.
  session->loginId =
      QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') + randomFrom(kIdAlphabet, 62, 6);
  const QString loginId = session->loginId;
  sessions_[loginId] = session;

  const QString nonce = generateNonce();
  const QString nonceHash = sha256Hex(nonce);
  // The state names the port, which is known only after the bind: the check reads it late.
  struct Expected {
    // The lock lets the server's check read the state while startLogin writes it, should they run
    // on different threads.
    std::mutex lock;
    QString state;
    QString get() {
      std::lock_guard guard(lock);
      return state;
    }
  };
  // Shared because both handlers below outlive this call.
  auto expected = std::make_shared<Expected>();
  auto check = [expected, nonceHash](const platform::LoopbackRequest& request) {
    platform::LoopbackReply reply;
    const AppleCallbackVerdict verdict = judgeAppleCallback(request, expected->get(), nonceHash);
    // Returned with accepted untouched, so the attempt goes on waiting for its real answer.
    if (verdict.kind == AppleCallbackVerdict::Kind::ignore) return reply;
    reply.accepted = true;
    if (verdict.kind == AppleCallbackVerdict::Kind::complete) {
      reply.status = 200;
      reply.contentType = "text/html; charset=utf-8";
      reply.body = kSuccessPage;
    } else {
      reply.status = 500;
      reply.body = "Error: " + verdict.error.toStdString();
    }
    return reply;
  };
  // Weak, because the session owns the server that is given this handler; a strong pointer would
  // form a cycle and keep the session alive.
  std::weak_ptr<LoginSession> weak = session;
  auto accepted = [this, weak, expected, nonceHash](platform::LoopbackRequest request) {
    auto live = weak.lock();
    if (!live) return;
    const AppleCallbackVerdict verdict = judgeAppleCallback(request, expected->get(), nonceHash);
    // Ends the session before settling it: whoever awaits the future may start or cancel sign-ins
    // at once and must not meet this one in the map. live keeps the object valid meanwhile.
    endSession(live->loginId);
    if (verdict.kind == AppleCallbackVerdict::Kind::complete) {
      logUtil().info(QStringLiteral("Apple sign-in answered"), kTag);
      live->completion.complete(verdict.result);
    } else {
      logUtil().warning(QStringLiteral("Apple sign-in answer refused: ") + verdict.error, kTag);
      live->completion.fail(std::make_exception_ptr(AppleLoginError(verdict.error.toStdString())));
    }
  };
  // The server must exist before the state that names its port; nothing valid can
  // arrive before the state is set, since the address is not out yet.
  const std::optional<int> port = session->server.start(check, accepted, &context_);
  if (!port) {
    sessions_.erase(loginId);
    return {false, QStringLiteral("无法绑定端口"), std::nullopt};
  }
  {
    std::lock_guard guard(expected->lock);
    expected->state = appleLoginState(nonce, *port);
  }
  session->expectedState = expected->get();

  QUrl url(endpoint_.authorizationEndpoint);
  // Drops one trailing slash to avoid a double one: an empty path becomes "/auth/authorize" and
  // "/x/" becomes "/x/auth/authorize".
  url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QStringLiteral("/auth/authorize"));
  // The values are escaped here and StrictMode below takes the query as already encoded. The hash
  // is plain hex and needs no escaping. Apple requires form_post when a scope is requested.
  const QString query = QStringLiteral("client_id=") + enc(settings.clientId) + QStringLiteral("&redirect_uri=") +
                        enc(settings.redirectUri) + QStringLiteral("&response_type=") + enc(QStringLiteral("code id_token")) +
                        QStringLiteral("&response_mode=form_post&scope=") + enc(QStringLiteral("email name")) +
                        QStringLiteral("&state=") + enc(session->expectedState) + QStringLiteral("&nonce=") + nonceHash;
  url.setQuery(query, QUrl::StrictMode);
  if (!urlLauncher().open(url)) {
    // Nothing can answer an attempt whose page never opened: close it now.
    endSession(loginId);
    logUtil().warning(QStringLiteral("Apple sign-in: the browser could not be opened"), kTag);
    return {false, QStringLiteral("无法打开浏览器: ") + url.toString(), std::nullopt};
  }
  // Armed only once the browser is open. It captures the id, not the session, to avoid an
  // ownership cycle, and goes through cancelLogin, so a time-out carries the same error text as a
  // cancel.
  session->timeout = kit::processClock().after(endpoint_.timeout, [this, loginId] {
    if (sessions_.contains(loginId)) cancelLogin(loginId);
  });
  logUtil().info(QStringLiteral("Apple sign-in waiting on 127.0.0.1:%1").arg(*port), kTag);
  return {true, std::nullopt, session->completion.future()};
}

void DesktopAppleLoginManager::endSession(const QString& loginId) {
  auto found = sessions_.find(loginId);
  if (found == sessions_.end()) return;
  // This copy keeps the session alive after the erase. The completion is left alone here; settling
  // it is up to the caller.
  auto session = found->second;
  sessions_.erase(found);
  session->timeout.cancel();
  session->server.close();
}

void DesktopAppleLoginManager::cancelLogin(const QString& loginId) {
  auto found = sessions_.find(loginId);
  if (found == sessions_.end()) return;
  auto session = found->second;
  endSession(loginId);
  session->completion.fail(std::make_exception_ptr(AppleLoginError(kCancelled.toStdString())));
}

void DesktopAppleLoginManager::cancelAllPending() {
  // Works on a local map, so code resumed by a failure can start a new attempt without disturbing
  // the loop. The clear is needed because a moved-from map has unspecified contents.
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [id, session] : sessions) {
    session->timeout.cancel();
    session->server.close();
    session->completion.fail(std::make_exception_ptr(AppleLoginError(kOtherDone.toStdString())));
  }
}

std::vector<int> DesktopAppleLoginManager::listeningPorts() const {
  std::vector<int> ports;
  for (const auto& [id, session] : sessions_) {
    if (session->server.listening()) ports.push_back(session->server.port());
  }
  return ports;
}

// Failures to start and exceptions from the future both end up in outcome.error, so callers check
// that field instead of catching.
kit::Task<AppleSignInOutcome> DesktopAppleLogin::signIn(AppleSignInSettings settings) {
  AppleLoginStartResult started = DesktopAppleLoginManager::instance().startLogin(settings);
  AppleSignInOutcome outcome;
  if (!started.ok || !started.completion) {
    outcome.error = AppleSignInError{AppleSignInError::Kind::other, {},
                                     started.error.value_or(QStringLiteral("Apple登录启动失败"))};
    co_return outcome;
  }
  try {
    auto completion = *started.completion;
    outcome.result = co_await completion;
  } catch (const std::exception& error) {
    // The messages were stored as UTF-8 by toStdString, so fromUtf8 restores the Chinese text.
    outcome.error = AppleSignInError{AppleSignInError::Kind::other, {}, QString::fromUtf8(error.what())};
  }
  co_return outcome;
}

void DesktopAppleLogin::cancelAllPending() { DesktopAppleLoginManager::instance().cancelAllPending(); }

}  // namespace app
