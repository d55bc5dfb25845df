/*
 * Signs a user in with Google through the system browser and turns the answer into an id token. A
 * sign-in opens an attempt that owns a loopback server, a timer and a completer. The browser's
 * redirect reaches the server, onAnswer() trades its code at the token endpoint, and the claims of
 * the returned token decide the outcome. An attempt ends through finish(), which completes the
 * future that signIn() waits on. Server and token callbacks hold the attempt weakly and compare it
 * with current_, so answers for a replaced one are dropped. A process-wide facade creates the
 * default service on demand.
 */
#include "app/shared/modules/login/desktop/google_auth_service.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <cstdlib>

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/modules/login/desktop/id_token_claims.h"
#include "platform/loopback_http/http_fetch.h"
#include "platform/loopback_http/loopback_server.h"

#ifndef ORBELAN_GOOGLE_CLIENT_ID_DEFAULT
// The build can define both fallbacks; fromDeployment() lets the environment override them at run
// time.
#define ORBELAN_GOOGLE_CLIENT_ID_DEFAULT ""
#endif
#ifndef ORBELAN_GOOGLE_CLIENT_SECRET_DEFAULT
#define ORBELAN_GOOGLE_CLIENT_SECRET_DEFAULT ""
#endif

namespace app {

namespace {

const QString kTag = QStringLiteral("login.google");

// A variable that is unset and one that is set to nothing both give `fallback`, so an empty export
// cannot blank out the build's value.
QString envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return QString::fromUtf8(value != nullptr && *value != '\0' ? value : fallback);
}

// `result` stays unset, which finish() takes as the sign to drop the kept credentials.
GoogleSignInOutcome failed(GoogleAuthErrorType type, QString cause) {
  GoogleSignInOutcome outcome;
  outcome.error = GoogleAuthError{type, std::move(cause)};
  return outcome;
}

// The reply is chosen by the state check alone, without the result of the code exchange, so the
// text promises no success.
const char* kAnswerPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Orbelan</title></head><body>"
    "<p>You can close this window and return to the application.</p></body></html>";

}  // namespace

GoogleSignInSettings GoogleSignInSettings::fromDeployment() {
  GoogleSignInSettings settings;
  settings.clientId = envOr("ORBELAN_GOOGLE_CLIENT_ID", ORBELAN_GOOGLE_CLIENT_ID_DEFAULT);
  settings.clientSecret = envOr("ORBELAN_GOOGLE_CLIENT_SECRET", ORBELAN_GOOGLE_CLIENT_SECRET_DEFAULT);
  return settings;
}

// "sub" and "email" must be JSON strings; a number in either gives the empty result. Name and
// picture may be missing or of another type and then stay unset.
DesktopGoogleAuthResult googleResultFromIdToken(const QString& idToken) {
  if (idToken.isEmpty()) return {};
  const IdTokenPayload payload = readIdTokenPayload(idToken);
  if (!payload.claims) return {};
  const QJsonObject& claims = *payload.claims;
  const QJsonValue sub = claims.value(QStringLiteral("sub"));
  const QJsonValue email = claims.value(QStringLiteral("email"));
  if (!sub.isString() || !email.isString()) return {};
  DesktopGoogleAuthResult result;
  result.idToken = idToken;
  result.sub = sub.toString();
  result.email = email.toString();
  if (claims.value(QStringLiteral("name")).isString()) result.name = claims.value(QStringLiteral("name")).toString();
  if (claims.value(QStringLiteral("picture")).isString()) {
    result.picture = claims.value(QStringLiteral("picture")).toString();
  }
  return result;
}

