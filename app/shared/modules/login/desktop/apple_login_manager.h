// Apple sign-in through the system browser. Apple posts its answer to the maker's
// redirect page, which forwards it to "localhost" at the port carried in `state`;
// each attempt listens on its own loopback server there until its answer, its
// time-out or a cancel. Only a request with this attempt's state can end it.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/net/user_service/sign_in_providers.h"
#include "platform/loopback_http/loopback_server.h"

namespace app {

// Apple's authorization endpoint (a setting beside AppleSignInSettings).
struct AppleEndpointSettings {
  QString authorizationEndpoint = QStringLiteral("https://appleid.apple.com");
  std::chrono::seconds timeout{300};
};

// Why an attempt ended without a result; what() is the user-facing cause.
class AppleLoginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AppleLoginStartResult {
  bool ok = false;
  std::optional<QString> error;
  std::optional<kit::SharedFuture<AppleLoginResult>> completion;
};

// "AppleLoginResult{code: <10 chars>..., idToken: <20 chars>..., state: <state>}"
QString appleLoginResultToString(const AppleLoginResult& result);
AppleLoginResult appleLoginResultFromParams(const platform::HttpParams& params);

// Base64 of {"n": nonce, "s": "yarv", "p": "windows", "port": port}, keys in this order.
QString appleLoginState(const QString& nonce, int port);

// What a request to an attempt's server means.
struct AppleCallbackVerdict {
  enum class Kind { ignore, complete, fail } kind = Kind::ignore;
  AppleLoginResult result;
  QString error;
};
AppleCallbackVerdict judgeAppleCallback(const platform::LoopbackRequest& request, const QString& expectedState,
                                        const QString& nonceHash);

class DesktopAppleLoginManager {
 public:
  static DesktopAppleLoginManager& instance();

  DesktopAppleLoginManager();
  ~DesktopAppleLoginManager();

  void setSettings(AppleSignInSettings signIn, AppleEndpointSettings endpoint);
  const AppleSignInSettings& signInSettings() const { return signIn_; }

  AppleLoginStartResult startLogin();
  AppleLoginStartResult startLogin(const AppleSignInSettings& settings);
  void cancelLogin(const QString& loginId);
  void cancelAllPending();

  static QString generateNonce();

  // Open attempts and their ports (tests).
  std::vector<int> listeningPorts() const;
  std::size_t openSessions() const { return sessions_.size(); }

 private:
  struct LoginSession;
  void endSession(const QString& loginId);

  AppleSignInSettings signIn_;
  AppleEndpointSettings endpoint_;
  std::map<QString, std::shared_ptr<LoginSession>> sessions_;
  QObject context_;
};

// The binding's facade over the manager.
class DesktopAppleLogin final : public AppleSignIn {
 public:
  kit::Task<AppleSignInOutcome> signIn(AppleSignInSettings settings) override;
  void cancelAllPending() override;
};

}  // namespace app
