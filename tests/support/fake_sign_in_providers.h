// The Google and Apple sign-ins of tests. Each sign-in answers by its mode: a token,
// the user's cancel, another flow in progress, the provider unreachable, or never
// (kept in `pending` for the test to complete by hand). Nothing leaves the process.
#pragma once

#include <QString>

#include <vector>

#include "app/kit/future.h"
#include "app/shared/net/user_service/sign_in_providers.h"

namespace testsupport {

enum class SignInMode { token, cancel, inProgress, unavailable, neverCompletes };

namespace detail {
// The future is taken by value so that it lives in the coroutine's frame; a reference could dangle
// once signIn has returned and the task is still waiting.
template <typename T>
kit::Task<T> awaitShared(kit::SharedFuture<T> future) {
  T value = co_await future;
  co_return value;
}
// Wraps a finished outcome in a task, so the scripted modes return the same type as a sign-in that
// really waits.
template <typename T>
kit::Task<T> ready(T value) {
  co_return value;
}
}  // namespace detail

class FakeGoogleSignIn : public app::GoogleSignIn {
 public:
  kit::Task<app::GoogleSignInOutcome> signIn() override {
    ++calls;
    switch (mode) {
      case SignInMode::token:
        return detail::ready(app::GoogleSignInOutcome{app::GoogleAuthResult{token, {}, {}}, std::nullopt});
      case SignInMode::cancel:
        return detail::ready(failed(app::GoogleAuthErrorType::canceled));
      case SignInMode::inProgress:
        return detail::ready(failed(app::GoogleAuthErrorType::inProgress));
      case SignInMode::unavailable:
        return detail::ready(failed(app::GoogleAuthErrorType::serviceUnavailable));
      case SignInMode::neverCompletes:
        // Only this mode gets past the switch, so pending holds just the sign-ins made while it
        // was set.
        break;
    }
    pending.emplace_back();
    return detail::awaitShared(pending.back().future());
  }

  // Completes the oldest sign-in still waiting with a token.
  void completeWithToken(const QString& idToken) {
    // Finished entries stay in the vector and are passed over because complete() returns false for
    // them. With two sign-ins waiting, the first call completes entry 0, the second skips it and
    // completes entry 1, and a third changes nothing.
    for (auto& p : pending) {
      if (p.complete(app::GoogleSignInOutcome{app::GoogleAuthResult{idToken, {}, {}}, std::nullopt})) return;
    }
  }

  // An outcome carries either a result or an error; here the result side is left empty.
  static app::GoogleSignInOutcome failed(app::GoogleAuthErrorType type) {
    return app::GoogleSignInOutcome{std::nullopt, app::GoogleAuthError{type, QStringLiteral("test")}};
  }

  SignInMode mode = SignInMode::neverCompletes;
  QString token = QStringLiteral("google-id-token");
  std::vector<kit::Completer<app::GoogleSignInOutcome>> pending;
  int calls = 0;
};

class FakeAppleSignIn : public app::AppleSignIn {
 public:
  kit::Task<app::AppleSignInOutcome> signIn(app::AppleSignInSettings settings) override {
    ++calls;
    // Kept in every mode, including those that fail, so a test can check what was asked for
    // whatever the answer was.
    lastSettings = settings;
    using Kind = app::AppleSignInError::Kind;
    switch (mode) {
      case SignInMode::token:
        return detail::ready(app::AppleSignInOutcome{app::AppleLoginResult{QStringLiteral("code"), token, {}},
                                                     std::nullopt});
      case SignInMode::cancel:
        return detail::ready(failed(Kind::authorization, QStringLiteral("canceled"), {}));
      case SignInMode::inProgress:
        // The marker for a flow in progress travels in the error's text with an empty code, while
        // a cancel puts its marker in the code and leaves the text empty. Code that tells the two
        // apart has to look at the right field.
        return detail::ready(failed(Kind::credentials, {}, QStringLiteral("user_trigger_new_signin_flow")));
      case SignInMode::unavailable:
        return detail::ready(failed(Kind::other, {}, QStringLiteral("network unreachable")));
      case SignInMode::neverCompletes:
        break;
    }
    pending.emplace_back();
    return detail::awaitShared(pending.back().future());
  }

  // Ends every waiting sign-in as the desktop flow does when another one takes over.
  void cancelAllPending() override {
    // Counts requests to cancel, not sign-ins ended: it goes up by one even when nothing is
    // waiting.
    ++cancels;
    // Unlike completeWithToken this does not stop at the first success. The entries stay in
    // pending, and a later completeWithToken finds none to complete until signIn adds another.
    for (auto& p : pending) {
      p.complete(failed(app::AppleSignInError::Kind::other, {}, QStringLiteral("其他登录已完成")));
    }
  }

  void completeWithToken(const QString& idToken) {
    for (auto& p : pending) {
      if (p.complete(app::AppleSignInOutcome{app::AppleLoginResult{QStringLiteral("code"), idToken, {}},
                                             std::nullopt})) {
        return;
      }
    }
  }

  static app::AppleSignInOutcome failed(app::AppleSignInError::Kind kind, const QString& code, const QString& text) {
    return app::AppleSignInOutcome{std::nullopt, app::AppleSignInError{kind, code, text}};
  }

  SignInMode mode = SignInMode::neverCompletes;
  QString token = QStringLiteral("apple-id-token");
  std::vector<kit::Completer<app::AppleSignInOutcome>> pending;
  app::AppleSignInSettings lastSettings;
  int cancels = 0;
  int calls = 0;
};

}  // namespace testsupport