// The needles have to be written in lower case, as the text is lowered before matching; the
// returned error keeps the text as it came. "access_denied" gives canceled, while "invalid_grant"
// matches nothing and gives unknown.
GoogleAuthError googleAuthErrorFrom(const QString& text) {
  const QString lower = text.toLower();
  auto any = [&](std::initializer_list<const char*> needles) {
    for (const char* needle : needles) {
      if (lower.contains(QString::fromUtf8(needle))) return true;
    }
    return false;
  };
  GoogleAuthErrorType type = GoogleAuthErrorType::unknown;
  // Yields the default type, yet has to come first: a text with both "reauth failed" and "user
  // cancelled" stops here and is not taken for the user's cancel.
  if (any({"account reauth failed", "reauth failed"})) {
    type = GoogleAuthErrorType::unknown;
  } else if (any({"上一次 google 登录已被新的请求取消", "new signin flow"})) {
    type = GoogleAuthErrorType::inProgress;
  } else if (any({"用户取消", "用户关闭", "user cancelled", "user canceled", "user_cancelled", "user_canceled",
                  "popup dismissed", "popup_closed_by_user", "access_denied"})) {
    type = GoogleAuthErrorType::canceled;
  } else if (any({"google identity services 未加载", "googleauth 未初始化", "google 按钮资源加载失败", "无法创建登录按钮",
                  "触发登录失败"})) {
    type = GoogleAuthErrorType::serviceUnavailable;
  }
  return GoogleAuthError{type, text};
}

// One sign-in from the start of its server to its outcome. `state` ties a redirect to this
// attempt; `verifier` and `redirectUri` are kept because the code exchange has to repeat them.
struct DesktopGoogleAuthService::Attempt {
  kit::Completer<GoogleSignInOutcome> completer;
  std::unique_ptr<platform::LoopbackServer> server = std::make_unique<platform::LoopbackServer>();
  std::string state;
  QString verifier;
  QString redirectUri;
  kit::Timer timeout;
  // Set once a code has arrived; from then on the timeout leaves the attempt alone and the
  // exchange decides how it ends.
  bool exchanging = false;
};

DesktopGoogleAuthService::DesktopGoogleAuthService(GoogleSignInSettings settings) : settings_(std::move(settings)) {}

DesktopGoogleAuthService::~DesktopGoogleAuthService() {
  // Completes an open sign-in, so that its waiter is not left hanging when the service goes away.
  if (current_) finish(current_, failed(GoogleAuthErrorType::canceled, QStringLiteral("user cancelled")));
}

void DesktopGoogleAuthService::init(QStringList scopes) {
  if (initialized_) return;
  scopes_ = std::move(scopes);
  initialized_ = true;
}

// False during the code exchange: onAnswer() closes the server while current_ still holds the
// attempt.
bool DesktopGoogleAuthService::waiting() const { return current_ && current_->server->listening(); }

// Takes the attempt by value because callers pass current_ itself, which is reset here; a
// reference would be null by the time the completer is reached. Completion comes last, so whoever
// reacts to it finds the slot free and the credentials settled.
void DesktopGoogleAuthService::finish(std::shared_ptr<Attempt> attempt, GoogleSignInOutcome outcome) {
  attempt->timeout.cancel();
  attempt->server->close();
  if (current_ == attempt) current_.reset();
  if (!outcome.result) credentials_.clear();  // a sign-in that yields none drops them
  attempt->completer.complete(std::move(outcome));
}

