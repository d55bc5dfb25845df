// Shows one invitation: previews it, works out the user's situation, shows the
// dialog of that kind and carries out the choice. One flow at a time.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "app/kit/future.h"
#include "app/shared/modules/invitation/invitation_outcome.h"
#include "app/shared/modules/invitation/invitation_types.h"

namespace app {

enum class InvitationDialogAction { dismissed, login, joined, retry, bindEmail, logout, enterSpace, superseded };

struct InvitationDialogResult {
  InvitationDialogAction action = InvitationDialogAction::dismissed;
  std::optional<QString> spaceId;
  std::optional<QString> spaceName;
};

// What the dialog shows; join is set for the eligible kind only.
struct InvitationDialogRequest {
  InvitationDialogKind kind = InvitationDialogKind::invalid;
  QString spaceName, inviteeEmail, expiresText, currentAccount;
  std::function<kit::Task<std::optional<InvitationDialogResult>>()> join;
  // Set by the flow to ask the open dialog to close as superseded.
  std::shared_ptr<std::function<void()>> closer;
};

class InvitationFlow {
 public:
  struct Step {
    InvitationDialogKind kind = InvitationDialogKind::invalid;
    QString spaceId, spaceName, inviteeEmail, expiresText, currentAccount;
  };

  struct Hooks {
    // None counts as dismissed.
    std::function<kit::Task<std::optional<InvitationDialogResult>>(InvitationDialogRequest)> showDialog;
    std::function<void(QString)> showMessage;
    std::function<void(QString)> showError;
    std::function<bool()> isLoggedIn;
    // (e-mail text, account name)
    std::function<std::pair<QString, QString>()> currentAccount;
    std::function<kit::Task<void>(QString email)> bindEmail;
    std::function<kit::Task<void>()> logout;
  };

  static InvitationFlow& instance();
  InvitationFlow();

  kit::Task<InvitationFlowResult> start(QString code, bool autoJoin = false);
  // Ends a running flow as superseded and closes its dialog, unless a join runs.
  void supersede();

  bool isFlowRunning() const { return isFlowRunning_; }
  Hooks hooks;

 private:
  kit::Task<InvitationFlowResult> loop(QString code, bool autoJoin);
  kit::Task<std::optional<Step>> preview(QString code);
  kit::Task<std::optional<InvitationDialogResult>> redeem(QString code);
  void showFailure(const std::optional<QString>& errorCode, const std::optional<QString>& message);

  bool isFlowRunning_ = false;
  bool isSuperseded_ = false;
  std::shared_ptr<std::function<void()>> closer_;
};

}  // namespace app
