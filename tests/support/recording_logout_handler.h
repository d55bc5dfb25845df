// The logout handler of tests: records its steps instead of cleaning up the shell,
// so the real logout sequence (lock, sign-out call, session data) runs around it.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/kit/clock.h"
#include "app/shared/net/logout/base_logout_handler.h"

namespace testsupport {

class RecordingLogoutHandler : public app::BaseLogoutHandler {
 public:
  using BaseLogoutHandler::BaseLogoutHandler;

  QString typeName() const override { return QStringLiteral("RecordingLogoutHandler"); }

  // "pre", "post", "message <reason> ok|failed", "failure <reason>", "navigate".
  QStringList steps;
  // Each step waits this long (virtual time) before it ends.
  kit::Duration stepDelay{0};
  std::optional<QString> preError;
  std::optional<QString> navigateError;
  int performed() const { return static_cast<int>(steps.count(QStringLiteral("pre"))); }

 protected:
  kit::Task<app::LogoutStepResult> performPreLogoutCleanup() override { return step(QStringLiteral("pre"), preError); }
  kit::Task<app::LogoutStepResult> performPostLogoutCleanup() override { return step(QStringLiteral("post"), {}); }
  kit::Task<app::LogoutStepResult> showLogoutMessage(std::optional<app::LogoutReason> reason, bool success) override {
    return step(QStringLiteral("message %1 %2").arg(app::toString(reason), success ? "ok" : "failed"), {});
  }
  kit::Task<app::LogoutStepResult> showLogoutFailure(std::optional<app::LogoutReason> reason) override {
    return step(QStringLiteral("failure ") + app::toString(reason), {});
  }
  kit::Task<app::LogoutStepResult> navigateToLogin() override { return step(QStringLiteral("navigate"), navigateError); }

 private:
  kit::Task<app::LogoutStepResult> step(QString name, std::optional<QString> error) {
    steps << name;
    if (stepDelay.count() > 0) {
      auto wait = kit::processClock().delay(stepDelay);
      co_await wait;
    }
    co_return error;
  }
};

}  // namespace testsupport