kit::Task<GoogleSignInOutcome> DesktopGoogleAuthService::signIn() {
  if (!initialized_) {
    co_return failed(GoogleAuthErrorType::unknown,
                     QStringLiteral("WindowsGoogleAuthService not initialized. Call init() first."));
  }
  // Tested before current_ is touched, so a call that cannot start leaves an open attempt running.
  if (settings_.clientId.isEmpty()) {
    co_return failed(GoogleAuthErrorType::serviceUnavailable, QStringLiteral("no Google client identifier"));
  }
  if (current_) {
    finish(current_, failed(GoogleAuthErrorType::inProgress, QStringLiteral("new signin flow")));
  }
  auto attempt = std::make_shared<Attempt>();
  // 32 random bytes make a state of 43 characters and 48 make a verifier of 64, within the 43 to
  // 128 that PKCE allows.
  attempt->state = randomUrlSafeToken(32).toStdString();
  attempt->verifier = randomUrlSafeToken(48);
  std::weak_ptr<Attempt> weak = attempt;
  const std::string expectedState = attempt->state;
  // Works on its own copy of the state and needs no attempt. Another method, path or state gets
  // the default reply without `accepted`, as a browser's request for /favicon.ico would.
  auto check = [expectedState](const platform::LoopbackRequest& request) {
    platform::LoopbackReply reply;
    const auto state = platform::paramValue(request.query, "state");
    if (request.method != "GET" || request.path != "/" || !state ||
        !platform::constantTimeEquals(*state, expectedState)) {
      return reply;
    }
    reply.status = 200;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = kAnswerPage;
    reply.accepted = true;
    return reply;
  };
  // Weak, because the attempt owns the server that is given this callback; a strong pointer could
  // keep both alive in a cycle.
  auto accepted = [this, weak](platform::LoopbackRequest request) {
    auto live = weak.lock();
    if (!live || current_ != live) return;
    onAnswer(live, platform::paramValue(request.query, "code").value_or(std::string()),
             platform::paramValue(request.query, "error").value_or(std::string()));
  };
  // Without a port the attempt has not reached current_ yet, so finish() is not involved and the
  // credentials are dropped by hand.
  const std::optional<int> port = attempt->server->start(check, accepted, &context_);
  if (!port) {
    credentials_.clear();
    co_return failed(GoogleAuthErrorType::unknown, QStringLiteral("无法绑定端口"));
  }
  // The path must stay "/", the one `check` accepts.
  attempt->redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(*port);
  // The browser carries just the hash; the verifier itself goes out with the code exchange. The 32
  // bytes of SHA-256 become 43 characters without padding.
  const QByteArray challenge = QCryptographicHash::hash(attempt->verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  QUrl url(settings_.authorizationEndpoint);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("client_id"), settings_.clientId);
  query.addQueryItem(QStringLiteral("redirect_uri"), attempt->redirectUri);
  query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
  query.addQueryItem(QStringLiteral("scope"), scopes_.join(QLatin1Char(' ')));
  query.addQueryItem(QStringLiteral("state"), QString::fromStdString(attempt->state));
  query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
  query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
  query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
  // QUrlQuery leaves "+" and "/" alone; encode them so the redirect and scopes survive.
  QString encoded;
  // Starts from decoded pairs so that nothing is encoded twice: the scope "openid profile email"
  // becomes openid%20profile%20email.
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (!encoded.isEmpty()) encoded += QLatin1Char('&');
    encoded += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
               QString::fromLatin1(QUrl::toPercentEncoding(value));
  }
  url.setQuery(encoded, QUrl::StrictMode);

  // Set before the browser opens, since the server's callback drops an answer whose attempt is not
  // current.
  current_ = attempt;
  // A timeout completes with neither a result nor an error, unlike a refusal, which carries one.
  attempt->timeout = kit::processClock().after(settings_.timeout, [this, weak] {
    if (auto live = weak.lock(); live && !live->exchanging) {
      logUtil().info(QStringLiteral("Google sign-in timed out"), kTag);
      finish(live, GoogleSignInOutcome{});
    }
  });
  // Taken before the launch, as a failed launch completes the attempt at once; the co_await then
  // reads that outcome.
  auto future = attempt->completer.future();
  if (!urlLauncher().open(url)) {
    logUtil().warning(QStringLiteral("Google sign-in: the browser could not be opened"), kTag);
    finish(attempt, failed(GoogleAuthErrorType::unknown, QStringLiteral("无法打开浏览器")));
  } else {
    logUtil().info(QStringLiteral("Google sign-in waiting on 127.0.0.1:%1").arg(*port), kTag);
  }
  co_return co_await future;
}

