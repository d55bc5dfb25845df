/*
 * Plays both sign-in services over plain HTTP and judges the client while doing so: a wrong
 * parameter is mostly noted as a violation and the answer still goes out, so one run can gather
 * several. The Google path spans two requests, joined by a code that remembers the challenge and
 * redirect it was issued for. The Apple path hands the browser a form, which comes back to the
 * redirect page and is forwarded to the client's loopback port. Handlers run off the test's
 * thread, so what they record sits in `Impl` behind one lock. The public settings are read without
 * it and should be set before the client starts.
 */
#include "tests/support/sign_in_providers/fake_oauth_provider.h"

#include <httplib.h>
#include <sys/socket.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

namespace testsupport {

namespace {

// URL-safe alphabet without padding, the form both JWT parts and S256 challenges use.
std::string b64url(const QByteArray& data) {
  return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// Names and values are escaped, so a base64 state survives the trip: state "eA==" becomes
// "state=eA%3D%3D".
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += httplib::detail::encode_query_param(k) + "=" + httplib::detail::encode_query_param(v);
  }
  return out;
}

}  // namespace

// The trailing dot stays although the signature after it is empty, because a JWT has three
// dot-separated parts.
std::string unsignedJwt(const std::string& payloadJson) {
  return b64url(QByteArray("{\"alg\":\"none\",\"typ\":\"JWT\"}")) + "." + b64url(QByteArray::fromStdString(payloadJson)) +
         ".";
}

struct FakeOAuthProvider::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex lock;
  std::vector<std::string> violations;
  std::map<std::string, std::pair<std::string, std::string>> codes;  // code -> challenge, redirect
  std::string lastIdToken, lastAppleIdToken;
  int tokenRequests = 0;
  std::vector<int> forwardStatuses;
  int serial = 0;

  // Takes the lock itself, and the mutex is not recursive: code that already holds `lock` must
  // push to `violations` directly.
  void violation(const std::string& text) {
    std::lock_guard guard(lock);
    violations.push_back(text);
  }
};

FakeOAuthProvider::FakeOAuthProvider() : impl_(std::make_unique<Impl>()) {}

FakeOAuthProvider::~FakeOAuthProvider() { stop(); }

