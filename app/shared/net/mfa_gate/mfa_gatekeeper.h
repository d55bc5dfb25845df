// Reacts once to "shared.auth.mfa.needed" on a signed-in session: asks the manager
// which MFA step is due, marks the gate pending in the store and hands the step to
// the shell's presenter (the forced-MFA page). A gate still pending at the next
// start ends the session instead of resuming.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/mfa_gate/forced_mfa_mode.h"
#include "app/shared/net/repository/api_result.h"

namespace app {

// What the gate needs to know of the signed-in account (UserModel).
class MfaAccountFacts {
 public:
  virtual ~MfaAccountFacts() = default;
  // Empty until the account's information is loaded.
  virtual QString accountId() const = 0;
  // A TOTP app bound, or an e-mail address or phone number on the account.
  virtual bool hasOwnMfaMethod() const = 0;
};

class MfaGatekeeper {
 public:
  // Shows the forced-MFA page for the mode; completes when the page was dealt with.
  using Presenter = std::function<kit::Task<void>(ForcedMfaMode)>;
  // LoginService::flowResume: the AuthFlowResume call.
  using FlowResume = std::function<kit::Task<ApiResult<manager::v25::client::Auth_FlowResult>>()>;

  static MfaGatekeeper& instance();

  void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }
  void setFlowResume(FlowResume flowResume) { flowResume_ = std::move(flowResume); }
  void setAccountFacts(std::shared_ptr<const MfaAccountFacts> facts) { facts_ = std::move(facts); }

  static bool isMfaGateCode(const QString& code);

  // Started, not awaited, for every failed call that carries the gate code.
  kit::Task<void> handleErrorCode(QString code);
  // At start-up: a pending gate with a stored token ends the session.
  kit::Task<void> logoutIfPendingOnStartup();
  // The forced-MFA page completed or was abandoned.
  kit::Task<void> clearPending();

  bool isHandling() const { return handling_; }
  // Forgets the hooks and the handling flag (tests).
  void reset();

 private:
  kit::Task<std::optional<ForcedMfaMode>> resolveMode();
  std::optional<ForcedMfaMode> modeOf(const manager::v25::client::Auth_FlowResult& result) const;
  static bool logoutInTheWay();

  Presenter presenter_;
  FlowResume flowResume_;
  std::shared_ptr<const MfaAccountFacts> facts_;
  bool handling_ = false;
};

}  // namespace app
