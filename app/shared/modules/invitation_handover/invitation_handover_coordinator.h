// Holds one accepted invitation until the client can show it (the login page with a
// ready manager connection, or the home page of a signed-in user without a pending
// MFA gate), runs the invitation flow and acts on its outcome. Single-threaded: the
// stage generation drops stage changes overtaken during their delay.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/modules/invitation/invitation_types.h"
#include "app/shared/modules/invitation_handover/invitation_handover_request.h"

namespace app {

enum class InvitationStage { waiting, loginPage, home };
using InvitationHandoverStage = InvitationStage;

class InvitationHandoverCoordinator {
 public:
  static constexpr kit::Duration kStageDelay{500};
  static constexpr kit::Duration kPollInterval{500};
  static constexpr kit::Duration kSpacesSettle{300};
  static constexpr int kKeptAcrossSignInSeconds = 1800;

  using SpaceOperation = std::function<kit::Task<void>(QString spaceId)>;

  // Replaceable collaborators; initialize sets the first three and defaults the rest.
  struct Hooks {
    std::function<kit::Task<void>(QString message)> showError;
    std::function<kit::Task<InvitationFlowResult>(QString code, bool autoJoin)> present;
    SpaceOperation refreshAfterJoin;
    SpaceOperation openSpaceInManager;
    std::function<kit::Task<void>()> openNetworkSpacePage;
    std::function<bool()> sessionReady;
    std::function<void()> supersede;
    // Reads of the client's state.
    std::function<QString()> currentManagerAddress;
    std::function<bool()> hasToken;
    std::function<bool()> hasPendingMfaGate;
  };

  static InvitationHandoverCoordinator& instance();
  InvitationHandoverCoordinator();
  virtual ~InvitationHandoverCoordinator() = default;

  // The application root, after its first frame: takes over links from the router.
  void initialize(SpaceOperation openSpaceInManager, SpaceOperation refreshAfterJoin,
                  std::function<kit::Task<void>(QString)> showError);

  // Back to waiting (the forced-MFA page opens); every caller asks for waiting.
  virtual void setStage(InvitationHandoverStage stage = InvitationStage::waiting);
  // The login page is ready: try a pending invitation after a short wait.
  virtual void enterLoginPage();
  // The home page drew its first frame.
  virtual void completeAfterHomeFirstFrame();
  // Starts a pending invitation when the stage allows it; whether it did.
  virtual kit::Task<bool> completeAuthentication();

  kit::Task<void> handleUri(QString link);
  void enterStageAfterDelay(InvitationStage stage);

  Hooks hooks;

  InvitationStage stage() const { return stage_; }
  bool isRunning() const { return isRunning_; }
  const std::optional<InvitationHandoverRequest>& pendingRequest() const { return pending_; }

 private:
  void store(QString code, QDateTime expiresAt, bool autoJoin);
  void clearPending();
  void pollSession();
  kit::Task<void> run(QString code, bool autoJoin, bool openSpacesFirst);
  void setDefaults();

  std::optional<InvitationHandoverRequest> pending_;
  std::optional<QString> runningCode_;
  std::optional<QString> pendingManagerAddress_;
  bool pendingAutoJoin_ = false;
  kit::Timer expiryTimer_;
  std::optional<kit::Timer> pollTimer_;
  bool isRunning_ = false;
  InvitationStage stage_ = InvitationStage::waiting;
  kit::Timer stageTimer_;
};

}  // namespace app