std::string FakeOAuthProvider::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool FakeOAuthProvider::start() {
  Impl* d = impl_.get();
  auto& server = d->server;

  server.Get("/google/auth", [this, d](const httplib::Request& req, httplib::Response& res) {
    // Compares one query parameter with its expected value. A missing parameter reads as an empty
    // string and so counts as a mismatch.
    auto expect = [&](const char* key, const std::string& value) {
      if (req.get_param_value(key) != value) d->violation(std::string("google auth: ") + key + "=" + req.get_param_value(key));
    };
    expect("client_id", clientId);
    expect("response_type", "code");
    expect("scope", "openid profile email");
    expect("code_challenge_method", "S256");
    if (req.has_param("access_type")) d->violation("google auth: offline access asked");
    const std::string redirect = req.get_param_value("redirect_uri");
    // The prefix is tested first, so `back()` is not reached with an empty redirect.
    if (redirect.rfind("http://127.0.0.1:", 0) != 0 || redirect.back() != '/') d->violation("google auth: redirect " + redirect);
    const std::string state = req.get_param_value("state");
    const std::string challenge = req.get_param_value("code_challenge");
    if (state.size() < 16) d->violation("google auth: weak state");
    // A SHA-256 digest has 32 bytes, which is 43 base64 characters without padding. The value
    // itself can be checked only when the verifier arrives at the token request.
    if (challenge.size() != 43) d->violation("google auth: challenge " + challenge);
    std::string code;
    {
      std::lock_guard guard(d->lock);
      // Codes are numbered "code-1", "code-2" and so on. One is stored for each request, even if
      // the chosen answer below does not hand it out.
      code = "code-" + std::to_string(++d->serial);
      d->codes[code] = {challenge, redirect};
    }
    std::vector<std::pair<std::string, std::string>> answer;
    switch (googleAnswer) {
      case GoogleAnswer::code: answer = {{"code", code}, {"state", state}, {"scope", "openid email profile"}}; break;
      case GoogleAnswer::accessDenied: answer = {{"error", "access_denied"}, {"state", state}}; break;
      case GoogleAnswer::noCode: answer = {{"state", state}}; break;
      case GoogleAnswer::wrongState: answer = {{"code", code}, {"state", state + "x"}}; break;
      // Leaves the user at an ordinary page with no redirect, so the client's loopback hears
      // nothing.
      case GoogleAnswer::silent:
        res.set_content("<html>choose an account</html>", "text/html");
        return;
    }
    res.status = 302;
    res.set_header("Location", redirect + "?" + formEncode(answer));
  });

  server.Post("/google/token", [this, d](const httplib::Request& req, httplib::Response& res) {
    std::pair<std::string, std::string> issued;
    {
      std::lock_guard guard(d->lock);
      // Counted before any check, so refused requests are included.
      ++d->tokenRequests;
      auto found = d->codes.find(req.get_param_value("code"));
      if (found == d->codes.end()) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        // Pushed directly because the lock is held here; `violation` would deadlock.
        d->violations.push_back("google token: unknown code");
        return;
      }
      issued = found->second;
      // A code works once. A repeated request with it gets invalid_grant and is noted as a
      // violation.
      d->codes.erase(found);
    }
    const std::string verifier = req.get_param_value("code_verifier");
    // Repeats the client's S256 step: the hash of the verifier must equal the challenge stored
    // with the code.
    const std::string derived = b64url(QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256));
    if (derived != issued.first) d->violation("google token: verifier does not match the challenge");
    if (req.get_param_value("client_id") != clientId || req.get_param_value("client_secret") != clientSecret) {
      d->violation("google token: client");
    }
    if (req.get_param_value("redirect_uri") != issued.second) d->violation("google token: redirect differs");
    if (req.get_param_value("grant_type") != "authorization_code") d->violation("google token: grant type");
    // Comes after the checks and after the code is spent, so a retry with the same code meets
    // invalid_grant, not a second 500.
    if (tokenAnswer == TokenAnswer::serverError) {
      res.status = 500;
      res.set_content(R"({"error":"internal"})", "application/json");
      return;
    }
    QJsonObject claims{{"iss", "https://accounts.example"}, {"sub", QString::fromStdString(sub)},
                       {"name", "Grace Hopper"}};
    if (tokenAnswer != TokenAnswer::noEmail) claims.insert("email", QString::fromStdString(email));
    const std::string idToken = unsignedJwt(QJsonDocument(claims).toJson(QJsonDocument::Compact).toStdString());
    QJsonObject body{{"access_token", "ya29.access-secret"}, {"refresh_token", "1//refresh-secret"},
                     {"token_type", "Bearer"}, {"expires_in", 3599}};
    if (tokenAnswer != TokenAnswer::noIdToken) body.insert("id_token", QString::fromStdString(idToken));
    {
      std::lock_guard guard(d->lock);
      // Kept even when the answer leaves the token out, so `lastIdToken` does not prove that the
      // client received one.
      d->lastIdToken = idToken;
    }
    // Runs before the response is filled in, so a test can prepare for the token before the client
    // sees it. The lock is free by now, so the callback may call the accessors.
    if (onGoogleIdToken && tokenAnswer != TokenAnswer::noIdToken) onGoogleIdToken(idToken);
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
  });

  server.Get("/apple/auth/authorize", [this, d](const httplib::Request& req, httplib::Response& res) {
    auto expect = [&](const char* key, const std::string& value) {
      if (req.get_param_value(key) != value) d->violation(std::string("apple auth: ") + key + "=" + req.get_param_value(key));
    };
    expect("client_id", appleClientId);
    expect("response_type", "code id_token");
    expect("response_mode", "form_post");
    expect("scope", "email name");
    const std::string nonce = req.get_param_value("nonce");
    // Only the length is checked: 64 characters is a SHA-256 digest written in hex.
    if (nonce.size() != 64) d->violation("apple auth: nonce hash " + nonce);
    const std::string state = req.get_param_value("state");
    if (appleAnswer == AppleAnswer::nothing) {
      res.set_content("<html>sign in</html>", "text/html");
      return;
    }
    // The foreign nonce is 64 times "a": it has the right length, so only a real comparison by the
    // client can tell it apart.
    QJsonObject claims{{"sub", "apple-sub-1"}, {"email", "relay@privaterelay.example"},
                       {"nonce", appleAnswer == AppleAnswer::foreignNonce ? QString(64, 'a') : QString::fromStdString(nonce)}};
    const std::string idToken = unsignedJwt(QJsonDocument(claims).toJson(QJsonDocument::Compact).toStdString());
    {
      std::lock_guard guard(d->lock);
      d->lastAppleIdToken = idToken;
    }
    if (onAppleIdToken) onAppleIdToken(idToken);
    std::vector<std::pair<std::string, std::string>> form = {{"code", "apple-code-1"}, {"state", state}};
    // Inserted at the second place, which gives the order code, id_token, state.
    if (appleAnswer != AppleAnswer::codeOnly) form.insert(form.begin() + 1, {"id_token", idToken});
    // Three parts split by line breaks: a marker, the address to post to, and the encoded form.
    // `ScriptedBrowser::walk` parses exactly this layout, so both must change together.
    res.set_content("APPLE-FORM\n" + req.get_param_value("redirect_uri") + "\n" + formEncode(form), "text/plain");
  });

  server.Post("/apple/redirect", [this, d](const httplib::Request& req, httplib::Response& res) {
    const std::string state = req.get_param_value("state");
    const QJsonObject decoded = QJsonDocument::fromJson(QByteArray::fromBase64(QByteArray::fromStdString(state))).object();
    // The state is base64 of a JSON object. Text that does not decode, or an object without a
    // numeric port, gives 0 and ends in the 400 below.
    const int port = decoded.value("port").toInt();
    if (port <= 0) {
      d->violation("apple redirect: state without port");
      res.status = 400;
      return;
    }
    httplib::Client local("localhost", port);
    // "localhost" may resolve to an IPv6 address first; this keeps the connection on IPv4.
    local.set_address_family(AF_INET);
    auto forward = [&](const std::string& body) {
      auto answer = local.Post("/", body, "application/x-www-form-urlencoded");
      // 0 stands for no HTTP answer at all. The lock is taken after the post, so a slow loopback
      // does not block the accessors.
      const int status = answer ? answer->status : 0;
      std::lock_guard guard(d->lock);
      d->forwardStatuses.push_back(status);
      return answer;
    };
    if (appleAnswer == AppleAnswer::wrongStateFirst) {
      httplib::Params params = req.params;
      std::vector<std::pair<std::string, std::string>> wrong;
      // Only the state is altered, by one added "x"; the other fields stay valid, so a refusal can
      // be put down to the state.
      for (const auto& [k, v] : params) wrong.emplace_back(k, k == "state" ? v + "x" : v);
      forward(formEncode(wrong));
    }
    // The untouched form goes out last, so in the wrong-state case `forwardStatuses` holds two
    // entries and the browser sees the answer to the genuine one.
    auto answer = forward(req.body);
    res.status = answer ? answer->status : 502;
    res.set_content(answer ? answer->body : std::string(), "text/html");
  });

  // The system picks a free port, so providers in parallel test runs do not collide.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  // Listening blocks, hence the thread. `start` then waits until the server runs, so a client may
  // connect as soon as it returns.
  d->thread = std::thread([d] { d->server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void FakeOAuthProvider::stop() {
  // Makes a stop without a start, or a second stop from the destructor, do nothing.
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

std::string FakeOAuthProvider::lastIdToken() const {
  std::lock_guard guard(impl_->lock);
  return impl_->lastIdToken;
}
std::string FakeOAuthProvider::lastAppleIdToken() const {
  std::lock_guard guard(impl_->lock);
  return impl_->lastAppleIdToken;
}
std::vector<std::string> FakeOAuthProvider::violations() const {
  std::lock_guard guard(impl_->lock);
  return impl_->violations;
}
int FakeOAuthProvider::tokenRequests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->tokenRequests;
}
std::vector<int> FakeOAuthProvider::forwardStatuses() const {
  std::lock_guard guard(impl_->lock);
  return impl_->forwardStatuses;
}

}  // namespace testsupport