void DesktopGoogleAuthService::onAnswer(const std::shared_ptr<Attempt>& attempt, const std::string& code,
                                        const std::string& error) {
  attempt->server->close();
  // Tested before the code, so an answer that carries both counts as refused.
  if (!error.empty()) {
    // The user refused in the browser, or Google did: no token comes.
    logUtil().info(QStringLiteral("Google authorization answered an error"), kTag);
    finish(attempt, GoogleSignInOutcome{.result = std::nullopt,
                                        .error = googleAuthErrorFrom(QString::fromStdString(error))});
    return;
  }
  if (code.empty()) {
    finish(attempt, failed(GoogleAuthErrorType::unknown, QStringLiteral("the authorization answer has no code")));
    return;
  }
  attempt->exchanging = true;
  // The endpoint refuses the code unless the verifier hashes to the challenge and redirect_uri
  // equals the one sent through the browser.
  platform::HttpParams form = {
      {"code", code},
      {"client_id", settings_.clientId.toStdString()},
      {"client_secret", settings_.clientSecret.toStdString()},
      {"redirect_uri", attempt->redirectUri.toStdString()},
      {"grant_type", "authorization_code"},
      {"code_verifier", attempt->verifier.toStdString()},
  };
  platform::HttpFetchOptions options;
  options.caBundlePath = settings_.caBundlePath;
  std::weak_ptr<Attempt> weak = attempt;
  platform::postFormAsync(settings_.tokenEndpoint.toStdString(), std::move(form), options, &context_,
                          [this, weak](platform::HttpFetchResult fetched) {
                            auto live = weak.lock();
                            if (!live || current_ != live) return;
                            if (!fetched.reached) {
                              logUtil().warning(QStringLiteral("Google token endpoint not reached: ") +
                                                    QString::fromStdString(fetched.error),
                                                kTag);
                              finish(live, failed(GoogleAuthErrorType::serviceUnavailable,
                                                  QString::fromStdString(fetched.error)));
                              return;
                            }
                            // A body that is not a JSON object reads as an empty one, so the
                            // lookups below give empty strings.
                            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(fetched.body)).object();
                            if (fetched.status != 200) {
                              const QString reason = body.value(QStringLiteral("error")).toString();
                              logUtil().warning(QStringLiteral("Google token endpoint answered %1").arg(fetched.status),
                                                kTag);
                              // Status 400 with "invalid_grant" gives "token exchange failed (400)
                              // invalid_grant", which comes out as unknown.
                              finish(live, GoogleSignInOutcome{.result = std::nullopt,
                                                               .error = googleAuthErrorFrom(
                                                                   QStringLiteral("token exchange failed (%1) %2")
                                                                       .arg(fetched.status)
                                                                       .arg(reason))});
                              return;
                            }
                            const DesktopGoogleAuthResult read =
                                googleResultFromIdToken(body.value(QStringLiteral("id_token")).toString());
                            if (read.isEmpty()) {
                              finish(live, failed(GoogleAuthErrorType::invalidToken,
                                                  QStringLiteral("no usable id token")));
                              return;
                            }
                            QJsonObject kept = body;
                            kept.remove(QStringLiteral("refresh_token"));
                            // Stored before finish(), which leaves the credentials in place
                            // because the outcome has a result.
                            credentials_ = QJsonDocument(kept).toJson(QJsonDocument::Compact);
                            GoogleSignInOutcome outcome;
                            outcome.result = GoogleAuthResult{read.idToken, read.email, read.name.value_or(QString())};
                            finish(live, std::move(outcome));
                          });
}

// ---- the process-wide facade

namespace {

std::shared_ptr<GoogleSignIn>& installed() {
  static std::shared_ptr<GoogleSignIn> service;
  return service;
}

}  // namespace

// Can run before each use: an existing service is kept, and its own init() ignores a second call.
// An installed service of another type gets no scopes from here.
void GoogleAuthService::init() {
  auto& service = installed();
  if (!service) service = std::make_shared<DesktopGoogleAuthService>(GoogleSignInSettings::fromDeployment());
  if (auto* windows = dynamic_cast<DesktopGoogleAuthService*>(service.get())) {
    windows->init({QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("email")});
  }
}

// The local pointer keeps the service alive across the await even if install() swaps the shared
// one; its destructor would otherwise cancel the running sign-in.
kit::Task<GoogleSignInOutcome> GoogleAuthService::signIn() {
  init();
  std::shared_ptr<GoogleSignIn> service = installed();
  auto running = service->signIn();
  co_return co_await running;
}

// Creates no service: before init(), or with an installed service of another type, the
// deployment's settings answer.
QString GoogleAuthService::getClientId() {
  if (auto* windows = dynamic_cast<DesktopGoogleAuthService*>(installed().get())) return windows->settings().clientId;
  return GoogleSignInSettings::fromDeployment().clientId;
}

std::shared_ptr<GoogleSignIn> GoogleAuthService::provider() {
  init();
  return installed();
}

void GoogleAuthService::install(std::shared_ptr<GoogleSignIn> service) { installed() = std::move(service); }

}  // namespace app
